// The JSON lines of "--json" mode on standard output: one progress record per progress
// message and the run's result record, each one line of pure ASCII.
#include <string>
#include <utility>

#include "common/process/new_line.h"
#include "common/time/date_time.h"
#include "core/version/program_version.h"
#include "frontend/bootstrapper_json_context.h"
#include "frontend/program.h"

namespace morvantel::frontend {

namespace {

constexpr std::string_view kProgressRecordType = "progress";
constexpr std::string_view kResultMetaService = "Tarrowind";

}  // namespace

std::string Program::ConsoleRecordTime() const {
  return common::time::FormatConsoleRecordTime(services_.clock.UtcNow());
}

void Program::WriteJsonLine(const std::string& json) {
  // The whole line in one write, so no other writer's line lands inside it.
  std::string line = json;
  line += common::process::kNewLine;
  services_.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  services_.out.flush();
}

void Program::WriteProgressLine(std::string_view correlation_id, std::string_view text) {
  const ProgressRecord record{
      .type = std::string(kProgressRecordType),
      .correlation_id = std::string(correlation_id),
      .message = std::string(text),
      .timestamp = ConsoleRecordTime(),
  };
  WriteJsonLine(BootstrapperJsonContext::Serialize(record));
}

void Program::WriteResult(bool json_mode, ResultRecord result) {
  if (!json_mode) return;
  result_written_ = true;
  // However much else the verb passes, a failed run has no "data".
  if (!result.success) {
    result.data.reset();
  } else if (!result.data) {
    result.data = ResultDataRecord{};
  }
  result.meta = ResultMetaRecord{.timestamp = ConsoleRecordTime(),
                                 .service = std::string(kResultMetaService),
                                 .version = std::string(core::version::ProgramVersion())};
  WriteJsonLine(BootstrapperJsonContext::Serialize(result));
}

}  // namespace morvantel::frontend
