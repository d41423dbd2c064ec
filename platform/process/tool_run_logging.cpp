#include "platform/process/tool_run_logging.h"

#include <algorithm>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/process/current_user.h"

namespace morvantel::platform {

namespace {

void LogLine(const ToolLog& log, const std::string& line) {
  if (log) log(line);
}

std::string Shown(std::string_view file, std::string_view arguments) {
  std::string text(file);
  text += ' ';
  text += arguments;
  return text;
}

}  // namespace

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t length = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    length += byte >= 0xF0 ? 2 : 1;       // four-byte sequences are surrogate pairs
  }
  return length;
}

std::string FormatLimitSeconds(std::chrono::milliseconds time_limit) {
  const auto ms = time_limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

std::string TimeoutNote(std::string_view file, std::string_view arguments,
                        std::chrono::milliseconds time_limit, std::string_view user_name,
                        std::string_view standard_output, std::string_view standard_error) {
  return "timed out after " + FormatLimitSeconds(time_limit) +
         "s and was killed (process tree). Awaited: '" + Shown(file, arguments) +
         "' to exit, run as '" + std::string(user_name) +
         "'. Collected so far: stdout=" + std::to_string(Utf16Length(standard_output)) +
         " char(s), stderr=" + std::to_string(Utf16Length(standard_error)) + " char(s).";
}

std::string ShownToolText(std::string_view text) {
  return common::text::EscapeControlCharacters(common::text::TrimAsciiWhiteSpace(text));
}

std::string ExecLogLine(std::string_view file, std::string_view arguments,
                        const ToolResult& result) {
  std::string line =
      "[exec] " + Shown(file, arguments) + " -> exit=" + std::to_string(result.exit_code);
  const std::string error = ShownToolText(result.standard_error);
  if (!error.empty()) line += " stderr=" + error;
  return line;
}

ToolResult RunWithTimeoutReport(ToolRunner& runner, ToolRequest request, const ToolLog& log,
                                const ToolRunDisplay& display) {
  request.output_form = ToolOutputForm::CrLfLines;
  ToolResult result = runner.Run(request);
  if (!result.timed_out) return result;
  const std::string& arguments = display.arguments ? *display.arguments : request.arguments;
  const std::string user = display.user_name ? *display.user_name : CurrentUserName();
  const std::string note = TimeoutNote(request.file, arguments,
                                       request.time_limit.value_or(std::chrono::milliseconds(0)),
                                       user, result.standard_output, result.standard_error);
  LogLine(log, "[exec] TIMEOUT " + Shown(request.file, arguments) + " -> " + note);
  if (result.kill_failure) {
    LogLine(log, "[exec] TIMEOUT kill of '" + request.file +
                     "' did not complete cleanly: " + *result.kill_failure);
  }
  result.standard_error += "[timeout] " + note + "\r\n";
  return result;
}

ToolCommandError::ToolCommandError(std::string message, ToolResult result)
    : std::runtime_error(std::move(message)), result_(std::move(result)) {}

ToolResult RunOrThrowLogged(ToolRunner& runner, ToolRequest request, const ToolLog& log,
                            const std::vector<int>& accepted_codes,
                            const std::function<std::string(int code)>& failure_hint,
                            const ToolRunDisplay& display) {
  const std::string file = request.file;
  const std::string arguments = display.arguments ? *display.arguments : request.arguments;
  ToolResult result = RunWithTimeoutReport(runner, std::move(request), log, display);
  LogLine(log, ExecLogLine(file, arguments, result));
  if (result.exit_code == 0 || std::find(accepted_codes.begin(), accepted_codes.end(),
                                         result.exit_code) != accepted_codes.end()) {
    return result;
  }
  std::string message = "Command failed (" + std::to_string(result.exit_code) +
                        "): " + Shown(file, arguments) + " -> " +
                        ShownToolText(result.standard_error);
  if (failure_hint) message += failure_hint(result.exit_code);
  throw ToolCommandError(std::move(message), std::move(result));
}

}  // namespace morvantel::platform
