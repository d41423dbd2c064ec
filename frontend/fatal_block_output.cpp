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

constexpr std::size_t kFatalMessageMaxCharacters = 200;
constexpr std::string_view kFatalMessageCutMark = "...";
constexpr std::string_view kFatalMessageFallback = "An unexpected error occurred.";

// One line, trimmed and short enough for an operator to read at a glance; the setup log
// named in the details line has the rest.
std::string CleanFatalMessage(std::optional<std::string_view> message) {
  std::string flat(message.value_or(std::string_view()));
  std::replace_if(
      flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string cleaned(common::text::TrimWhiteSpace(flat));
  if (common::text::CharacterCount(cleaned) > kFatalMessageMaxCharacters) {
    cleaned = std::string(common::text::FirstCharacters(cleaned, kFatalMessageMaxCharacters));
    cleaned += kFatalMessageCutMark;
  }
  if (cleaned.empty()) cleaned = kFatalMessageFallback;
  return cleaned;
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
  AppendFatalBlockLabelled(block, "reason", CleanFatalMessage(message));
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
