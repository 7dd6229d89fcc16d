#pragma once

// Every text the engine shows the user.

namespace frambit::texts {

inline constexpr char kNoTarget[] = "请选择恢复目标!";
inline constexpr char kNoOutputFolder[] = "请选择保存路径!";
inline constexpr char kNoSample[] = "请选择样本文件!";
inline constexpr char kOutputFolderPlaceholder[] = "...点击选择目录...";
inline constexpr char kSampleUnreadable[] = "样本无法访问!";
inline constexpr char kPauseCaption[] = "暂停";
inline constexpr char kPauseQuestion[] = "是否继续？";
inline constexpr char kFragmentCountPrefix[] = "碎片: ";

// Reasons added below kSampleUnreadable, so the user knows what to fix.
inline constexpr char kSampleNotAvi[] = "不是 AVI 文件（开头没有 RIFF AVI 文件头）: ";
inline constexpr char kSampleWithoutMovi[] = "文件中没有 movi 数据段: ";
inline constexpr char kSampleEmpty[] = "文件为空: ";
// {0} is the sample, {1} why its header could not be kept.
inline constexpr char kSampleNotCached[] = "样本 \"{0}\" 的文件头无法缓存: {1}";
// {0} is the sample, {1} why its copy cannot be read.
inline constexpr char kSampleHeaderLost[] = "样本 \"{0}\" 缓存的文件头已无法读取（{1}），请重新选择样本。";

// {0} is a byte count.
inline constexpr char kUnreadableBytes[] = "恢复目标中有 {0} 字节无法读取（坏扇区或目标在读取时变短），已按零字节处理。";
// Follows kUnreadableBytes, before the list of ranges.
inline constexpr char kUnreadableRangesHeading[] = "无法读取的区域（字节位置，从 0 起）:";
// {0} first byte, {1} last byte, {2} byte count.
inline constexpr char kUnreadableRange[] = "{0} - {1}（{2} 字节）";
// {0} is how many ranges are not listed.
inline constexpr char kMoreUnreadableRanges[] = "……另有 {0} 处";
// {0} is a byte count: the part of the unreadable bytes never tried.
inline constexpr char kSkippedBytes[] = "其中 {0} 字节位于成片的坏扇区之间，为免长时间重试而跳过未读。";
// {0} is the output folder, {1} the target.
inline constexpr char kOutputOnTarget[] =
    "保存路径 \"{0}\" 位于恢复目标 \"{1}\" 上，写入的文件会覆盖尚未恢复的视频。请选择另一个磁盘上的文件夹。";
// {0} is the output file, {1} the target.
inline constexpr char kOutputIsTarget[] = "输出文件 \"{0}\" 就是恢复目标 \"{1}\"，为保护目标不予覆盖。请换一个保存路径。";

// Writing the recovered files failed. {0} is the file or folder, {1} the
// system's reason, {2} one of the hints below or nothing.
inline constexpr char kOutputProblem[] = "写入 \"{0}\" 失败: {1}。{2}\r扫描已暂停，已找到的内容都还在。";
inline constexpr char kOutputDiskFull[] = "保存路径所在的磁盘已满。";
inline constexpr char kOutputFileTooLarge[] = "文件超过了保存路径所在文件系统或系统设定允许的最大大小。";
inline constexpr char kOutputFolderGone[] = "保存路径已不存在（文件夹被删除，或磁盘被拔出）。";

// The free-space session: no allocation map could be read from the target.
inline constexpr char kLoadFailed[] = "#11 - 加载失败!";
// The names of the bitmap request's statuses.
inline constexpr char kStatusSuccess[] = "STATUS_SUCCESS";
inline constexpr char kStatusInvalidParameter[] = "STATUS_INVALID_PARAMETER";
inline constexpr char kStatusInvalidDeviceRequest[] = "STATUS_INVALID_DEVICE_REQUEST";
inline constexpr char kStatusAlreadyCommitted[] = "STATUS_ALREADY_COMMITTED";
inline constexpr char kStatusBufferTooSmall[] = "STATUS_BUFFER_TOO_SMALL";

// Why "智能恢复" cannot fit its files to a sample's header list.
// {0} is one of the reasons below, {1} the sample.
inline constexpr char kSampleHeaderUnusable[] = "样本的文件头无法解析（{0}），不能据此智能恢复: {1}";
inline constexpr char kHeaderNotRiffAvi[] = "开头不是 RIFF AVI";
// {0} is a byte offset in the sample.
inline constexpr char kHeaderCutShort[] = "文件头在第 {0} 字节处被截断";
inline constexpr char kHeaderSizePastEnd[] = "第 {0} 字节处的数据块大小超出了它所在的列表";
inline constexpr char kHeaderWithoutHdrl[] = "缺少 hdrl 文件头列表";
inline constexpr char kHeaderWithoutAvih[] = "缺少 avih 主文件头";
// {0} is the stream's number, from 0.
inline constexpr char kHeaderStreamWithoutStrh[] = "第 {0} 号流缺少 strh 流头";
// {0} is the number of streams found, {1} the limit.
inline constexpr char kHeaderTooManyStreams[] = "有 {0} 个流，最多支持 {1} 个";
inline constexpr char kHeaderWithoutMedia[] = "没有视频流或音频流";
inline constexpr char kHeaderMoviMisplaced[] = "movi 数据段不紧跟在文件头列表之后";

// The account of "智能恢复" at its end. {0} files written, {1} seams
// joined, {2} runs of no sample's camera, {3} pictures dropped at the
// starts of files.
inline constexpr char kClipSummary[] =
    "智能恢复: 写出 {0} 个文件, 拼接 {1} 处断开的片段, 跳过 {2} 段不属于任何样本的数据, 文件开头丢弃 {3} 帧无法单独解码的画面";
// A run of no sample's camera: {0} its codec and picture size, {1} chunks,
// {2} bytes, {3} and {4} the target offsets it lies between.
inline constexpr char kUnmatchedRun[] = "不属于任何样本: {0}, {1} 个数据块, {2} 字节, 位于 {3} - {4}";
// {0} how many more such runs there are.
inline constexpr char kMoreUnmatchedRuns[] = "……另有 {0} 段";
// {0} clips given back exactly as their cameras wrote them.
inline constexpr char kKeptWhole[] = "原样保留 {0} 个文件: 视频自身的文件头和索引完好，按相机写入的原样复制";
// {0} files rebuilt behind the clip's own surviving header.
inline constexpr char kOwnHeaders[] = "{0} 个文件用视频自身残存的文件头重建";
// {0} chunk headers in the padding of other clips.
inline constexpr char kStaleHeaders[] = "跳过陈旧数据中的 {0} 个块头: 其他视频填充区里的旧数据，未写出";
// {0} files of a codec whose key frames cannot be read.
inline constexpr char kApproximateSeeks[] = "{0} 个文件的编码无法识别关键帧，只标记了第一帧: 拖动进度后画面可能短暂花屏";
// A video stream whose frames no parser of ours recognises.
inline constexpr char kUnknownCodec[] = "未知编码";

}  // namespace frambit::texts
