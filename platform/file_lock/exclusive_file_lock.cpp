#include "platform/file_lock/exclusive_file_lock.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/fs/file_system.h"
#include "common/fs/whole_file.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
using common::fs::Files;

namespace {

bool IsMissing(const fs::filesystem_error& error) {
  return error.code() == std::errc::no_such_file_or_directory;
}

// Creates the folder with its missing parents and adds the ones it created to the list,
// parents first. False when a parent went away before the folder below it was made: a
// holder of another lock in the same folders let go and removed them as empty.
bool CreateFolders(const fs::path& folder, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (Files().Exists(at)) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      if (Files().CreateFolder(*it)) created.push_back(*it);
    } catch (const fs::filesystem_error& error) {
      if (IsMissing(error)) return false;
      throw fs::filesystem_error("cannot create the folder of the lock file", *it, error.code());
    }
  }
  return true;
}

enum class Attempt { Taken, HeldElsewhere, Again };

// One try: the held file when taken.
Attempt TryOnce(const fs::path& file, std::vector<fs::path>& created,
                std::unique_ptr<common::fs::HeldFile>& held) {
  if (!CreateFolders(file.parent_path(), created)) return Attempt::Again;
  try {
    held = Files().TryHold(file);
  } catch (const fs::filesystem_error& error) {
    // The folder went away with a holder that let go just now.
    if (IsMissing(error)) return Attempt::Again;
    throw fs::filesystem_error("cannot open the lock file", file, error.code());
  }
  return held ? Attempt::Taken : Attempt::HeldElsewhere;
}

// Each folder, deepest first, only when it is empty; one that stays is no failure.
void RemoveEmptyFolders(const std::vector<fs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    try {
      Files().Remove(*it);
    } catch (const fs::filesystem_error&) {
    }
  }
}

// Every lock the process holds, by its held file (which moves with the lock, never in
// memory), with the folders its taking made.
std::mutex& HeldLocksMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<common::fs::HeldFile*, std::vector<fs::path>>& HeldLocks() {
  static std::map<common::fs::HeldFile*, std::vector<fs::path>> locks;
  return locks;
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::Take(const fs::path& file,
                                                         common::time::Clock& clock,
                                                         std::chrono::milliseconds wait,
                                                         std::chrono::milliseconds poll_interval) {
  std::vector<fs::path> created;
  std::chrono::milliseconds waited{0};
  // A folder removed under a try is tried again at once; a handful of such races in a row
  // means something else keeps removing it.
  constexpr int kRacesAllowed = 16;
  int races = 0;
  for (;;) {
    std::unique_ptr<common::fs::HeldFile> held;
    switch (TryOnce(file, created, held)) {
      case Attempt::Taken:
        return ExclusiveFileLock(file, std::move(held), std::move(created));
      case Attempt::Again:
        if (++races <= kRacesAllowed) continue;
        break;
      case Attempt::HeldElsewhere:
        break;
    }
    if (waited >= wait) break;
    const std::chrono::milliseconds pause = std::min(poll_interval, wait - waited);
    clock.Sleep(pause);
    waited += pause;
  }
  // Nothing of ours stays behind when the lock is someone else's.
  RemoveEmptyFolders(created);
  return std::nullopt;
}

std::string ExclusiveFileLock::ReadHolder(const fs::path& file) {
  return common::fs::TryReadWholeFile(file).value_or(std::string());
}

ExclusiveFileLock::ExclusiveFileLock(fs::path file, std::unique_ptr<common::fs::HeldFile> held,
                                     std::vector<fs::path> created_folders)
    : file_(std::move(file)), held_(std::move(held)), created_folders_(std::move(created_folders)) {
  const std::lock_guard lock(HeldLocksMutex());
  HeldLocks()[held_.get()] = created_folders_;
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept = default;

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    held_ = std::move(other.held_);
    created_folders_ = std::move(other.created_folders_);
  }
  return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  Release();
}

void ExclusiveFileLock::WriteHolder(std::string_view text) {
  if (!held_) return;
  try {
    held_->Replace(text);
  } catch (const fs::filesystem_error& error) {
    throw fs::filesystem_error("cannot write the lock file", file_, error.code());
  }
}

void ExclusiveFileLock::Release() {
  if (!held_) return;
  const std::lock_guard lock(HeldLocksMutex());
  HeldLocks().erase(held_.get());
  // Removed while still held, so a process that opens the path after this finds a new
  // file, and one that opened the old file sees that it no longer names the path.
  held_->RemoveAndLetGo();
  held_.reset();
  RemoveEmptyFolders(created_folders_);
  created_folders_.clear();
}

void ExclusiveFileLock::ReleaseAllBeforeTheEnd() {
  // Never unlocked: the process ends with this thread's next steps, and no Release of the
  // run's own may touch a lock let go here.
  HeldLocksMutex().lock();
  for (auto& [held, folders] : HeldLocks()) {
    held->RemoveAndLetGo();
    RemoveEmptyFolders(folders);
  }
}

}  // namespace morvantel::platform
