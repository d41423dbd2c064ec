#include "common/fs/path_safety.h"

#include <system_error>
#include <vector>

namespace morvantel::common::fs {

namespace {

namespace stdfs = std::filesystem;

std::string_view SeparatorsOf(SegmentSeparators separators) {
  return separators == SegmentSeparators::kSlash ? std::string_view("/") : std::string_view("/\\");
}

// The components of a normalised path without the empty one that a trailing separator
// leaves.
std::vector<stdfs::path> Components(const stdfs::path& path) {
  std::vector<stdfs::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool StartsWithComponents(const stdfs::path& root, const stdfs::path& candidate, bool strictly) {
  const auto root_parts = Components(root.lexically_normal());
  const auto candidate_parts = Components(candidate.lexically_normal());
  if (candidate_parts.size() < root_parts.size()) return false;
  if (strictly && candidate_parts.size() == root_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    // path::compare on POSIX compares the native strings byte for byte.
    if (root_parts[i].native() != candidate_parts[i].native()) return false;
  }
  return true;
}

}  // namespace

bool IsEmptyOrDotSegment(std::string_view name) {
  return name.empty() || name == "." || name == "..";
}

bool HasParentSegment(std::string_view name, SegmentSeparators separators) {
  const std::string_view between = SeparatorsOf(separators);
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find_first_of(between, start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool IsLink(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::is_symlink(stdfs::symlink_status(path, ignored));
}

bool IsRealFolder(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::is_directory(stdfs::symlink_status(path, ignored));
}

bool PassesThroughLink(const stdfs::path& root, const stdfs::path& path) {
  stdfs::path level = root;
  for (const stdfs::path& part : path.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;  // a trailing separator, or the root itself
    level /= part;
    if (IsLink(level)) return true;
  }
  return false;
}

stdfs::path NormalizeRoot(const stdfs::path& root) {
  stdfs::path normal = stdfs::absolute(root).lexically_normal();
  // "a/b/" normalises to "a/b/" (an empty last element); the root is named without it.
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool IsStrictlyInside(const stdfs::path& root, const stdfs::path& candidate) {
  return StartsWithComponents(root, candidate, true);
}

bool IsInsideOrSame(const stdfs::path& root, const stdfs::path& candidate) {
  return StartsWithComponents(root, candidate, false);
}

bool SameFolder(const stdfs::path& a, const stdfs::path& b) {
  if (a.empty() || b.empty()) return false;
  try {
    return NormalizeRoot(a) == NormalizeRoot(b);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace morvantel::common::fs
