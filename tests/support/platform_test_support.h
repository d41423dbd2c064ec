#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "common/fs/whole_file.h"
#include "tests/support/temp_dir.h"

namespace morvantel::platform::testing {

// The platform tests' fresh folders are the shared temporary-folder fixture.
using ::morvantel::testing::TempDir;

inline void WriteText(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string ReadText(const std::filesystem::path& file) {
  return common::fs::TryReadWholeFile(file).value_or("");
}

// A small shell script as a stand-in tool; the runner itself never uses a shell.
inline std::filesystem::path WriteScript(const std::filesystem::path& file, std::string_view body) {
  WriteText(file, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

// The build folder that ctest names; the folder of the test binary's parent otherwise.
inline std::filesystem::path BuildFolder() {
  if (const char* dir = std::getenv("MORVANTEL_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace morvantel::platform::testing
