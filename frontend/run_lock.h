#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/parsed.h"
#include "common/time/clock.h"
#include "platform/file_lock/exclusive_file_lock.h"

namespace morvantel::frontend {

// One run at a time per installation folder: install, reinstall, uninstall and
// retry-register each hold the folder's run lock ("Setup/setup-run.lock") while they
// work. Two runs at once would write the same manifest, services and folders over each
// other; the later one waits a short while for the earlier one to end, and is otherwise
// refused before it changes anything.
class InstallFolderRunLock {
 public:
  // Long enough to ride out a run that is just ending, short enough that an operator
  // learns at once that another run is working: an install takes minutes.
  static constexpr std::chrono::milliseconds kWait{5000};
  static constexpr std::chrono::milliseconds kPollInterval{250};

  // Takes the lock of the installation folder for the verb ("install", "uninstall",
  // "retry-register"), records this process in it, and holds it until the object is
  // destroyed or Release is called. When another run still holds it after the wait (every
  // pause through the clock), the refusal that says which process holds it.
  // Throws std::filesystem::filesystem_error when the lock file cannot be made.
  static common::errors::Parsed<InstallFolderRunLock, std::string> Take(
      const std::filesystem::path& install_dir, std::string_view verb, common::time::Clock& clock);

  // The refusal for a folder whose lock another run holds, from the record that run left
  // in the lock file ("pid=", "program=", "verb=", "started=" lines).
  static std::string DescribeRefusal(const std::filesystem::path& install_dir,
                                     std::string_view holder_record);

  void Release() { lock_.Release(); }

  // For an uninstall script that removed the instance's files: lets go, then removes the
  // "Setup" folder and, when may_remove_install_folder, the installation folder, each only
  // when empty. The lock file was all that kept them when the script looked at them. (The
  // built-in remover is handed Release instead, and lets go before it prunes.)
  void ReleaseAndPruneEmptiedFolders(bool may_remove_install_folder);

 private:
  explicit InstallFolderRunLock(platform::ExclusiveFileLock lock) : lock_(std::move(lock)) {}

  platform::ExclusiveFileLock lock_;
};

}  // namespace morvantel::frontend
