#include "frontend/console/console.h"

#include <string>

#include "common/process/new_line.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "frontend/console/markup.h"

namespace morvantel::frontend::console {

namespace {

constexpr std::string_view kInvalidChoice = "[red]Please select one of the available options[/]";

}  // namespace

std::optional<bool> ParseConfirmation(std::string_view answer, bool default_answer) {
  if (answer.empty()) return default_answer;
  using common::text::EqualsIgnoreCase;
  if (EqualsIgnoreCase(answer, "y") || EqualsIgnoreCase(answer, "yes")) return true;
  if (EqualsIgnoreCase(answer, "n") || EqualsIgnoreCase(answer, "no")) return false;
  return std::nullopt;
}

void LineConsole::MarkupLine(std::string_view markup) {
  std::string line = RenderMarkup(markup, colour_);
  line += common::process::kNewLine;
  WriteRendered(line);
}

void LineConsole::Markup(std::string_view markup) {
  WriteRendered(RenderMarkup(markup, colour_));
}

void LineConsole::Write(std::string_view text) {
  WriteRendered(text);
}

std::string LineConsole::Ask(std::string_view prompt_markup,
                             std::optional<std::string_view> default_value) {
  const bool has_default = default_value && !default_value->empty();
  std::string prompt(prompt_markup);
  // The default is the operator's own text (a name or URL given earlier): shown escaped,
  // and handed back as it is.
  if (has_default) {
    prompt +=
        " [green](" + EscapeMarkup(common::text::EscapeControlCharacters(*default_value)) + ")[/]";
  }
  prompt += ' ';
  WriteRendered(RenderMarkup(prompt, colour_));
  const std::optional<std::string> answer = ReadAnswer();
  if (!answer || answer->empty()) {
    return has_default ? std::string(*default_value) : std::string();
  }
  return *answer;
}

bool LineConsole::Confirm(std::string_view question_markup, bool default_answer) {
  std::string prompt(question_markup);
  prompt += " [[y/n]] [green](";
  prompt += default_answer ? "y" : "n";
  prompt += ")[/]: ";
  const std::string rendered = RenderMarkup(prompt, colour_);
  for (;;) {
    WriteRendered(rendered);
    const std::optional<std::string> answer = ReadAnswer();
    if (!answer) return default_answer;
    if (const std::optional<bool> choice = ParseConfirmation(*answer, default_answer)) {
      return *choice;
    }
    MarkupLine(kInvalidChoice);
  }
}

std::optional<std::string> LineConsole::ReadAnswer() {
  std::optional<std::string> answer = ReadLine();
  if (!answer) input_ended_ = true;
  return answer;
}

}  // namespace morvantel::frontend::console
