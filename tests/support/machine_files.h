#pragma once

// The simulated machine's file rules for a test of product code: its file system installed
// over a scratch folder, and a file held the way a process holds one that Windows will not
// let go.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/fs/file_system.h"
#include "platform/machine_files/machine_file_system.h"

namespace morvantel::testing {

// Makes the simulated machine's file system, over the folder as the machine's root, the one
// that common::fs::Files() answers while the object lives: names below the root ignore
// letter case and files in use stay, as on Windows. The one it replaced comes back after.
class MachineFilesInstalled {
 public:
  explicit MachineFilesInstalled(const std::filesystem::path& root)
      : previous_(common::fs::InstallFiles(
            std::make_unique<platform::MachineFileSystem>(root, platform::DriveCapacities{}))) {}
  ~MachineFilesInstalled() { common::fs::InstallFiles(std::move(previous_)); }
  MachineFilesInstalled(const MachineFilesInstalled&) = delete;
  MachineFilesInstalled& operator=(const MachineFilesInstalled&) = delete;

 private:
  std::unique_ptr<common::fs::FileSystem> previous_;
};

// A file held open without shared delete while the object lives (on this disk an exclusive
// flock, which the machine's file system reads as such): it cannot be removed or renamed,
// nor can a folder above it. Its content stays as it is.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace morvantel::testing
