#pragma once

// frambit-cli's command line with the texts of cli/command_help.cpp: every
// description --help shows is taken from there by name.

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

#include "cli/command_help.h"

namespace frambit::cli {

// The program's description, --help and --version. Call it before the
// commands are added: they take their --help from the program.
void DescribeProgram(CLI::App& program, const std::string& versionText);

// Adds the command with its description.
CLI::App* AddCommand(CLI::App& program, std::string_view name);

// Adds the option with its value name and description.
template <typename Value>
CLI::Option* AddOption(CLI::App& command, std::string_view name, Value& value) {
  const OptionHelp& help = FindOption(name);
  return command.add_option(std::string(help.name), value, PlainText(help.text))->type_name(std::string(help.valueName));
}

CLI::Option* AddFlag(CLI::App& command, std::string_view name, bool& flag);

// The first word of the command line when it names no command, as in
// "frambit-cli bogus"; empty otherwise.
std::string UnknownCommand(CLI::App& program, int argc, const char* const* argv);

}  // namespace frambit::cli
