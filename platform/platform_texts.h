#pragma once

// Every text of the platform layer that the user reads.

namespace frambit::platform::texts {

// {0} is the file, {1} the system's reason, {2} the bytes the file holds.
inline constexpr char kWriteFailed[] = "写入文件 \"{0}\" 失败: {1}。该文件不完整（只写入了 {2} 字节）。";
// {0} is the folder, {1} the system's reason.
inline constexpr char kFolderSyncFailed[] = "无法将文件夹 \"{0}\" 中的文件名写入磁盘: {1}";

// A path that names neither a regular file nor a block device (a character
// device, a FIFO, a socket), where a target or a sample is read.
inline constexpr char kNoFileOrBlockDevice[] = "既不是普通文件也不是块设备（只能读取文件、卷或整个磁盘）";

// Why a place for the captured sample header was passed over; {0} is the place.
inline constexpr char kCachePlaceOnTarget[] = "\"{0}\" 位于恢复目标上";
// {0} is every place tried and why each would not do, one a line.
inline constexpr char kNoCachePlace[] = "找不到可以缓存样本文件头的文件夹:\r{0}";

}  // namespace frambit::platform::texts
