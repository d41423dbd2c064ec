#include "frontend/run_lock.h"

#include <unistd.h>

#include <utility>

#include "common/instance_layout/setup_run_files.h"
#include "common/process/executable_path.h"
#include "common/text/ascii_text.h"
#include "common/time/date_time.h"

namespace morvantel::frontend {

namespace fs = std::filesystem;

namespace {

// The value of "<key>=" on a line of its own; the empty text when there is none.
std::string RecordValue(std::string_view record, std::string_view key) {
  for (const std::string_view line : common::text::SplitLines(record)) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return {};
}

std::string HolderRecord(std::string_view verb, const common::time::Clock& clock) {
  std::string program;
  try {
    program = common::process::ExecutablePath().string();
  } catch (const std::exception&) {
    program = "morvantel-setup";
  }
  return "pid=" + std::to_string(::getpid()) + "\r\nprogram=" + program +
         "\r\nverb=" + std::string(verb) +
         "\r\nstarted=" + common::time::FormatSetupLogTime(clock.UtcNowTicks()) + "\r\n";
}

}  // namespace

std::optional<InstallFolderRunLock> InstallFolderRunLock::Take(const fs::path& install_dir,
                                                               std::string_view verb,
                                                               common::time::Clock& clock,
                                                               std::string& refusal) {
  const fs::path file = common::instance_layout::RunLockFile(install_dir);
  std::optional<platform::ExclusiveFileLock> lock =
      platform::ExclusiveFileLock::Take(file, clock, kWait, kPollInterval);
  if (!lock) {
    refusal = DescribeRefusal(install_dir, platform::ExclusiveFileLock::ReadHolder(file));
    return std::nullopt;
  }
  lock->WriteHolder(HolderRecord(verb, clock));
  return InstallFolderRunLock(std::move(*lock));
}

void InstallFolderRunLock::ReleaseAndPruneEmptiedFolders(bool may_remove_install_folder) {
  const fs::path setup_folder = lock_.file().parent_path();
  lock_.Release();
  std::error_code error;
  if (!fs::remove(setup_folder, error) || !may_remove_install_folder) return;  // only when empty
  fs::remove(setup_folder.parent_path(), error);
}

std::string InstallFolderRunLock::DescribeRefusal(const fs::path& install_dir,
                                                  std::string_view holder_record) {
  const std::string pid = RecordValue(holder_record, "pid");
  std::string holder;
  if (pid.empty()) {
    holder = "another process (it has not said which yet)";
  } else {
    holder = "process " + pid;
    const std::string program = RecordValue(holder_record, "program");
    const std::string verb = RecordValue(holder_record, "verb");
    const std::string started = RecordValue(holder_record, "started");
    if (!program.empty()) holder += " (" + program + ")";
    if (!verb.empty()) holder += ", running " + verb;
    if (!started.empty()) holder += " since " + started;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  return "Another setup run is working in '" + install_dir.string() + "': " + holder +
         ". This run waited " + std::to_string(seconds) +
         " seconds for it and changed nothing; run it again once that run has ended.";
}

}  // namespace morvantel::frontend
