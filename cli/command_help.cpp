/*
 * Keeps every help text in static tables and builds the printed forms from them. The accessors
 * return spans or references into those tables. FindCommand and FindOption look an entry up by its
 * exact name, and UsageLine, CommandSynopsis, CommandSummary and OptionSyntax assemble lines from
 * the fields. CommandSynopsis calls FindOption for each option name a command lists, so every such
 * name needs an entry in kOptions or building the synopsis throws std::logic_error. Backquotes
 * stay in the stored texts; PlainText strips them for the terminal.
 */
#include "cli/command_help.h"

#include <stdexcept>

namespace frambit::cli {
namespace {

constexpr std::string_view kSummary = "从磁盘镜像、分区或整个磁盘中找回被删除或损坏的 AVI 视频";

// Each element is one paragraph, returned in this order by ProgramDescription.
constexpr std::string_view kDescription[] = {
    "frambit-cli 在恢复目标中查找 AVI 视频的数据块，把首尾相接的数据块连成一段，每段写成保存文件夹中的一个文件 "
    "`1.AVI`、`2.AVI`……，文件头取自样本。恢复目标只会被读取，从不写入。保存文件夹中已有的同名文件会被替换，"
    "其他文件不受影响。",
    "在终端上，标准错误输出中有一行进度：百分比、剩余时间、已发现的碎片数和速度；终端较窄时先省去次要的内容。"
    "按 Ctrl-C 在当前数据块读完后停止扫描，已经找到的部分照样写出；再按一次立即退出。无法读取的扇区按零处理，"
    "扫描继续，结束时说明有多少字节无法读取、在哪里。",
    "Recovers deleted or damaged AVI videos from a disk image, a volume or a whole disk.",
};

// This is a function-local static rather than a constexpr array because CommandHelp holds a
// std::vector, which cannot be a constexpr object. It is built on the first call and lives until
// the program exits, so the span that Commands() returns stays valid.
const std::vector<CommandHelp>& CommandTable() {
  // The two look-ups come last with an empty looksFor, which is what IsScan tests; targets lists
  // no options, so its synopsis is the bare command name.
  static const std::vector<CommandHelp> commands = {
      {"recover", "恢复", "工具栏按钮", "视频数据块 `00db`、`00dc` 和 `00__`", "一般情况下首选。",
       {"--target", "--sample", "--output", "--bad-map", "--verify"}},
      {"full-disk", "全盘恢复", "“恢复”旁边的箭头", "视频数据块 `00db` 和 `00dc`",
       "摄像机只写这两种数据块时用它，误判更少。", {"--target", "--sample", "--output", "--bad-map", "--verify"}},
      {"free-space", "恢复剩余空间", "“恢复”旁边的箭头", "分区剩余空间中的视频数据块 `00db` 和 `00dc`",
       "视频被删除后用它：只读文件系统标为空闲的簇，卡上文件多时更快，完好的文件也不会混进结果。"
       "认得 FAT12/16/32、exFAT、NTFS 和 ext2/3/4，以及 MBR 或 GPT 分区表（分区以外的区域算作空闲）；"
       "读不出分配表时扫描整个目标。",
       {"--target", "--sample", "--output", "--bad-map", "--verify"}},
      {"smart", "智能恢复", "“恢复”旁边的箭头",
       "样本自己的视频、声音和文字数据块，以及夹在其间的 `JUNK`、`ix##` 和 `LIST rec`",
       "视频带声音时用它。大多数行车记录仪和摄像机都录音，视频和声音的数据块交替存放，另外三个命令在这样的视频里"
       "只能找到一帧一帧的碎片。智能恢复顺着数据块一个接一个地找下去，每段录像恢复成一个文件，配上按它改写的文件头和索引，"
       "带着声音从头播放到尾，也可以拖动。可以给多个样本（每台摄像机一个），每段配上与它相符的样本；"
       "被文件系统分散存放的录像会拼接起来，文件从第一幅能单独解码的画面开始。"
       "文件头和索引都还在的视频按摄像机写入的原样取回；块头大小不实的摄像机（按固定槽位写入）按样本学到的排列取回，"
       "丢帧的视频按声音对齐画面。",
       {"--target", "--sample", "--output", "--bad-map", "--verify", "--keep-unmatched"}},
      {"targets", "恢复目标", "", "",
       "列出可以恢复的分区和磁盘，即窗口中“恢复目标”菜单的各项，每行一个：标题、制表符、作为 `--target` 的路径。"
       "设备只有 root 才能全部看到。",
       {}},
      {"free-runs", "", "", "",
       "显示目标文件系统的簇大小和空闲的簇段（每行“起始簇 - 簇数”），也就是 `free-space` 会扫描的范围。",
       {"--target"}},
  };
  return commands;
}

// Options() yields the entries in this order. DescribeProgram also looks up --help and --version
// here by name, so those two entries must stay.
constexpr OptionHelp kOptions[] = {
    {"--target", "PATH",
     "恢复目标：磁盘镜像文件（如 `card.img`）、分区（如 `/dev/sdb1`）或整个磁盘（如 `/dev/sdb`）。"
     "读取设备需要 root 权限。恢复目标只被读取。"},
    {"--sample", "FILE",
     "样本：同一台摄像机以同样设置拍出的一段完好的 AVI 视频，恢复出的文件使用它的文件头。"
     "`smart` 可以多次给出，每段配上与它相符的样本；其他命令只用第一个。"},
    {"--output", "DIR",
     "保存恢复出的文件的文件夹，不存在时会被创建（在所有输入都被接受之后）。请选另一块磁盘上的文件夹："
     "位于恢复目标上的文件夹会被拒绝。"},
    {"--bad-map", "FILE",
     "另把无法读取的区域写成 GNU ddrescue 的 mapfile：读到的（`+`）、介质拒绝读取的扇区（`-`）和没有试读过的"
     "（`?`：成片坏扇区之间跳过的部分、没有扫描的部分），这样可以用映像工具接着处理这块介质。"},
    {"--verify", "", "生成报告时解码每个文件的每一帧，而不只是开头、结尾和分布在文件中的几个关键帧；更可靠，也更慢。"},
    {"--keep-unmatched", "",
     "与哪个样本都不相符的数据段不会配上错误的文件头写出；给出此选项时，把它们按在介质上的原样写进保存文件夹中的子文件夹 "
     "`unmatched`（`1.bin`、`2.bin`……），供专业人员分析。"},
    {"--help", "", "显示帮助后退出；放在命令之后显示该命令的选项。"},
    {"--version", "", "显示版本后退出。"},
};

const TopicHelp kSample = {
    "SAMPLES",
    {
        "样本是一段能正常播放的 AVI 视频，由同一台摄像机以同样的设置（分辨率、帧率、是否录音）拍摄，"
        "例如卡上还没删除的一段录像，或用同一台机器新拍的一段。每个恢复出的文件都使用样本的文件头，"
        "播放器按样本的格式解码恢复出的画面；样本不对，文件就放不出来或花屏。不是 AVI 文件、"
        "或文件头无法解析的样本在扫描开始前就被拒绝，提示“样本无法访问!”和原因。",
        "“智能恢复”可以选择多个样本，例如行车记录仪前后两路摄像头各一段，或家里几台摄像机各一段："
        "每段数据配上与它的数据流和编码相符的样本。与哪个样本都不相符的数据不会配上错误的文件头写出，"
        "只在结束时计数说明。另外三个命令只用第一个样本。",
        "在窗口中，每次扫描都会用掉所选的样本，下一次扫描前请重新选择。",
    },
};

const TopicHelp kReport = {
    "REPORT",
    {
        "每次恢复结束后（中途停止也一样），保存文件夹中还有 `report.html`、`report.json` 和存放缩略图的文件夹 "
        "`report`。恢复出的文件仍叫 `1.AVI`、`2.AVI`……；保存文件夹中已有别的程序的 `report.html` 时，"
        "它会被保留，报告写成 `report-2.html`。",
        "`report.html` 不需要网络，用任何浏览器都能打开。每个恢复出的文件一幅缩略图，旁边是它的时长、帧数、"
        "画面大小和编码、有没有声音、能否顺畅播放，以及它来自介质上的哪一段字节（拼接成的文件列出每一段）。"
        "页首是这次恢复的概要：恢复目标、样本、扫描的字节数、无法读取的区域和用时。打不开或解不出画面的文件"
        "也有一行，说明情况。`report.json` 为脚本提供同样的内容。",
        "在窗口中，文件列表可以切换成缩略图视图，“查看报告”在浏览器中打开 `report.html`，双击文件仍用播放器打开。"
        "`frambit-cli` 结束时给出报告的位置和一张简表：文件名、时长、帧数、有无声音、能否播放。",
    },
};

constexpr ExitStatusHelp kExitStatuses[] = {
    {0, "会话运行到了结束，也包括什么都没找到，或用 Ctrl-C 停止的情况。"},
    {1, "报告了错误，或输入被拒绝（例如“样本无法访问!”）。"},
    {2, "用法错误：未知的命令或选项，或缺少选项。"},
};

constexpr ExampleHelp kExamples[] = {
    {"sudo dd if=/dev/sdb of=card.img bs=4M conv=noerror,sync status=progress",
     "先给存储卡做一个镜像（不属于 frambit-cli），之后只从镜像恢复，原卡不再受任何读写。"},
    {"frambit-cli recover --target card.img --sample good.avi --output recovered/", "从镜像中找回视频，一般情况。"},
    {"frambit-cli smart --target card.img --sample front.avi --sample rear.avi --output recovered/",
     "带声音的视频，前后两路摄像头各给一个样本。"},
    {"sudo frambit-cli targets", "列出分区和磁盘，找出要给 `--target` 的路径。"},
    {"sudo frambit-cli free-space --target /dev/sdb1 --sample good.avi --output ~/recovered/",
     "只扫描分区的剩余空间，找回被删除的视频。"},
};

}  // namespace

std::string_view ProgramSummary() { return kSummary; }

std::span<const std::string_view> ProgramDescription() { return kDescription; }

std::span<const CommandHelp> Commands() { return CommandTable(); }

std::span<const OptionHelp> Options() { return kOptions; }

const TopicHelp& SampleTopic() { return kSample; }

const TopicHelp& ReportTopic() { return kReport; }

std::span<const ExitStatusHelp> ExitStatuses() { return kExitStatuses; }

std::span<const ExampleHelp> Examples() { return kExamples; }

// A command is a scan only when looksFor is set, so free-runs counts as a look-up even though it
// takes --target.
bool IsScan(const CommandHelp& command) { return !command.looksFor.empty(); }

// This is a linear search with a case-sensitive exact match. A name with no entry never yields a
// null reference; the search ends in std::logic_error.
const CommandHelp& FindCommand(std::string_view name) {
  for (const CommandHelp& command : Commands())
    if (command.name == name) return command;
  throw std::logic_error("no help text for the command " + std::string(name));
}

const OptionHelp& FindOption(std::string_view name) {
  for (const OptionHelp& option : Options())
    if (option.name == name) return option;
  throw std::logic_error("no help text for the option " + std::string(name));
}

// Joins the names in table order with '|' between them and none before the first, giving
// recover|full-disk|free-space|smart|targets|free-runs.
std::string UsageLine() {
  std::string names;
  for (const CommandHelp& command : Commands()) {
    if (!names.empty()) names += '|';
    names += command.name;
  }
  return "usage: frambit-cli " + names + " [options]  (frambit-cli --help tells more)";
}

std::string CommandUsageLine(const CommandHelp& command) {
  return "usage: " + CommandSynopsis(command) + "  (frambit-cli " + std::string(command.name) + " --help tells more)";
}

// For --target this gives "--target PATH"; for --verify, whose valueName is empty, it gives only
// the name.
std::string OptionSyntax(const OptionHelp& option) {
  std::string syntax(option.name);
  if (!option.valueName.empty()) syntax.append(" ").append(option.valueName);
  return syntax;
}

namespace {

// What a session cannot start without; every other option is a choice.
bool IsRequired(std::string_view option) { return option == "--target" || option == "--sample" || option == "--output"; }

}  // namespace

std::string CommandSynopsis(const CommandHelp& command) {
  std::string synopsis = "frambit-cli ";
  synopsis.append(command.name);
  for (std::string_view name : command.options) {
    const std::string syntax = OptionSyntax(FindOption(name));
    // Options appear in the command's list order. --target, --sample and --output stay bare and
    // the others are bracketed, so recover gives "frambit-cli recover --target PATH --sample FILE
    // --output DIR [--bad-map FILE] [--verify]".
    synopsis.append(IsRequired(name) ? " " + syntax : " [" + syntax + "]");
  }
  return synopsis;
}

// Each part is added only when its field is set, so free-runs, which has no windowName and no
// looksFor, gets only its useWhen text. Backquotes are kept; callers pass the result through
// PlainText for a terminal.
std::string CommandSummary(const CommandHelp& command) {
  std::string summary;
  if (!command.windowName.empty()) summary += std::string(command.windowName) + "：";
  if (!command.looksFor.empty()) summary += "查找" + std::string(command.looksFor) + "。";
  summary += command.useWhen;
  return summary;
}

// Removes every backquote byte. A backquote is ASCII and never occurs inside a multibyte UTF-8
// sequence, so Chinese characters pass through intact. A text therefore cannot show a literal
// backquote.
std::string PlainText(std::string_view text) {
  std::string plain;
  for (const char c : text)
    if (c != '`') plain += c;
  return plain;
}

}  // namespace frambit::cli
