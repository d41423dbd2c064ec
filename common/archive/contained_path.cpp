/*
 * Turns names from packages into paths and decides whether they stay below a root. Each step
 * narrows the one before: Combine joins and normalises, ResolveStrictlyInside drops results that
 * leave the root, and LandingName also refuses ".." parts and returns the relative path. The
 * functions share no state.
 */
#include "common/archive/contained_path.h"

#include <string>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"

namespace morvantel::common::archive {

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

std::optional<std::filesystem::path> Combine(const std::filesystem::path& root,
                                             std::string_view name) {
  const std::string forward = ToForwardSlashes(name);
  if (forward.size() >= 2 && text::IsAsciiLetter(forward[0]) && forward[1] == ':') {
    return std::nullopt;
  }
  // Must come before the single-slash test, which "//server/x" would pass too.
  if (forward.starts_with("//")) return std::nullopt;
  if (forward.starts_with("/")) return fs::PathFromUtf8(forward).lexically_normal();
  return (fs::NormalizeRoot(root) / common::fs::PathFromUtf8(forward)).lexically_normal();
}

std::optional<std::filesystem::path> ResolveStrictlyInside(const std::filesystem::path& root,
                                                           std::string_view name) {
  const auto combined = Combine(root, name);
  if (!combined || !fs::IsStrictlyInside(fs::NormalizeRoot(root), *combined)) return std::nullopt;
  return combined;
}

std::optional<std::string> LandingName(const std::filesystem::path& root,
                                       std::string_view entry_name) {
  const std::string name = ToForwardSlashes(entry_name);
  // Checked before Combine, which folds ".." away: "a/../b" would come back as plain "b".
  if (fs::HasParentSegment(name, fs::SegmentSeparators::kSlash)) return std::nullopt;
  const std::optional<std::filesystem::path> target = ResolveStrictlyInside(root, name);
  if (!target) return std::nullopt;
  // The root is used as passed, without NormalizeRoot, so callers must hand in an absolute,
  // normalised one.
  return target->lexically_relative(root).generic_string();
}

bool IsSinglePathSegment(std::string_view name) {
  // IsRootedName catches "C:x", which has no separator for the search below to find.
  if (fs::IsEmptyOrDotSegment(name) || IsRootedName(name)) return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

}  // namespace morvantel::common::archive
