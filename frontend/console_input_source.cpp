#include "frontend/console_input_source.h"

#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/errors/run_ended.h"
#include "frontend/console/markup.h"

namespace morvantel::frontend {

using common::text::IsBlank;
using common::text::TrimWhiteSpace;

ConsoleInputSource::ConsoleInputSource(console::Console& console, bool non_interactive)
    : console_(console),
      can_prompt_(!non_interactive && !console.IsInputRedirected() && console.IsInteractive()) {}

std::optional<std::string> ConsoleInputSource::Ask(std::string_view label,
                                                   std::optional<std::string_view> default_value) {
  if (!can_prompt_) return common::text::OwnedCopy(default_value);
  // An empty default is no default: the prompt shows none and an empty answer is empty.
  std::optional<std::string_view> shown_default;
  if (default_value && !default_value->empty()) shown_default = default_value;
  const std::string answer = console_.Ask(console::EscapeMarkup(label) + ":", shown_default);
  EndAtTheEndOfInput(label);
  if (IsBlank(answer)) return common::text::OwnedCopy(default_value);
  return std::string(TrimWhiteSpace(answer));
}

bool ConsoleInputSource::Confirm(std::string_view question, bool default_answer) {
  if (!can_prompt_) return default_answer;
  const bool answer = console_.Confirm(console::EscapeMarkup(question), default_answer);
  EndAtTheEndOfInput(question);
  return answer;
}

void ConsoleInputSource::EndAtTheEndOfInput(std::string_view question) const {
  if (console_.InputEnded()) throw core::errors::InputEndedError(question);
}

}  // namespace morvantel::frontend
