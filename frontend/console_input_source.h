#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/input/install_input_source.h"
#include "frontend/console/console.h"

namespace morvantel::frontend {

// The input source through which the resolution of the install inputs asks the operator
// (install directory, role, installation type, instance name, ports, main URL). It asks
// only when somebody can answer; otherwise every question takes its default, so a
// non-interactive run resolves without waiting on input.
class ConsoleInputSource final : public core::input::IInstallInputSource {
 public:
  // Can prompt only when the run is interactive, standard input is not redirected and
  // the console is interactive; decided once, here.
  ConsoleInputSource(console::Console& console, bool non_interactive);

  bool CanPrompt() const override { return can_prompt_; }

  // The label (shown literally, followed by ":") with the default offered when it is not
  // empty. A non-blank answer comes back trimmed; a blank one gives the default as it
  // was passed (none stays none). Without prompting: the default at once. When the
  // console's input ends at the question, core::errors::InputEndedError naming it: the
  // default is no answer the operator gave.
  std::optional<std::string> Ask(std::string_view label,
                                 std::optional<std::string_view> default_value) override;

  // The question (shown literally) as a yes/no confirmation; without prompting, the
  // default answer. The end of input at it raises core::errors::InputEndedError.
  bool Confirm(std::string_view question, bool default_answer) override;

  // Whether the console's input has ended; never without prompting, as nothing is read.
  bool InputEnded() const override { return can_prompt_ && console_.InputEnded(); }

 private:
  void EndAtTheEndOfInput(std::string_view question) const;

  console::Console& console_;
  bool can_prompt_;
};

}  // namespace morvantel::frontend
