#include "frontend/console/terminal_console.h"

#include <cstdlib>
#include <string_view>

#include "common/process/console_streams.h"
#include "core/errors/run_ended.h"

namespace morvantel::frontend::console {

namespace {

constexpr int kStandardInput = 0;  // the C library's descriptor of standard input

}  // namespace

TerminalTraits DetectProcessTerminal() {
  TerminalTraits traits;
  using common::process::IsTerminal;
  using common::process::StandardStream;
  traits.input_is_terminal = IsTerminal(StandardStream::Input);
  traits.output_is_terminal = IsTerminal(StandardStream::Output);
  const char* term = std::getenv("TERM");
  traits.colour = traits.output_is_terminal && term != nullptr && *term != '\0' &&
                  std::string_view(term) != "dumb";
  return traits;
}

TerminalConsole::TerminalConsole(std::istream& in, std::ostream& out, TerminalTraits traits)
    : LineConsole(traits.colour), in_(&in), out_(out), traits_(traits) {}

TerminalConsole::TerminalConsole(std::ostream& out, TerminalTraits traits, int stop_descriptor)
    : LineConsole(traits.colour),
      interruptible_(std::in_place, kStandardInput, stop_descriptor),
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
