#pragma once

// The simulated machine's file system over a test's folder, installed as the one that
// common::fs::Files() answers for as long as the object lives: names there ignore letter
// case, files in use are refused, and the drives given a capacity fill up, as on Windows.
// The folder stands for the machine's root, so its "C" folder is drive C:.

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

}  // namespace morvantel::testing
