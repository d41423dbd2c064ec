/*
 * Locates the newest child log and reads the tail of a log file. ResolveChildLog reports a path
 * that is a regular file as it stands, and otherwise has ScanFolder search the folder, which
 * leaves the choice among the files to FindNewestFile. ReadLastLines stands apart from that
 * search: it streams a file through LastLines in blocks, so the whole file is not held at once.
 * The two differ on failure: ResolveChildLog turns exceptions into an empty location, while
 * ReadLastLines lets them reach its caller.
 */
#include "core/diagnostics/child_log_location.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChildLogPrefix = "child-";
constexpr std::string_view kChildLogSuffix = ".log";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The type of what the path names, a link followed as a reader follows it; not_found when
// nothing is there or it cannot be told.
fs::file_type TypeOf(const fs::path& path) {
  try {
    const fs::file_status own = common::fs::Files().Status(path);
    if (!fs::is_symlink(own)) return own.type();
  } catch (const fs::filesystem_error&) {
    return fs::file_type::not_found;
  }
  std::error_code error;
  return fs::status(path, error).type();
}

// The last lines of a text that arrives in pieces, no more than `count` of them kept, as
// std::getline cuts them (a last line without its line end counts when it holds anything).
class LastLines {
 public:
  explicit LastLines(std::size_t count) : count_(count) {}

  void Take(std::string_view piece) {
    // A line cut by a block's edge waits in partial_: the piece ab, then c, a line end and d,
    // yield the line abc, and d stays until more text or Finish comes.
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
      partial_.append(piece.substr(0, end));
      Keep();
      piece.remove_prefix(end + 1);
    }
    partial_.append(piece);
  }

  std::vector<std::string> Finish() {
    if (!partial_.empty()) Keep();
    return {kept_.begin(), kept_.end()};
  }

 private:
  void Keep() {
    std::string line = std::exchange(partial_, {});
    // Done on the assembled line, not on the piece, because the mark, like a carriage return and
    // its line feed, may be split between two reads.
    if (first_ && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    first_ = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    kept_.push_back(std::move(line));
    if (kept_.size() > count_) kept_.pop_front();
  }

  std::size_t count_;
  bool first_ = true;
  std::string partial_;
  std::deque<std::string> kept_;
};

bool Matches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters: with prefix ab and suffix bc,
  // the name abc is refused, 3 being less than 4.
  return name.size() >= prefix.size() + suffix.size() &&
         common::text::StartsWithIgnoreCase(name, prefix) &&
         common::text::EndsWithIgnoreCase(name, suffix);
}

// Scanned stays false for an empty or non-directory path, which sets a folder that was not listed
// apart from one listed without a match.
ChildLogLocation ScanFolder(const fs::path& folder, bool is_directory) {
  ChildLogLocation location;
  location.IsDirectory = is_directory;
  if (folder.empty()) return location;
  location.Directory = folder.string();
  if (TypeOf(folder) != fs::file_type::directory) return location;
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
  for (const common::fs::FolderEntry& entry : common::fs::Files().List(folder)) {
    const bool file = fs::is_symlink(entry.status) ? TypeOf(entry.path) == fs::file_type::regular
                                                   : fs::is_regular_file(entry.status);
    if (file) files.push_back(entry.path);
  }
  // Sorted so that files with equal times give the same answer on each run: only a strictly later
  // time replaces the choice, so the first path wins.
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
    // The first match is taken even if its time cannot be read, but a later match with a readable
    // time then replaces it.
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
    const fs::path path = common::fs::PathFromUtf8(common::text::TrimWhiteSpace(child_log_path));
    if (TypeOf(path) == fs::file_type::regular) {
      ChildLogLocation location;
      location.File = path.string();
      location.Directory = path.parent_path().string();
      location.CandidateCount = 1;
      location.Scanned = true;
      return location;
    }
    const bool is_directory = TypeOf(path) == fs::file_type::directory;
    // A path that names no existing file falls back to its folder: for a missing
    // /logs/child-7.log, /logs is scanned and IsDirectory stays false.
    return ScanFolder(is_directory ? path : path.parent_path(), is_directory);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> ReadLastLines(const fs::path& file, std::size_t count) {
  const std::unique_ptr<common::fs::OpenedFile> in =
      common::fs::Files().Open(file, common::fs::OpenMode::Read);
  LastLines last(count);
  char buffer[64 * 1024];
  while (const std::size_t read = in->Read(buffer, sizeof buffer)) {
    last.Take(std::string_view(buffer, read));
  }
  return last.Finish();
}

}  // namespace morvantel::core::diagnostics
