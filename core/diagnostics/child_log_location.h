#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::core::diagnostics {

// Where the web host's child logs were looked for and which one was chosen.
struct ChildLogLocation {
  // The folder that was looked at.
  std::optional<std::string> Directory;
  // The newest "child-*.log" there, or the path itself when it names a file.
  std::optional<std::string> File;
  int CandidateCount = 0;
  int OtherFileCount = 0;
  // The folder existed and was listed (or the path was itself a file).
  bool Scanned = false;
  // The given path itself is an existing folder.
  bool IsDirectory = false;

  friend bool operator==(const ChildLogLocation&, const ChildLogLocation&) = default;
};

// The child log that a path names: the file itself, or the newest "child-*.log" (letter
// case ignored) in the folder it names or, when it names nothing, in its parent. Never
// throws: a failure gives a location with nothing found.
ChildLogLocation ResolveChildLog(std::string_view child_log_path);

// The file of the folder whose name begins and ends as given (letter case ignored) with
// the latest last-write time; a tie keeps the first in name order, and a file whose time
// cannot be read counts as the oldest. Files that do not match count as others.
struct NewestFileMatch {
  std::optional<std::filesystem::path> newest;
  int matching = 0;
  int others = 0;
};
NewestFileMatch FindNewestFile(const std::filesystem::path& folder, std::string_view prefix,
                               std::string_view suffix);

// The last lines of a UTF-8 text file (a byte-order mark skipped, CR LF or LF line ends),
// keeping no more than that many in memory. Throws std::filesystem::filesystem_error when
// the file cannot be read.
std::vector<std::string> ReadLastLines(const std::filesystem::path& file, std::size_t count);

}  // namespace morvantel::core::diagnostics
