#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/fs/windows_names.h"

namespace morvantel::common::fs {

// The longest of the paths a run will write below one folder, as Windows counts them: the
// folder as Windows names it ("C:\Morvantel"), a "\" and the path below it with "\"
// separators, in UTF-16 units. A path is considered by its text alone, without building it
// unless it is the longest so far, so a run can consider every file it plans to write.
class LongestWindowsPath {
 public:
  // root: the folder on this machine; root_windows: the same folder as Windows names it.
  LongestWindowsPath(std::filesystem::path root, std::string root_windows);

  const std::filesystem::path& Root() const { return root_; }
  const std::string& RootWindowsPath() const { return root_windows_; }

  // A path below the root given as its parts joined by "/" (or by "\"), relative.
  void ConsiderBelow(std::string_view relative);
  // The path made of a folder below the root and a path below that folder, both relative,
  // without joining them first.
  void ConsiderBelow(std::string_view folder, std::string_view relative);
  // A path on this machine at or below the root, lexically; a path elsewhere is not the
  // root's and is not considered.
  void Consider(const std::filesystem::path& native);

  // A path on this machine at or below the root, as a path relative to it ("/"-separated),
  // for ConsiderBelow; "" for the root itself and for a path elsewhere.
  std::string Below(const std::filesystem::path& native) const;

  // The longest path considered, as Windows names it; the root when none was considered.
  const std::string& Longest() const { return longest_; }
  std::size_t Length() const { return length_; }
  // Whether the longest is over the limit Windows opens and creates paths within.
  bool OverLimit() const { return length_ > kMaxWindowsPathLength; }

 private:
  std::filesystem::path root_;
  std::string root_windows_;
  std::size_t root_length_;
  std::string longest_;
  std::size_t length_;
};

}  // namespace morvantel::common::fs
