#include "core/diagnostics/child_log_location.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <system_error>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChildLogPrefix = "child-";
constexpr std::string_view kChildLogSuffix = ".log";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool Matches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() &&
         common::text::StartsWithIgnoreCase(name, prefix) &&
         common::text::EndsWithIgnoreCase(name, suffix);
}

ChildLogLocation ScanFolder(const fs::path& folder, bool is_directory) {
  ChildLogLocation location;
  location.IsDirectory = is_directory;
  if (folder.empty()) return location;
  location.Directory = folder.string();
  if (!fs::is_directory(folder)) return location;
  const NewestFileMatch found = FindNewestFile(folder, kChildLogPrefix, kChildLogSuffix);
  if (found.newest) location.File = found.newest->string();
  location.CandidateCount = found.matching;
  location.OtherFileCount = found.others;
  location.Scanned = true;
  return location;
}

}  // namespace

NewestFileMatch FindNewestFile(const fs::path& folder, std::string_view prefix,
                               std::string_view suffix) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  NewestFileMatch match;
  std::optional<fs::file_time_type> newest_time;
  for (const fs::path& file : files) {
    if (!Matches(file.filename().string(), prefix, suffix)) {
      ++match.others;
      continue;
    }
    ++match.matching;
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (!match.newest) {
      match.newest = file;
      if (!error) newest_time = written;
    } else if (!error && (!newest_time || written > *newest_time)) {
      match.newest = file;
      newest_time = written;
    }
  }
  return match;
}

ChildLogLocation ResolveChildLog(std::string_view child_log_path) {
  try {
    if (common::text::IsBlank(child_log_path)) return {};
    const fs::path path(common::text::TrimWhiteSpace(child_log_path));
    if (fs::is_regular_file(path)) {
      ChildLogLocation location;
      location.File = path.string();
      location.Directory = path.parent_path().string();
      location.CandidateCount = 1;
      location.Scanned = true;
      return location;
    }
    const bool is_directory = fs::is_directory(path);
    return ScanFolder(is_directory ? path : path.parent_path(), is_directory);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> ReadLastLines(const fs::path& file, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("cannot open the file", file,
                               std::make_error_code(std::errc::permission_denied));
  }
  std::deque<std::string> kept;
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    if (first && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    kept.push_back(std::move(line));
    if (kept.size() > count) kept.pop_front();
  }
  if (in.bad()) {
    throw fs::filesystem_error("cannot read the file", file,
                               std::make_error_code(std::errc::io_error));
  }
  return {kept.begin(), kept.end()};
}

}  // namespace morvantel::core::diagnostics
