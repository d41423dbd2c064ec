#include "frontend/console/terminal_console.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/errors/run_ended.h"

namespace morvantel::frontend::console {

TerminalTraits DetectProcessTerminal() {
  TerminalTraits traits;
  traits.input_is_terminal = ::isatty(STDIN_FILENO) == 1;
  traits.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  const char* term = std::getenv("TERM");
  traits.colour = traits.output_is_terminal && term != nullptr && *term != '\0' &&
                  std::string_view(term) != "dumb";
  return traits;
}

TerminalConsole::TerminalConsole(std::istream& in, std::ostream& out, TerminalTraits traits)
    : LineConsole(traits.colour), in_(&in), out_(out), traits_(traits) {}

TerminalConsole::TerminalConsole(std::ostream& out, TerminalTraits traits, int stop_descriptor)
    : LineConsole(traits.colour),
      interruptible_(std::in_place, STDIN_FILENO, stop_descriptor),
      out_(out),
      traits_(traits) {}

void TerminalConsole::WriteRendered(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

std::optional<std::string> TerminalConsole::ReadLine() {
  std::string line;
  if (interruptible_) {
    switch (interruptible_->Read(line)) {
      case InterruptibleLineReader::Outcome::Line:
        return line;
      case InterruptibleLineReader::Outcome::End:
        return std::nullopt;
      case InterruptibleLineReader::Outcome::Stopped:
        throw core::errors::RunCancelledError();
    }
  }
  if (!std::getline(*in_, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace morvantel::frontend::console
