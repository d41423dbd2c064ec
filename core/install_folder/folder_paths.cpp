#include "core/install_folder/folder_paths.h"

#include <algorithm>
#include <exception>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::install_folder {

namespace fs = std::filesystem;
using common::text::IsBlank;

namespace {

constexpr std::size_t kDescribedEntryCount = 6;

}  // namespace

std::optional<fs::path> NormalizeRootPath(std::string_view path) {
  if (IsBlank(path)) return std::nullopt;
  try {
    fs::path normal = common::fs::NormalizeRoot(common::fs::PathFromUtf8(path));
    if (normal.empty()) return std::nullopt;
    return normal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SamePath(std::string_view a, std::string_view b) {
  if (IsBlank(a) || IsBlank(b)) return false;
  // Compared exactly, as IsInside: what these two let through is removed as it is spelled.
  // Texts, as a record names them: normalised here, where they become paths.
  const auto normal_a = NormalizeRootPath(a);
  const auto normal_b = NormalizeRootPath(b);
  return normal_a && normal_b && *normal_a == *normal_b;
}

bool IsInside(std::string_view path, std::string_view dir) {
  // Texts, as a record names them: normalised here, where they become paths.
  const auto normalPath = NormalizeRootPath(path);
  const auto normalDir = NormalizeRootPath(dir);
  if (!normalPath || !normalDir) return false;
  return common::fs::IsStrictlyInside(*normalDir, *normalPath);
}

bool IsUnreadable(const std::error_code& error) {
  return error && error != std::errc::no_such_file_or_directory &&
         error != std::errc::not_a_directory;
}

NativeNameView EntryName(const fs::path& entry) {
  const NativeNameView path = entry.native();
  const std::size_t separator = path.find_last_of(fs::path::preferred_separator);
  return separator == NativeNameView::npos ? path : path.substr(separator + 1);
}

std::vector<fs::directory_entry> EntriesInNameOrder(const fs::path& dir, std::error_code& error) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  // A listed entry's path is its folder's and its name: the names are compared where they
  // lie, as the paths' names compare, without building a path of each for every comparison.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return EntryName(a.path()) < EntryName(b.path()); });
  return entries;
}

std::string DescribeEntries(const fs::path& dir, int& count) {
  std::error_code error;
  const std::vector<fs::directory_entry> entries = EntriesInNameOrder(dir, error);
  if (error) {
    count = -1;
    return "<unreadable>";
  }
  count = static_cast<int>(entries.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size() && i <= kDescribedEntryCount; ++i) {
    names.push_back(entries[i].path().filename().string());
  }
  return DescribeFirstNames(names);
}

std::string DescribeFirstNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kDescribedEntryCount; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kDescribedEntryCount) text += ", ...";
  return text;
}

}  // namespace morvantel::core::install_folder
