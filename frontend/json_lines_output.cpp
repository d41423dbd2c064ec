// The writers of the front end's two audiences: JSON lines on standard output for a
// calling front end ("--json"), and the fatal block on standard error for an operator.
#include <algorithm>
#include <string>

#include "common/process/new_line.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/version/program_version.h"
#include "frontend/bootstrapper_json_context.h"
#include "frontend/program.h"

namespace morvantel::frontend {

using common::text::CharacterCount;
using common::text::FirstCharacters;
using common::text::TrimWhiteSpace;

namespace {

using common::process::kNewLine;

constexpr std::string_view kProgressType = "progress";
constexpr std::string_view kServiceName = "Tarrowind";

constexpr std::size_t kFatalMessageMaxCharacters = 200;
constexpr std::string_view kFatalMessageCutMark = "...";
constexpr std::string_view kFatalMessageFallback = "An unexpected error occurred.";

// One line, trimmed and short enough for an operator to read at a glance; the setup log
// named in the details line has the rest.
std::string CleanFatalMessage(std::optional<std::string_view> message) {
  std::string flat(message.value_or(std::string_view()));
  std::replace_if(
      flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string cleaned(TrimWhiteSpace(flat));
  if (CharacterCount(cleaned) > kFatalMessageMaxCharacters) {
    cleaned = std::string(FirstCharacters(cleaned, kFatalMessageMaxCharacters));
    cleaned += kFatalMessageCutMark;
  }
  if (cleaned.empty()) cleaned = kFatalMessageFallback;
  return cleaned;
}

void AppendLine(std::string& block, std::string_view text = {}) {
  block += text;
  block += kNewLine;
}

// Two blanks, the label padded to seven characters, ": ", so the values line up.
void AppendLabelled(std::string& block, std::string_view label, std::string_view value) {
  std::string line = "  ";
  line += label;
  line.append(label.size() < 7 ? 7 - label.size() : 0, ' ');
  line += ": ";
  line += value;
  AppendLine(block, line);
}

}  // namespace

std::string Program::ConsoleRecordTime() const {
  return common::time::FormatConsoleRecordTime(services_.clock.UtcNow());
}

void Program::WriteJsonLine(const std::string& json) {
  // The whole line in one write, so no other writer's line lands inside it.
  std::string line = json;
  line += kNewLine;
  services_.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  services_.out.flush();
}

void Program::WriteProgressLine(std::string_view correlation_id, std::string_view text) {
  const ProgressRecord record{
      .type = std::string(kProgressType),
      .correlation_id = std::string(correlation_id),
      .message = std::string(text),
      .timestamp = ConsoleRecordTime(),
  };
  WriteJsonLine(BootstrapperJsonContext::Serialize(record));
}

void Program::WriteResult(bool json_mode, std::string_view correlation_id, bool success,
                          std::string_view code, std::optional<std::string_view> error,
                          std::optional<std::string_view> installed_version,
                          std::optional<std::string_view> portal, std::optional<bool> is_main,
                          std::optional<ResultPortsRecord> ports,
                          std::optional<std::string_view> main_instance_url,
                          std::optional<std::string_view> failure_code,
                          std::optional<std::string_view> federation_status) {
  if (!json_mode) return;
  result_written_ = true;
  std::optional<ResultDataRecord> data;
  if (success) {
    data = ResultDataRecord{.installed_version = common::text::OwnedCopy(installed_version),
                            .portal = common::text::OwnedCopy(portal)};
  }
  const ResultRecord record{
      .success = success,
      .code = std::string(code),
      .correlation_id = std::string(correlation_id),
      .error = common::text::OwnedCopy(error),
      .data = std::move(data),
      .is_main = is_main,
      .ports = ports,
      .main_instance_url = common::text::OwnedCopy(main_instance_url),
      .failure_code = common::text::OwnedCopy(failure_code),
      .federation_status = common::text::OwnedCopy(federation_status),
      .meta = ResultMetaRecord{.timestamp = ConsoleRecordTime(),
                               .service = std::string(kServiceName),
                               .version = std::string(core::version::ProgramVersion())},
  };
  WriteJsonLine(BootstrapperJsonContext::Serialize(record));
}

void Program::WriteFatal(std::string_view code, std::optional<std::string_view> message,
                         std::optional<std::string_view> correlation_id, bool json_mode) {
  if (json_mode) return;
  std::string block;
  AppendLine(block);
  AppendLine(block, "Setup could not continue.");
  AppendLabelled(block, "reason", CleanFatalMessage(message));
  AppendLabelled(block, "code", code);
  if (correlation_id && !correlation_id->empty()) AppendLabelled(block, "id", *correlation_id);
  const std::filesystem::path log_file = services_.logger.LogFilePath();
  if (!log_file.empty()) AppendLabelled(block, "details", log_file.string());
  AppendLine(block);
  // One write for the block, so a line of another thread cannot split it.
  services_.err.write(block.data(), static_cast<std::streamsize>(block.size()));
  services_.err.flush();
}

}  // namespace morvantel::frontend
