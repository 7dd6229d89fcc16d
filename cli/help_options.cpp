/*
 * Registers the program, its commands and its flags with CLI11. Each description is taken by name
 * through FindCommand or FindOption, with backquotes stripped by PlainText.
 */
#include "cli/help_options.h"

namespace frambit::cli {

void DescribeProgram(CLI::App& program, const std::string& versionText) {
  std::string description = PlainText(ProgramSummary());
  for (std::string_view paragraph : ProgramDescription()) description += "\n\n" + PlainText(paragraph);
  program.description(description + "\n");
  program.set_help_flag("-h,--help", PlainText(FindOption("--help").text));
  program.set_version_flag("--version", versionText, PlainText(FindOption("--version").text));
}

CLI::App* AddCommand(CLI::App& program, std::string_view name) {
  return program.add_subcommand(std::string(name), PlainText(CommandSummary(FindCommand(name))));
}

CLI::Option* AddFlag(CLI::App& command, std::string_view name, bool& flag) {
  return command.add_flag(std::string(name), flag, PlainText(FindOption(name).text));
}

// Only argv[1] is examined. The result is empty when it is absent, starts with '-', or matches a
// registered subcommand's name; "frambit-cli bogus" yields "bogus".
std::string UnknownCommand(CLI::App& program, int argc, const char* const* argv) {
  if (argc < 2 || argv[1][0] == '-') return {};
  const std::string word = argv[1];
  const bool known = !program.get_subcommands([&word](CLI::App* command) { return command->check_name(word); }).empty();
  return known ? std::string() : word;
}

}  // namespace frambit::cli
