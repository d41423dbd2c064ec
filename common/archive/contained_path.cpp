#include "common/archive/contained_path.h"

#include <string>
#include <vector>

#include "common/text/ascii_text.h"

namespace morvantel::common::archive {

namespace {

// The components of a normalised path without the empty one that a trailing separator
// leaves.
std::vector<std::filesystem::path> Components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool StartsWithComponents(const std::filesystem::path& root, const std::filesystem::path& candidate,
                          bool strictly) {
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

bool IsRootedName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  return name.size() >= 2 && text::IsAsciiLetter(name[0]) && name[1] == ':';
}

std::string ToForwardSlashes(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::filesystem::path NormalizeRoot(const std::filesystem::path& root) {
  std::filesystem::path normal = std::filesystem::absolute(root).lexically_normal();
  // "a/b/" normalises to "a/b/" (an empty last element); the root is named without it.
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool IsStrictlyInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  return StartsWithComponents(root, candidate, true);
}

bool IsInsideOrSame(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  return StartsWithComponents(root, candidate, false);
}

std::optional<std::filesystem::path> Combine(const std::filesystem::path& root,
                                             std::string_view name) {
  const std::string forward = ToForwardSlashes(name);
  if (forward.size() >= 2 && text::IsAsciiLetter(forward[0]) && forward[1] == ':') {
    return std::nullopt;
  }
  if (forward.starts_with("//")) return std::nullopt;
  if (forward.starts_with("/")) return std::filesystem::path(forward).lexically_normal();
  return (NormalizeRoot(root) / forward).lexically_normal();
}

std::optional<std::filesystem::path> ResolveStrictlyInside(const std::filesystem::path& root,
                                                           std::string_view name) {
  const auto combined = Combine(root, name);
  if (!combined || !IsStrictlyInside(NormalizeRoot(root), *combined)) return std::nullopt;
  return combined;
}

bool IsSinglePathSegment(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || IsRootedName(name)) return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

}  // namespace morvantel::common::archive
