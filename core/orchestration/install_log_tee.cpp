/*
 * Copies a run's progress lines into a log file while passing them on to the caller's sink. Wrap
 * tries once to open the file, and from then on log_file_ decides whether WriteLine does anything.
 * Report goes to the sink first and then through WriteLine, which stamps each line with its own
 * clock reading.
 */
#include "core/orchestration/install_log_tee.h"

#include <cstdio>

#include "common/fs/path_text.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

InstallLogTee::InstallLogTee(logging::ProgressSink* inner, const common::time::Clock& clock)
    : inner_(inner), clock_(clock) {}

std::string InstallLogTee::LogFileName(std::int64_t utc_ticks) {
  const common::time::CivilTime t = common::time::ToCivil(utc_ticks);
  // The name takes 33 characters with a four-digit year (14 + 8 + 1 + 6 + 4), so it fits with its
  // terminator; snprintf would cut a longer one rather than overrun.
  char name[48];
  std::snprintf(name, sizeof name, "setup-install-%04d%02d%02d-%02d%02d%02d.log", t.year, t.month,
                t.day, t.hour, t.minute, t.second);
  return name;
}

bool InstallLogTee::IsLogFileName(std::string_view file_name) {
  return common::instance_layout::IsInstallLogFileName(file_name);
}

std::unique_ptr<InstallLogTee> InstallLogTee::Wrap(logging::ProgressSink* inner,
                                                   std::string_view install_dir,
                                                   const common::time::Clock& clock) {
  std::unique_ptr<InstallLogTee> tee(new InstallLogTee(inner, clock));
  if (common::text::IsBlank(install_dir)) return tee;
  try {
    const fs::path folder = common::fs::PathFromUtf8(install_dir) / kLogsFolderName;
    common::fs::Files().CreateFolders(folder);
    const fs::path file = folder / common::fs::PathFromUtf8(LogFileName(clock.UtcNowTicks()));
    tee->writer_ = common::fs::Files().Open(file, common::fs::OpenMode::Append);
    // Set last: if Open throws, log_file_ stays empty and WriteLine returns before it touches the
    // null writer_.
    tee->log_file_ = file;
  } catch (...) {
    // A run without its log file still reports every line to the caller.
  }
  return tee;
}

void InstallLogTee::Report(std::string_view message) {
  ReportTo(inner_, message);
  WriteLine(message);
}

void InstallLogTee::WriteLine(std::string_view message) {
  if (!log_file_) return;
  try {
    std::string line = common::time::FormatInstallLogTime(clock_.UtcNowTicks());
    line += "  ";
    line += message;
    line += "\r\n";
    // The line is built before the lock is taken, so threads wait for each other only during the
    // write.
    const std::lock_guard<std::mutex> lock(gate_);
    writer_->Write(line);
  } catch (...) {
    // The line is already with the caller; the file only misses it.
  }
}

}  // namespace morvantel::core::orchestration
