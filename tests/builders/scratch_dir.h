#pragma once

// Header-only test helpers: a scratch folder removed with its content, and whole-file
// reads and writes (those of the package builders) for setting up and checking trees.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/package_builders/file_bytes.h"

namespace morvantel::test_builders {

using tools::package_builders::Bytes;
using tools::package_builders::ReadBytes;
using tools::package_builders::ReadText;
using tools::package_builders::ToBytes;
using tools::package_builders::ToText;
using tools::package_builders::WriteFile;

// A fresh folder below the system's temporary directory; everything in it goes when the
// object does.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "morvantel-fw") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind on purpose; open them up first so the
    // removal does not stop half way.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Lets a scratch folder stand wherever a folder path is taken.
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Every regular file below the folder, as sorted generic relative paths ("a/b.txt").
inline std::vector<std::string> ListFiles(const std::filesystem::path& root) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace morvantel::test_builders
