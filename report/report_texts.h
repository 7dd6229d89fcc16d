#pragma once

// Every text of the recovery report: the page, the file table of the
// command line, and why a file does not play.

namespace frambit::texts {

// Why a file does not play cleanly.
inline constexpr char kDoesNotOpen[] = "无法打开";
inline constexpr char kNoDecoder[] = "没有这种编码的解码器";
inline constexpr char kCorruptFrame[] = "画面损坏";
inline constexpr char kDamagedHeader[] = "文件头有错: ";
inline constexpr char kDamagedAt[] = "文件读到中途出错: ";
inline constexpr char kNoVideoStream[] = "文件中没有视频流";
inline constexpr char kNoFrames[] = "文件中没有画面";
inline constexpr char kDecodeError[] = "画面解码出错: ";
inline constexpr char kNothingDecoded[] = "解码不出任何画面";
inline constexpr char kSoundDecodeError[] = "声音解码出错: ";
inline constexpr char kNotExamined[] = "已停止，未检查";
inline constexpr char kFileMissing[] = "文件已不在保存路径中";

// The page.
inline constexpr char kReportTitle[] = "Frambit 恢复报告";
inline constexpr char kCommandLabel[] = "命令";
inline constexpr char kTargetLabel[] = "恢复目标";
inline constexpr char kSampleLabel[] = "样本";
inline constexpr char kScannedLabel[] = "扫描";
inline constexpr char kChunksLabel[] = "找到的数据块";
inline constexpr char kUnreadableLabel[] = "无法读取";
inline constexpr char kTimeLabel[] = "用时";
inline constexpr char kFilesLabel[] = "恢复的文件";
inline constexpr char kWrittenAtLabel[] = "报告时间";
inline constexpr char kSessionStopped[] = "（扫描已按要求提前停止）";
inline constexpr char kExaminationStopped[] = "检查已按要求停止：其余文件未检查。";
inline constexpr char kNoFilesWritten[] = "这次没有写出任何文件。";
// {0} scan seconds, {1} output seconds, {2} report seconds.
inline constexpr char kTimeValue[] = "扫描 {0:.2f} 秒，写出 {1:.2f} 秒，报告 {2:.2f} 秒";
inline constexpr char kBytesValue[] = "{0} 字节";
// {0} files, {1} that play cleanly.
inline constexpr char kFilesValue[] = "{0} 个，其中 {1} 个能正常播放";
inline constexpr char kVerifiedNote[] = "（已逐帧解码检查）";

// Facts of one file, on the page and in the table.
inline constexpr char kFileColumn[] = "文件";
inline constexpr char kDurationColumn[] = "时长";
inline constexpr char kFramesColumn[] = "帧数";
inline constexpr char kPictureColumn[] = "画面";
inline constexpr char kCodecColumn[] = "编码";
inline constexpr char kSoundColumn[] = "声音";
inline constexpr char kPlaysColumn[] = "能否播放";
inline constexpr char kSourceColumn[] = "来源位置";
inline constexpr char kYes[] = "有";
inline constexpr char kNo[] = "无";
inline constexpr char kPlays[] = "能";
inline constexpr char kDoesNotPlay[] = "不能";
inline constexpr char kPlaysCleanly[] = "能正常播放";
// {0} the first byte, {1} the byte after the last, {2} the bytes.
inline constexpr char kPieceValue[] = "{0} – {1}（{2} 字节）";

// {0} the number of reports, {1} the output folder.
inline constexpr char kTooManyReports[] = "保存路径中已有 {0} 份报告，请换一个保存路径: {1}";

// The command line, after the summary. {0} is the page.
inline constexpr char kReportAt[] = "报告: {0}";

}  // namespace frambit::texts
