#pragma once

#include <filesystem>
#include <memory>

#include "common/fs/file_system.h"
#include "platform/machine_files/machine_file_system.h"

namespace morvantel::testing {

// The simulated machine's file system over a machine folder for one test: names there ignore
// letter case and held files cannot be removed, as on Windows. The file system before it
// answers Files() again when the object goes.
class OnTheMachine {
 public:
  explicit OnTheMachine(const std::filesystem::path& root)
      : previous_(common::fs::InstallFiles(
            std::make_unique<platform::MachineFileSystem>(root, platform::DriveCapacities{}))) {}
  ~OnTheMachine() { common::fs::InstallFiles(std::move(previous_)); }
  OnTheMachine(const OnTheMachine&) = delete;
  OnTheMachine& operator=(const OnTheMachine&) = delete;

 private:
  std::unique_ptr<common::fs::FileSystem> previous_;
};

}  // namespace morvantel::testing
