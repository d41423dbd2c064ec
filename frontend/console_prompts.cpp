// The install verb's own prompts: the base URL and the end-user agreement.
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/process/new_line.h"
#include "common/text/unicode_text.h"
#include "core/errors/run_ended.h"
#include "frontend/console/console.h"
#include "frontend/program.h"

namespace morvantel::frontend {

namespace {

constexpr std::string_view kEulaHeading = "[yellow]License Agreement:[/]";
constexpr std::string_view kEulaQuestion = "Do you accept the agreement?";

bool CannotPrompt(const console::Console& console, bool non_interactive) {
  return non_interactive || console.IsInputRedirected();
}

std::filesystem::path EulaPath(const std::filesystem::path& executable_folder) {
  // The agreement ships in the packaging folder of the product tree; the executable
  // lies three levels below its root.
  return executable_folder / ".." / ".." / ".." / "packaging" / "EULA.txt";
}

std::string ReadAgreement(const std::filesystem::path& file) {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(file);
  if (!text) {
    throw std::runtime_error("Could not read the license agreement " + file.string() + ".");
  }
  return std::string(common::text::StripUtf8Bom(*text));
}

}  // namespace

std::optional<std::string> Program::Prompt(console::Console& console, std::string_view label,
                                           std::optional<std::string_view> default_value,
                                           bool non_interactive) {
  if (CannotPrompt(console, non_interactive)) {
    return default_value ? std::optional<std::string>(std::string(*default_value)) : std::nullopt;
  }
  std::string prompt(label);
  prompt += ':';
  std::string answer = console.Ask(prompt, default_value.value_or(std::string_view()));
  if (console.InputEnded()) throw core::errors::InputEndedError(label);
  return answer;
}

bool Program::ConfirmEula(console::Console& console, const std::filesystem::path& executable_folder,
                          bool non_interactive) {
  if (CannotPrompt(console, non_interactive)) return false;
  const std::filesystem::path file = EulaPath(executable_folder);
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    const std::string agreement = ReadAgreement(file);
    console.MarkupLine(kEulaHeading);
    std::string text = agreement;
    text += common::process::kNewLine;
    console.Write(text);
  }
  const bool accepted = console.Confirm(kEulaQuestion, /*default_answer=*/false);
  // Nobody declined: there was nobody to ask.
  if (console.InputEnded()) throw core::errors::InputEndedError(kEulaQuestion);
  return accepted;
}

}  // namespace morvantel::frontend
