// The fatal block on standard error, for an operator at a console, and the refusal
// report that hands a refused or failed run to both audiences and the setup log.
#include <algorithm>
#include <string>
#include <utility>

#include "common/process/new_line.h"
#include "common/text/unicode_text.h"
#include "frontend/program.h"

namespace morvantel::frontend {

namespace {

using common::process::kNewLine;

// The longest line of the reason; a longer one goes on in the lines below it, so that the
// reason is shown whole, its next step included.
constexpr std::size_t kFatalReasonLineCharacters = 200;
constexpr std::string_view kFatalMessageFallback = "An unexpected error occurred.";
// The reason's value column: "  reason : " is eleven characters.
constexpr std::string_view kFatalContinuationIndent = "           ";

// One line, trimmed; an empty one reads as the fallback.
std::string CleanFatalMessage(std::optional<std::string_view> message) {
  std::string flat(message.value_or(std::string_view()));
  std::replace_if(
      flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string cleaned(common::text::TrimWhiteSpace(flat));
  if (cleaned.empty()) cleaned = kFatalMessageFallback;
  return cleaned;
}

// The reason in lines of at most kFatalReasonLineCharacters characters, broken at the last
// blank that fits (mid-word only when a word is longer than a line); each later line
// indented to the value column. No character of the reason is dropped but the blanks the
// lines break at.
std::string WrapFatalReason(std::string_view reason) {
  std::string wrapped;
  while (common::text::CharacterCount(reason) > kFatalReasonLineCharacters) {
    const std::string_view fits = common::text::FirstCharacters(reason, kFatalReasonLineCharacters);
    std::size_t cut = fits.size();
    if (reason[cut] != ' ') {
      const std::size_t blank = fits.rfind(' ');
      if (blank != std::string_view::npos && blank > 0) cut = blank;
    }
    wrapped += common::text::TrimWhiteSpace(reason.substr(0, cut));
    wrapped += kNewLine;
    wrapped += kFatalContinuationIndent;
    reason = common::text::TrimWhiteSpace(reason.substr(cut));
  }
  wrapped += reason;
  return wrapped;
}

void AppendFatalBlockLine(std::string& block, std::string_view text = {}) {
  block += text;
  block += kNewLine;
}

// Two blanks, the label padded to seven characters, ": ", so the values line up.
void AppendFatalBlockLabelled(std::string& block, std::string_view label, std::string_view value) {
  std::string line = "  ";
  line += label;
  line.append(label.size() < 7 ? 7 - label.size() : 0, ' ');
  line += ": ";
  line += value;
  AppendFatalBlockLine(block, line);
}

}  // namespace

void Program::WriteFatal(std::string_view code, std::optional<std::string_view> message,
                         std::optional<std::string_view> correlation_id, bool json_mode) {
  if (json_mode) return;
  std::string block;
  AppendFatalBlockLine(block);
  AppendFatalBlockLine(block, "Setup could not continue.");
  AppendFatalBlockLabelled(block, "reason", WrapFatalReason(CleanFatalMessage(message)));
  AppendFatalBlockLabelled(block, "code", code);
  if (correlation_id && !correlation_id->empty())
    AppendFatalBlockLabelled(block, "id", *correlation_id);
  const std::filesystem::path log_file = services_.logger.LogFilePath();
  if (!log_file.empty()) AppendFatalBlockLabelled(block, "details", log_file.string());
  AppendFatalBlockLine(block);
  // One write for the block, so a line of another thread cannot split it.
  services_.err.write(block.data(), static_cast<std::streamsize>(block.size()));
  services_.err.flush();
}

void Program::ReportRefusal(bool json_mode, ResultRecord result,
                            std::optional<SetupLogLine> log_line) {
  const std::string code = result.code;
  const std::optional<std::string> message = result.error;
  const std::string correlation_id = result.correlation_id;
  WriteResult(json_mode, std::move(result));
  WriteFatal(code, message, correlation_id, json_mode);
  if (log_line) services_.logger.Write(log_line->level, log_line->text);
}

}  // namespace morvantel::frontend
