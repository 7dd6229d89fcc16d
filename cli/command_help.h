#pragma once

// What the program says of its commands, written once: `frambit-cli --help`
// (cli/main.cpp), the manual page frambit-cli.1 and the commands, samples,
// report and command-line sections of help/index.html (both made at build
// time by cli/help_pages.cpp) all come from these texts, so none of them can
// tell a story the others do not.
//
// Texts are UTF-8. A word between backquotes, as in "`--sample`", is a name
// the user types or sees in a folder: --help shows it plain, the manual page
// in bold, the help page as code.
//
// Adding an option to frambit-cli:
//   1. an OptionHelp entry in Options() (command_help.cpp): name, value name
//      (empty for a flag), what it does;
//   2. its name in the `options` of every command that takes it;
//   3. in cli/main.cpp, AddOption(*sub, "--name", variable) or
//      AddFlag(*sub, "--name", flag) (cli/help_options.h), which take the text
//      from here; a name that is not here stops the program at start-up.
// The manual page and the help page follow at the next build.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace frambit::cli {

struct OptionHelp {
  std::string_view name;       // "--target"
  std::string_view valueName;  // "PATH"; empty for a flag
  std::string_view text;
};

struct CommandHelp {
  std::string_view name;         // as typed: "recover"
  std::string_view windowName;   // the same command in the window: "恢复"
  std::string_view windowPlace;  // where the window has it; empty for a
                                 // look-up command that is no scan
  std::string_view looksFor;     // what a scan looks for; empty for a look-up
  std::string_view useWhen;      // when to use it, or what it shows
  std::vector<std::string_view> options;
};

// A subject the commands share, for the manual page and the help page.
struct TopicHelp {
  std::string_view manSection;  // "SAMPLES"; the help page has its own heading
  std::vector<std::string_view> paragraphs;
};

struct ExitStatusHelp {
  int code;
  std::string_view meaning;
};

struct ExampleHelp {
  std::string_view commandLine;
  std::string_view purpose;
};

// One line: what the program is for (the manual page's NAME line).
std::string_view ProgramSummary();
// The paragraphs that --help and the manual page put before the commands.
std::span<const std::string_view> ProgramDescription();
// The recovery commands first, in the window's order, then the look-ups.
std::span<const CommandHelp> Commands();
std::span<const OptionHelp> Options();
// What a sample is, and that several may be chosen.
const TopicHelp& SampleTopic();
// What the report of a session shows.
const TopicHelp& ReportTopic();
std::span<const ExitStatusHelp> ExitStatuses();
std::span<const ExampleHelp> Examples();

// A command that scans a target (and so has a place in the window), as
// opposed to a look-up.
bool IsScan(const CommandHelp& command);

// The entries of that name; throw std::logic_error for a name that has
// none, so an option added without its text cannot go unnoticed.
const CommandHelp& FindCommand(std::string_view name);
const OptionHelp& FindOption(std::string_view name);

// "usage: frambit-cli recover|full-disk|... [options]", with where to learn more.
std::string UsageLine();
// "usage: frambit-cli recover --target PATH ...", with where to learn more:
// what a command line that lacks an option is told.
std::string CommandUsageLine(const CommandHelp& command);
// "--target PATH", "--verify".
std::string OptionSyntax(const OptionHelp& option);
// "frambit-cli recover --target PATH --sample FILE --output DIR [--verify]":
// the options a session cannot start without, then the others in brackets.
std::string CommandSynopsis(const CommandHelp& command);
// The command's one-paragraph description as --help lists it:
// "恢复：查找 ...。一般情况下首选。"
std::string CommandSummary(const CommandHelp& command);

// A text as a terminal shows it: the backquotes around names dropped.
std::string PlainText(std::string_view text);

}  // namespace frambit::cli
