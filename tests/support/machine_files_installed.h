#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "common/fs/file_system.h"
#include "platform/machine_files/machine_file_system.h"

namespace morvantel::testing {

// The simulated machine's file system over the folder as the process's (common::fs::Files())
// while the object lives: names there ignore letter case, programs in use and locked files
// are refused as on Windows, and the drives have the capacities given. The file system it
// replaced comes back when it goes.
class MachineFilesInstalled {
 public:
  explicit MachineFilesInstalled(const std::filesystem::path& root,
                                 platform::DriveCapacities capacities = {})
      : previous_(common::fs::InstallFiles(
            std::make_unique<platform::MachineFileSystem>(root, std::move(capacities)))) {}
  ~MachineFilesInstalled() { common::fs::InstallFiles(std::move(previous_)); }
  MachineFilesInstalled(const MachineFilesInstalled&) = delete;
  MachineFilesInstalled& operator=(const MachineFilesInstalled&) = delete;

 private:
  std::unique_ptr<common::fs::FileSystem> previous_;
};

}  // namespace morvantel::testing
