#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/text/unicode_text.h"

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

// The keys of the components, as Windows compares them.
std::vector<std::string> ComponentKeys(const std::vector<stdfs::path>& parts) {
  std::vector<std::string> keys;
  keys.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    keys.push_back(PathComponentKey(PathUtf8(parts[i]), i + 1 == parts.size()));
  }
  return keys;
}

// The number of the candidate's components that the root's make up, when the root's
// components are a leading run of the candidate's; nothing otherwise.
std::optional<std::size_t> RootLength(const stdfs::path& root, const stdfs::path& candidate) {
  const std::vector<std::string> root_keys = ComponentKeys(Components(root.lexically_normal()));
  const std::vector<stdfs::path> candidate_parts = Components(candidate.lexically_normal());
  if (candidate_parts.size() < root_keys.size()) return std::nullopt;
  const std::vector<std::string> candidate_keys = ComponentKeys(candidate_parts);
  for (std::size_t i = 0; i < root_keys.size(); ++i) {
    // Each component keyed where it stands in its own path: "C:\A." names the folder
    // "C:\A", which holds "C:\A.\x"; "C:\A \x" lies in the folder "A ", another one.
    if (root_keys[i] != candidate_keys[i]) return std::nullopt;
  }
  return root_keys.size();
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

bool IsDotOrBlank(char c) {
  return c == '.' || c == ' ';
}

// The name as Windows' path normalisation leaves a path's last component: without its
// trailing dots and blanks (kept whole when it is made only of them).
std::string_view WithoutDroppedTrailingCharacters(std::string_view name) {
  std::string_view kept = name;
  while (!kept.empty() && IsDotOrBlank(kept.back())) kept.remove_suffix(1);
  return kept.empty() ? name : kept;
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

std::string PathComponentKey(std::string_view component, bool last) {
  std::string_view kept = component;
  if (last) {
    kept = WithoutDroppedTrailingCharacters(component);
  } else if (kept.size() > 1 && kept.back() == '.' && kept[kept.size() - 2] != '.') {
    kept.remove_suffix(1);
  }
  return text::WindowsNameKey(kept);
}

bool IsComponentNamed(std::string_view component, std::string_view name) {
  return PathComponentKey(component, false) == PathComponentKey(name, false);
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

std::optional<stdfs::path> FollowLinksBelow(const stdfs::path& anchor, const stdfs::path& path) {
  try {
    const stdfs::path given = NormalizeRoot(path);
    const stdfs::path base = NormalizeRoot(anchor);
    if (!IsInsideOrSame(base, given)) return std::nullopt;
    std::error_code error;
    const stdfs::path real_base = stdfs::weakly_canonical(base, error);
    if (error) return std::nullopt;
    const stdfs::path reached = stdfs::weakly_canonical(given, error);
    if (error || !IsInsideOrSame(real_base, reached)) return std::nullopt;
    return NormalizeRoot(base / reached.lexically_relative(real_base));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsAbsoluteAndNormal(std::string_view path) {
  constexpr char kSeparator = '/';
  if constexpr (stdfs::path::preferred_separator != kSeparator) return false;
  if (path.size() < 2 || path.front() != kSeparator || path.back() == kSeparator) return false;
  for (std::size_t begin = 1; begin <= path.size();) {
    const std::size_t end = std::min(path.find(kSeparator, begin), path.size());
    const std::string_view name = path.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = end + 1;
  }
  return true;
}

namespace {

// Only a build whose paths are narrow text with "/" between names has the quick reading; a
// wide path is always normalised in full.
template <class NativeText>
bool IsNativeAbsoluteAndNormal(const NativeText& native) {
  if constexpr (std::is_same_v<NativeText, std::string>) {
    return IsAbsoluteAndNormal(native);
  } else {
    return false;
  }
}

}  // namespace

stdfs::path NormalizeRoot(const stdfs::path& root) {
  // A path a listing or a ledger gives is most often normal already: it is taken as it is,
  // without building its components (thousands of files ask for it).
  if (IsNativeAbsoluteAndNormal(root.native())) return root;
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

bool IsStrictlyInsideFolder(const stdfs::path& root, const stdfs::path& candidate) {
  const std::optional<std::size_t> length = RootLength(root, candidate);
  return length && *length < Components(candidate.lexically_normal()).size();
}

bool IsInsideOrSameFolder(const stdfs::path& root, const stdfs::path& candidate) {
  return RootLength(root, candidate).has_value();
}

bool SameFolder(const stdfs::path& a, const stdfs::path& b) {
  if (a.empty() || b.empty()) return false;
  try {
    return ComponentKeys(Components(NormalizeRoot(a))) ==
           ComponentKeys(Components(NormalizeRoot(b)));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace morvantel::common::fs
