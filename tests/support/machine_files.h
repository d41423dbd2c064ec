#pragma once

// The simulated machine's file system over a test's folder, installed as the one that
// common::fs::Files() answers for as long as the object lives: names there ignore letter
// case, files in use are refused, and the drives given a capacity fill up, as on Windows.
// The folder stands for the machine's root, so its "C" folder is drive C:. FileHeldOpen holds a
// file the way a process holds one that Windows will not let go.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "common/fs/file_system.h"
#include "platform/machine_files/machine_file_system.h"

namespace morvantel::testing {

class MachineFilesInstalled {
 public:
  explicit MachineFilesInstalled(const std::filesystem::path& root,
                                 platform::DriveCapacities capacities = {})
      : replaced_(common::fs::InstallFiles(
            std::make_unique<platform::MachineFileSystem>(root, std::move(capacities)))) {}
  ~MachineFilesInstalled() { common::fs::InstallFiles(std::move(replaced_)); }
  MachineFilesInstalled(const MachineFilesInstalled&) = delete;
  MachineFilesInstalled& operator=(const MachineFilesInstalled&) = delete;

 private:
  std::unique_ptr<common::fs::FileSystem> replaced_;
};

// A file held open without shared delete while the object lives (on this disk an exclusive
// flock, which the machine's file system reads as such): it cannot be removed or renamed,
// nor can a folder above it. Its content stays as it is.
class FileHeldOpen {
 public:
  explicit FileHeldOpen(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileHeldOpen() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHeldOpen(const FileHeldOpen&) = delete;
  FileHeldOpen& operator=(const FileHeldOpen&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace morvantel::testing
