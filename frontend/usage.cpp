#include <string>
#include <string_view>

#include "common/process/new_line.h"
#include "frontend/program.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

namespace {

// The usage text's opening lines, before the verbs' tables: how the program is called and
// what an interactive run asks for. Option descriptions start in column 29; continuation
// lines are indented to the same column (35 under the verb list).
constexpr std::string_view kOpening =
    "Morvantel Setup\n"
    "\n"
    "  setup [options]                 install an instance\n"
    "  setup uninstall --instance <name> [options]\n"
    "  setup retry-register [--install-dir <dir>]\n"
    "                                  retry pending Store registrations\n"
    "\n"
    "Interactive runs ask for: install directory, main/secondary, installation type,\n"
    "instance name, application/workflow/management ports and - for a secondary install -\n"
    "the URL of the main installation. Press Enter to accept the value shown in brackets.";
constexpr std::string_view kClosing =
    "\n"
    "Exit codes: 0 success, 1 install failed, 2 usage or input error.";

// The lines of a text, one "\n" between them, each ended as a console line.
void AppendLines(std::string& text, std::string_view lines) {
  for (;;) {
    const std::size_t end = lines.find('\n');
    text += lines.substr(0, end);
    text += common::process::kNewLine;
    if (end == std::string_view::npos) return;
    lines.remove_prefix(end + 1);
  }
}

}  // namespace

void Program::WriteUsage() {
  WriteUsage(services_.out);
}

// The opening lines, then each verb's table after an empty line, row by row, then the exit
// codes.
void Program::WriteUsage(std::ostream& out) {
  std::string text;
  AppendLines(text, kOpening);
  for (const VerbOptions* verb : Verbs()) {
    text += common::process::kNewLine;
    for (const OptionSpec* row : verb->options) {
      if (!row->usage.empty()) AppendLines(text, row->usage);
    }
  }
  AppendLines(text, kClosing);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace morvantel::frontend
