#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "frontend/console/console.h"
#include "frontend/console/interruptible_line_reader.h"

namespace morvantel::frontend::console {

// What the process's console is attached to.
struct TerminalTraits {
  bool input_is_terminal = false;   // standard input is a terminal, not a file or pipe
  bool output_is_terminal = false;  // standard output is a terminal
  bool colour = false;              // colour sequences are understood
};

// The traits of this process: standard input and output tested with isatty; colour when
// standard output is a terminal whose TERM is set and not "dumb".
TerminalTraits DetectProcessTerminal();

// The console of the process: markup to standard output (rendered in colour when the
// traits say so, plain otherwise), answers from standard input.
class TerminalConsole final : public LineConsole {
 public:
  TerminalConsole(std::istream& in, std::ostream& out, TerminalTraits traits);
  // Answers read from the standard input descriptor itself, with a wait that ends when the
  // stop descriptor becomes readable: the answer then raises core::errors::RunCancelledError.
  TerminalConsole(std::ostream& out, TerminalTraits traits, int stop_descriptor);

  bool IsInteractive() const override { return traits_.input_is_terminal; }
  bool IsInputRedirected() const override { return !traits_.input_is_terminal; }

 protected:
  void WriteRendered(std::string_view text) override;
  std::optional<std::string> ReadLine() override;

 private:
  std::istream* in_ = nullptr;
  std::optional<InterruptibleLineReader> interruptible_;
  std::ostream& out_;
  TerminalTraits traits_;
};

}  // namespace morvantel::frontend::console
