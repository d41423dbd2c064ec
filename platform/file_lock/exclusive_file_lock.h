#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/file_system.h"
#include "common/time/clock.h"

namespace morvantel::platform {

// A file held open by this process alone (common::fs::HeldFile, through the file interface):
// while the object lives no other process takes the same file, nor can the file or a folder
// above it be removed or renamed. The hold ends when the process ends however it ends, so a
// run that is killed never leaves the file taken.
class ExclusiveFileLock {
 public:
  // Takes the file, creating it and its missing folders, trying again every poll interval
  // until the wait is used up (each pause through the clock). Nothing when another process
  // still holds it then. Throws std::filesystem::filesystem_error when the file or its
  // folder cannot be made or opened.
  static std::optional<ExclusiveFileLock> Take(const std::filesystem::path& file,
                                               common::time::Clock& clock,
                                               std::chrono::milliseconds wait,
                                               std::chrono::milliseconds poll_interval);

  // What the holder wrote into the file (WriteHolder); the empty text when there is no
  // file or it cannot be read.
  static std::string ReadHolder(const std::filesystem::path& file);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  // Release.
  ~ExclusiveFileLock();

  // Replaces the file's text: who holds it, for the process that finds it taken.
  void WriteHolder(std::string_view text);

  // Removes the file and lets it go; then the folders that Take created for it, each only
  // when it is empty again, deepest first, so the lock leaves the disk as it found it.
  // Once only; later calls do nothing.
  void Release();

  const std::filesystem::path& file() const { return file_; }

  // Releases every lock the process holds, as Release does, for a process about to end at
  // once (a second stop request): no lock file it made stays behind. Safe from any thread;
  // a Release that comes after it waits for ever, so call it only right before the end.
  static void ReleaseAllBeforeTheEnd();

 private:
  ExclusiveFileLock(std::filesystem::path file, std::unique_ptr<common::fs::HeldFile> held,
                    std::vector<std::filesystem::path> created_folders);

  std::filesystem::path file_;
  std::unique_ptr<common::fs::HeldFile> held_;
  std::vector<std::filesystem::path> created_folders_;
};

}  // namespace morvantel::platform
