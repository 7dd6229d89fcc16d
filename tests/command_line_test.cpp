// frambit-cli as a user meets it before any scan: its version, a mistyped
// command, the progress line in a narrow terminal, and the help that
// --help, the manual page and the help page give of the commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/text_width.h"
#include "frambit_version.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

const std::string kCli = FRAMBIT_CLI;

std::string ReadText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

CliRun RunCli(const std::string& arguments, const TempDir& dir) {
  CliRun run;
  run.out = Shell(kCli + " " + arguments + " 2>" + dir / "stderr", &run.exitCode);
  run.err = ReadText(dir / "stderr");
  return run;
}

TEST(CommandLine, VersionIsTheProgramsVersionTag) {
  const TempDir dir;
  const CliRun run = RunCli("--version", dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("frambit-cli ") + kVersionTag + "\n");
}

// A mistyped command is named, with the usage line, as a usage error;
// nothing is created.
TEST(CommandLine, AnUnknownCommandIsNamedWithTheUsage) {
  const TempDir dir;
  for (const char* arguments : {"bogus", "bogus --target card.img --sample good.avi --output out"}) {
    SCOPED_TRACE(arguments);
    const CliRun run = RunCli(arguments, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.starts_with("unknown command: bogus\nusage: frambit-cli recover|")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The progress line in a terminal of the given width: the drawn lines, each
// as it shows after "\r" and before the clearing "\033[K".
std::vector<std::string> ProgressLinesAt(int columns, const TempDir& dir) {
  // A few MiB of noise before the demo image, so the scan reads many blocks.
  Shell("head -c 4194304 /dev/urandom > " + dir / "card.img" + " && cat " FRAMBIT_DEMO_DIR "/demo.img >> " +
        dir / "card.img");
  const std::string command = "stty cols " + std::to_string(columns) + " rows 24; " + kCli + " recover --target " +
                              dir / "card.img" + " --sample " FRAMBIT_DEMO_DIR "/sample.avi --output " + dir / "out";
  // script gives the program a terminal and copies what it shows.
  const std::string shown = Shell("script -qfec '" + command + "' /dev/null");
  std::vector<std::string> lines;
  const std::regex drawn("\r([^\r\n]+)\033\\[K");
  for (auto match = std::sregex_iterator(shown.begin(), shown.end(), drawn); match != std::sregex_iterator(); ++match)
    lines.push_back((*match)[1]);
  return lines;
}

// In a narrow terminal every redraw stays on its one line: the line never
// takes the last column, and loses the speed first, then the hit count,
// then the remaining time; the percentage stays.
TEST(CommandLine, TheProgressLineFitsTheTerminal) {
  if (!HaveTool("script")) GTEST_SKIP() << "no script(1) here to give frambit-cli a terminal";
  struct Case {
    int columns;
    std::vector<std::string> shown;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {120, {"扫描 ", "MB/s", "剩余时间: ", "碎片: "}, {}},
      {40, {"扫描 ", "剩余时间: ", "碎片: "}, {"MB/s"}},
      {30, {"扫描 ", "剩余时间: "}, {"MB/s", "碎片: "}},
      {16, {"扫描 "}, {"MB/s", "碎片: ", "剩余时间: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const TempDir dir;
    const std::vector<std::string> lines = ProgressLinesAt(c.columns, dir);
    ASSERT_FALSE(lines.empty()) << "no progress line was drawn";
    for (const std::string& line : lines) {
      EXPECT_LT(cli::DisplayColumns(line), c.columns) << line;
      if (!line.starts_with("扫描")) continue;  // the output phase's own line
      for (const std::string& field : c.shown) EXPECT_TRUE(Contains(line, field)) << line;
      for (const std::string& field : c.dropped) EXPECT_FALSE(Contains(line, field)) << line;
    }
  }
}

TEST(ProgressLine, DropsTheLeastImportantFieldsFirstAndCutsWhatStillDoesNotFit) {
  const std::vector<cli::ProgressField> fields = {{"扫描 50.0%", 3}, {"12.0 MB/s", 1}, {"剩余时间: 1:00", 2}};
  const std::map<int, std::string> expected = {
      {0, "扫描 50.0%  12.0 MB/s  剩余时间: 1:00"},  // no limit known
      {37, "扫描 50.0%  12.0 MB/s  剩余时间: 1:00"},
      {36, "扫描 50.0%  剩余时间: 1:00"},
      {26, "扫描 50.0%  剩余时间: 1:00"},
      {25, "扫描 50.0%"},
      {4, "扫描"},
      {3, "扫"},  // a Chinese character is never cut in two
  };
  for (const auto& [columns, line] : expected) {
    SCOPED_TRACE(columns);
    EXPECT_EQ(cli::FitProgressLine(fields, columns), line);
  }
}

// --- One story of the commands in --help, the manual page and the help page ---

// Lines as groff shows them: escapes and break points gone.
std::string ManualText() {
  std::string text = ReadText(FRAMBIT_MAN_PAGE);
  for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
           {"\\:", ""}, {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\-", "-"}, {"\\&", ""}, {"\\e", "\\"}}) {
    for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), plain);
  }
  return text;
}

// Text from an HTML page, its tags gone.
std::string PageText(const std::string& path) { return std::regex_replace(ReadText(path), std::regex("<[^>]*>"), ""); }

struct HelpEntry {
  std::string name;  // "recover", "--target PATH"
  std::string text;
};

// The entries --help lists under a heading ("Subcommands:", "Options:"):
// a name, blanks, the description.
std::vector<HelpEntry> HelpEntries(const std::string& help, const std::string& heading) {
  std::vector<HelpEntry> entries;
  std::istringstream lines(help.substr(help.find(heading) + heading.size()));
  // CLI11 marks an option that must be given with REQUIRED after its name.
  const std::regex entry("^  (\\S+(?: [A-Z]+)?)(?: REQUIRED)? +(\\S.*)$");
  std::string line;
  while (std::getline(lines, line) && !line.empty()) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) entries.push_back({match[1], match[2]});
  }
  return entries;
}

// What --help says of every command and of every option of each is what
// the manual page says; the help page describes every scan command, 智能恢复
// included, with samples (several for it) and the report.
TEST(CommandLine, HelpManualPageAndHelpPageTellTheSameStory) {
  const TempDir dir;
  const std::string manual = ManualText();
  const std::string page = PageText(FRAMBIT_HELP_PAGE);
  const CliRun help = RunCli("--help", dir);
  ASSERT_EQ(help.exitCode, 0);
  const std::vector<HelpEntry> commands = HelpEntries(help.out, "Subcommands:\n");
  ASSERT_GE(commands.size(), 6u) << help.out;
  for (const HelpEntry& command : commands) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(Contains(manual, ".B " + command.name + "\n")) << "the manual page has no entry for it";
    EXPECT_TRUE(Contains(manual, command.text)) << command.text;
    const CliRun commandHelp = RunCli(command.name + " --help", dir);
    ASSERT_EQ(commandHelp.exitCode, 0);
    std::smatch synopsis;
    const std::regex synopsisLine("\nframbit-cli " + command.name + "( [^\n]*)?\n");
    ASSERT_TRUE(std::regex_search(manual, synopsis, synopsisLine)) << "the manual's synopsis has no line for it";
    for (const HelpEntry& option : HelpEntries(commandHelp.out, "Options:\n")) {
      SCOPED_TRACE(option.name);
      if (option.name != "-h,--help") {
        EXPECT_TRUE(Contains(manual, "\n" + option.name + "\n")) << "not in the manual's options";
        EXPECT_TRUE(Contains(synopsis.str(), " " + option.name) || Contains(synopsis.str(), " [" + option.name))
            << "not in the command's synopsis";
      }
      EXPECT_TRUE(Contains(manual, option.text));
    }
  }
  // The table of the help page: a row a scan command, with its name in the
  // window and on the command line, and when to use it.
  const std::string pageSource = ReadText(FRAMBIT_HELP_PAGE);
  for (const std::string scan : {"recover", "full-disk", "free-space", "smart"}) {
    SCOPED_TRACE(scan);
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const HelpEntry& c) { return c.name == scan; });
    ASSERT_NE(command, commands.end());
    const std::string windowName = command->text.substr(0, command->text.find("："));
    const std::regex row("<tr><td><b>" + windowName + "</b></td>.*<code>" + scan + "</code>.*</tr>");
    EXPECT_TRUE(std::regex_search(pageSource, row)) << "no row for " << windowName;
  }
  for (const char* topic : {"智能恢复", "可以选择多个样本", "report.html", "缩略图", "frambit-cli smart --target"})
    EXPECT_TRUE(Contains(page, topic)) << topic;
  for (const char* section : {"\n.SH EXIT STATUS\n", "\n.SH EXAMPLES\n", "\n.SH SAMPLES\n", "\n.SH REPORT\n"})
    EXPECT_TRUE(Contains(manual, section)) << section;
}

}  // namespace
}  // namespace frambit::test
