#pragma once

// A program of the simulated machine that no service stands for: a copy of sleep at a path
// under the machine's root, started by the test as a process of its own and killed when
// the object goes. While it runs, the machine's file system treats its file (and every
// folder above it) as a Windows program in use.
#include <array>
#include <filesystem>
#include <string>

#include "tests/support/spawned_child.h"

namespace morvantel::testing {

class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& program)
      : path_(Placed(program)), child_(path_.c_str(), Arguments().data()) {}

  // The child's /proc link names the program once posix_spawn has returned.
  bool running() const { return child_.started(); }
  // Ends the program and waits for it, so that its file is no longer in use.
  void End() { child_.End(); }

 private:
  // A copy of sleep at the program's path, executable as Windows would run it.
  static std::string Placed(const std::filesystem::path& program) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program.string();
  }
  std::array<char*, 3> Arguments() { return {path_.data(), seconds_, nullptr}; }

  std::string path_;
  char seconds_[4] = "600";
  SpawnedChild child_;
};

}  // namespace morvantel::testing
