#include "core/logging/logger.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/process/executable_path.h"
#include "common/process/new_line.h"
#include "common/time/date_time.h"

namespace morvantel::core::logging {

namespace {

constexpr std::string_view kDiagnosticsCategory = "Setup";

std::string DailyFileName(std::int64_t utc_ticks) {
  const common::time::CivilTime date = common::time::ToCivil(utc_ticks);
  char name[32];
  std::snprintf(name, sizeof name, "setup-%04d%02d%02d.log", date.year, date.month, date.day);
  return name;
}

}  // namespace

Logger::Logger(const common::time::Clock& clock, std::ostream& console)
    : clock_(clock), console_(&console) {}

void Logger::Initialize(const std::optional<std::filesystem::path>& folder) {
  const std::filesystem::path base = folder ? *folder : common::process::ExecutableDirectory();
  const std::filesystem::path logs = base / kLogsFolderName;
  common::fs::Files().CreateFolders(logs);
  std::filesystem::path file = logs / common::fs::PathFromUtf8(DailyFileName(clock_.UtcNowTicks()));
  std::lock_guard lock(mutex_);
  log_file_path_ = std::move(file);
}

void Logger::Info(std::string_view message) {
  Write(kInfoLevel, message);
}
void Logger::Warn(std::string_view message) {
  Write(kWarnLevel, message);
}
void Logger::Error(std::string_view message) {
  Write(kErrorLevel, message);
}

void Logger::Write(std::string_view level, std::string_view message) {
  WriteLine(level, message, /*to_console=*/true);
}

void Logger::WriteToFile(std::string_view level, std::string_view message) {
  WriteLine(level, message, /*to_console=*/false);
}

void Logger::WriteLine(std::string_view level, std::string_view message, bool to_console) {
  // The stamp is taken before the lock: two lines of nearly the same moment may show
  // their stamps out of order, but no writer waits on the clock while holding the lock.
  std::string line = common::time::FormatSetupLogTime(clock_.UtcNowTicks());
  line += " [";
  line += level;
  line += "] ";
  line += message;
  line += common::process::kNewLine;

  DiagnosticsHook hook;
  {
    std::lock_guard lock(mutex_);
    // One write per line, so a line is never mixed with another writer's line.
    if (to_console) {
      console_->write(line.data(), static_cast<std::streamsize>(line.size()));
      console_->flush();
    }
    if (!log_file_path_.empty()) AppendToFile(log_file_path_, line);
    hook = hook_;
  }
  if (hook) hook(kDiagnosticsCategory, MapLevel(level), message);
}

void Logger::AppendToFile(const std::filesystem::path& file, std::string_view line_with_end) {
  try {
    const std::unique_ptr<common::fs::OpenedFile> out =
        common::fs::Files().Open(file, common::fs::OpenMode::Append);
    out->Write(line_with_end);
    out->Close();
  } catch (const std::filesystem::filesystem_error&) {
    // Deliberately dropped; see the class comment. The console already has the line.
  }
}

std::filesystem::path Logger::LogFilePath() const {
  std::lock_guard lock(mutex_);
  return log_file_path_;
}

void Logger::SetDiagnosticsHook(DiagnosticsHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void Logger::SetConsole(std::ostream& console) {
  std::lock_guard lock(mutex_);
  console_ = &console;
}

int Logger::MapLevel(std::string_view level) {
  if (level == kErrorLevel) return 4;
  if (level == kWarnLevel) return 3;
  return 2;
}

}  // namespace morvantel::core::logging
