// frambit-help-pages MAN_PAGE TEMPLATE HELP_PAGE: writes the manual page
// frambit-cli.1, and the help page from its template, whose markers
// <!-- frambit:NAME --> it replaces with the sections on the commands. Both
// come from the texts of cli/command_help.cpp that --help shows. Runs at
// build time; exit 1 when a marker is missing or a file cannot be written.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/command_help.h"
#include "cli/text_width.h"
#include "frambit_version.h"

namespace {

using namespace frambit::cli;

// --- The manual page (roff) ---

// Chinese text, which may break after any of its characters.
bool IsChinese(char32_t code) { return IsWide(code) || code == U'“' || code == U'”' || code == U'…'; }

// Punctuation that must not begin a line.
bool ClosesPhrase(char32_t code) {
  return code == U'，' || code == U'。' || code == U'、' || code == U'；' || code == U'：' || code == U'！' ||
         code == U'？' || code == U'）' || code == U'”' || code == U'…';
}

// The text in roff: escapes, bold for `names`, and (where asked) a place to
// break the line after every Chinese character, since groff breaks only at
// blanks and a Chinese sentence has none.
std::string Roff(std::string_view text, bool breakable = true) {
  std::string out;
  bool bold = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t code = DecodeUtf8(text, at, length);
    if (code == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (code == '\\') {
      out += "\\e";
    } else if (code == '-') {
      out += "\\-";
    } else {
      out.append(text.substr(at, length));
      std::size_t nextLength = 1;
      const bool last = at + length >= text.size();
      if (breakable && IsChinese(code) && !last && !ClosesPhrase(DecodeUtf8(text, at + length, nextLength))) out += "\\:";
    }
    at += length;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffOption(const OptionHelp& option) {
  std::string line = "\\fB" + Roff(option.name) + "\\fR";
  if (!option.valueName.empty()) line += " \\fI" + Roff(option.valueName) + "\\fR";
  return line;
}

std::string ManualPage() {
  std::ostringstream page;
  page << ".TH FRAMBIT\\-CLI 1 \"\" \"frambit " << Roff(frambit::kVersionTag) << "\" \"Frambit\"\n";
  // Lines are filled but not stretched to the right margin: Chinese text
  // has too few blanks to spread. Names are never hyphenated.
  page << ".ad l\n.nh\n";
  // whatis reads this line as it stands.
  page << ".SH NAME\nframbit\\-cli \\- " << Roff(ProgramSummary(), false) << "\n";
  page << ".SH SYNOPSIS\n";
  for (const CommandHelp& command : Commands()) {
    page << ".PP\n\\fBframbit\\-cli " << Roff(command.name) << "\\fR";
    for (std::string_view name : command.options) page << " " << RoffOption(FindOption(name));
    page << "\n";
  }
  page << ".PP\n\\fBframbit\\-cli\\fR " << RoffOption(FindOption("--help")) << " | " << RoffOption(FindOption("--version"))
       << "\n";
  page << ".SH DESCRIPTION\n";
  for (std::string_view paragraph : ProgramDescription()) page << ".PP\n" << Roff(paragraph) << "\n";
  page << ".SH COMMANDS\n";
  for (const CommandHelp& command : Commands())
    page << ".TP\n.B " << Roff(command.name) << "\n" << Roff(CommandSummary(command)) << "\n";
  page << ".SH OPTIONS\n";
  for (const OptionHelp& option : Options()) page << ".TP\n" << RoffOption(option) << "\n" << Roff(option.text) << "\n";
  for (const TopicHelp* topic : {&SampleTopic(), &ReportTopic()}) {
    page << ".SH " << topic->manSection << "\n";
    for (std::string_view paragraph : topic->paragraphs) page << ".PP\n" << Roff(paragraph) << "\n";
  }
  page << ".SH EXIT STATUS\n";
  for (const ExitStatusHelp& status : ExitStatuses())
    page << ".TP\n.B " << status.code << "\n" << Roff(status.meaning) << "\n";
  page << ".SH EXAMPLES\n";
  for (const ExampleHelp& example : Examples())
    page << ".PP\n" << Roff(example.purpose) << "\n.RS\n.nf\n" << Roff(example.commandLine) << "\n.fi\n.RE\n";
  page << ".SH SEE ALSO\n.BR frambit (1)\n";
  return page.str();
}

// --- The help page (HTML) ---

std::string Html(std::string_view text) {
  std::string out;
  bool code = false;
  for (const char c : text) {
    switch (c) {
      case '`':
        out += code ? "</code>" : "<code>";
        code = !code;
        break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Paragraphs(const TopicHelp& topic) {
  std::string html;
  for (std::string_view paragraph : topic.paragraphs) html += "<p>" + Html(paragraph) + "</p>\n";
  return html;
}

std::string CommandTable() {
  std::string html = "<table>\n  <tr><th>命令</th><th>在窗口中</th><th>命令行</th><th>查找什么</th><th>什么时候用</th></tr>\n";
  for (const CommandHelp& command : Commands()) {
    if (!IsScan(command)) continue;
    html += "  <tr><td><b>" + Html(command.windowName) + "</b></td><td>" + Html(command.windowPlace) + "</td><td><code>" +
            Html(command.name) + "</code></td><td>" + Html(command.looksFor) + "</td><td>" + Html(command.useWhen) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

std::string CommandLineSection() {
  std::string html;
  for (std::string_view paragraph : ProgramDescription()) html += "<p>" + Html(paragraph) + "</p>\n";
  html += "<dl>\n";
  for (const CommandHelp& command : Commands())
    html += "  <dt><code>" + Html(CommandSynopsis(command)) + "</code></dt><dd>" + Html(CommandSummary(command)) + "</dd>\n";
  html += "</dl>\n<dl>\n";
  for (const OptionHelp& option : Options())
    html += "  <dt><code>" + Html(OptionSyntax(option)) + "</code></dt><dd>" + Html(option.text) + "</dd>\n";
  html += "</dl>\n<table>\n  <tr><th>退出状态</th><th>含义</th></tr>\n";
  for (const ExitStatusHelp& status : ExitStatuses())
    html += "  <tr><td>" + std::to_string(status.code) + "</td><td>" + Html(status.meaning) + "</td></tr>\n";
  html += "</table>\n";
  for (const ExampleHelp& example : Examples())
    html += "<p>" + Html(example.purpose) + "</p>\n<pre>" + Html(example.commandLine) + "</pre>\n";
  return html;
}

bool Replace(std::string& page, std::string_view name, const std::string& section) {
  const std::string marker = "<!-- frambit:" + std::string(name) + " -->";
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) {
    std::fprintf(stderr, "frambit-help-pages: the template has no %s\n", marker.c_str());
    return false;
  }
  page.replace(at, marker.size(), section);
  return true;
}

bool WriteText(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "frambit-help-pages: cannot write %s\n", path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: frambit-help-pages MAN_PAGE TEMPLATE HELP_PAGE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "frambit-help-pages: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool filled = Replace(page, "commands", CommandTable()) && Replace(page, "sample", Paragraphs(SampleTopic())) &&
                      Replace(page, "report", Paragraphs(ReportTopic())) &&
                      Replace(page, "command-line", CommandLineSection());
  if (!filled) return 1;
  return WriteText(argv[1], ManualPage()) && WriteText(argv[3], page) ? 0 : 1;
}
