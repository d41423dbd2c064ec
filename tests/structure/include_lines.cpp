/*
 * Scans the .h and .cpp files below the given top folders line by line and keeps the includes that
 * lead to a path of the tree. ReadIncludes hands each source to ReadFile, which matches the
 * include lines and drops those for which Resolve returns an empty string. All results go into one
 * vector, file by file in directory order, which the standard leaves unspecified.
 */
#include "tests/structure/include_lines.h"

#include <fstream>
#include <regex>

namespace morvantel::testing::structure {
namespace {

namespace fs = std::filesystem;

bool IsSource(const fs::path& file) {
  return file.extension() == ".h" || file.extension() == ".cpp";
}

// The tree path an include names, or "" when it names no file of the tree.
std::string Resolve(const fs::path& root, const fs::path& file, const std::string& spelled,
                    const std::vector<std::string>& top_folders) {
  const fs::path named(spelled);
  const std::string first = named.begin() == named.end() ? "" : named.begin()->string();
  for (const auto& top : top_folders) {
    // Accepted without a look at the disk, so an include of a file that is gone is still reported.
    if (first == top) return named.lexically_normal().generic_string();
  }
  const fs::path beside = (root / file).parent_path() / named;
  // The error_code overload reports failure as false instead of throwing.
  std::error_code ignored;
  if (!fs::is_regular_file(beside, ignored)) return "";
  const fs::path relative = beside.lexically_normal().lexically_relative(root);
  // A leading ".." means the include climbed out of the root.
  if (relative.empty() || *relative.begin() == "..") return "";
  return relative.generic_string();
}

void ReadFile(const fs::path& root, const fs::path& file,
              const std::vector<std::string>& top_folders, std::vector<IncludeLine>& out) {
  // Anchored at the line's start, so an include behind "//" does not match.
  static const std::regex kInclude(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
  std::ifstream in(root / file);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::smatch match;
    if (!std::regex_search(text, match, kInclude)) continue;
    std::string included = Resolve(root, file, match[1].str(), top_folders);
    if (included.empty()) continue;
    out.push_back({file.generic_string(), number, match[1].str(), std::move(included)});
  }
}

}  // namespace

std::vector<IncludeLine> ReadIncludes(const fs::path& root,
                                      const std::vector<std::string>& top_folders) {
  std::vector<IncludeLine> includes;
  for (const auto& top : top_folders) {
    // The directory iterator would throw on a missing folder.
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (entry.is_regular_file() && IsSource(entry.path())) {
        ReadFile(root, entry.path().lexically_relative(root), top_folders, includes);
      }
    }
  }
  return includes;
}

std::string Describe(const IncludeLine& include) {
  return include.file + ":" + std::to_string(include.line) + " includes \"" + include.spelled +
         "\"";
}

}  // namespace morvantel::testing::structure
