#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/fs/file_system.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::orchestration {

// The per-install log: every progress line of the run from the moment it is wrapped, in
// "setup-install-yyyyMMdd-HHmmss.log" (UTC time of the wrap) in the install directory's
// "Logs" folder, each line "yyyy-MM-dd HH:mm:ss.fff" + two blanks + the message + CR LF.
// The caller's sink sees each line first, so a failing file never hides a line from it;
// a line that cannot be written is dropped from the file only. One lock keeps each file
// line whole; the caller's sink is called outside it.
class InstallLogTee final : public logging::ProgressSink {
 public:
  static constexpr std::string_view kLogsFolderName = "Logs";

  // Never fails: with a blank install directory, or a folder or file that cannot be made
  // or opened, the tee only passes lines on.
  static std::unique_ptr<InstallLogTee> Wrap(logging::ProgressSink* inner,
                                             std::string_view install_dir,
                                             const common::time::Clock& clock);

  void Report(std::string_view message) override;
  // The line in the file only: for what the caller reports on channels of its own.
  void WriteLine(std::string_view message);

  // The open log file; nothing when the tee has none.
  const std::optional<std::filesystem::path>& LogFile() const { return log_file_; }

  // "setup-install-" + "yyyyMMdd-HHmmss" of the UTC time + ".log".
  static std::string LogFileName(std::int64_t utc_ticks);
  // Whether the file name is of that form (ASCII letter case ignored, as Windows matches it).
  static bool IsLogFileName(std::string_view file_name);

 private:
  InstallLogTee(logging::ProgressSink* inner, const common::time::Clock& clock);

  logging::ProgressSink* inner_;
  const common::time::Clock& clock_;
  std::optional<std::filesystem::path> log_file_;
  // Open for appending; each line is written whole at once, so the file is complete after
  // every line without being closed.
  std::unique_ptr<common::fs::OpenedFile> writer_;
  std::mutex gate_;
};

}  // namespace morvantel::core::orchestration
