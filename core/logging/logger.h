#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "common/time/clock.h"

namespace morvantel::core::logging {

// The only levels the setup log uses.
inline constexpr std::string_view kInfoLevel = "INFO";
inline constexpr std::string_view kWarnLevel = "WARN";
inline constexpr std::string_view kErrorLevel = "ERROR";

// The name of the folder, beside the executable unless told otherwise, that holds the
// daily setup log files.
inline constexpr std::string_view kLogsFolderName = "logs";

// The hook of the maker's shared diagnostics library: category, numeric level (MapLevel)
// and message. It does nothing in this system unless one is handed in.
using DiagnosticsHook =
    std::function<void(std::string_view category, int level, std::string_view message)>;

// The setup log of one run: each message becomes one line on the console stream and the
// same line in "setup-yyyyMMdd.log" (UTC date at Initialize) in the "logs" folder.
//
// Losing a line in the file never costs the run: a line that cannot be appended (the
// file is held elsewhere, the disk is full) is still on the console, and Write returns
// normally, so a failing log file cannot turn a success into a failure or silence the
// report of a fatal error. Each line opens, appends to and closes the file, so the lines
// after a passing obstacle land in the file again.
//
// Safe to use from several threads: one lock keeps each line whole and the console and
// file in the same order.
class Logger {
 public:
  Logger(const common::time::Clock& clock, std::ostream& console);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Creates <folder>/logs (with missing parents; the executable's folder when no folder
  // is given) and fixes the log file path. A folder that cannot be created throws
  // std::filesystem::filesystem_error and leaves the logger writing to the console only.
  void Initialize(const std::optional<std::filesystem::path>& folder = std::nullopt);

  void Info(std::string_view message);
  void Warn(std::string_view message);
  void Error(std::string_view message);
  // "<UTC time, seven fraction digits, Z> [<level>] <message>" to the console, then to the
  // log file when Initialize has run, then to the diagnostics hook.
  void Write(std::string_view level, std::string_view message);
  // The same line to the log file and the diagnostics hook only: for a message the console
  // has shown already, in a form of its own.
  void WriteToFile(std::string_view level, std::string_view message);

  // Empty until Initialize has run.
  std::filesystem::path LogFilePath() const;

  void SetDiagnosticsHook(DiagnosticsHook hook);

  // Sends the console copy of every later line to this stream instead (the file is not
  // affected): a "--json" run keeps standard output for its JSON records.
  void SetConsole(std::ostream& console);

  // "ERROR" gives 4, "WARN" 3, anything else 2; exact, case-sensitive comparison.
  static int MapLevel(std::string_view level);

 private:
  void Write(std::string_view level, std::string_view message, bool to_console);
  void AppendToFile(const std::filesystem::path& file, std::string_view line_with_end);

  const common::time::Clock& clock_;
  std::ostream* console_;
  mutable std::mutex mutex_;
  std::filesystem::path log_file_path_;
  DiagnosticsHook hook_;
};

}  // namespace morvantel::core::logging
