#pragma once

// Every text of the platform layer that the user reads. {0} is a path.

namespace frambit::platform::texts {

// {1} is the system's reason, {2} the bytes the file holds.
inline constexpr char kWriteFailed[] = "写入文件 \"{0}\" 失败: {1}。该文件不完整（只写入了 {2} 字节）。";
// {1} is the system's reason.
inline constexpr char kFolderSyncFailed[] = "无法将文件夹 \"{0}\" 中的文件名写入磁盘: {1}";

}  // namespace frambit::platform::texts
