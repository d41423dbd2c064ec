#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace morvantel::common::archive {

// Where names that come from inside a package (archive entries, package ids and versions,
// routing targets) may lead. The product runs on Windows, so a name is read the way
// Windows reads it: "\" and "/" both separate folders, and a name that begins with a
// separator, with two of them (a network path) or with a drive letter and a colon is
// rooted. Whether the path a name leads to stays inside its root is common/fs's
// containment rule.

// True when the name begins with "/" or "\", or with a drive letter and ":".
bool IsRootedName(std::string_view name);

// The name with every "\" turned into "/".
std::string ToForwardSlashes(std::string_view name);

// The absolute path the name leads to when combined with the root, Windows-fashion: a
// name rooted with one separator replaces the root's path; a drive-letter or network name
// leads to no path on this machine and gives nothing. The result is normalised; whether
// it stays inside the root is the caller's check.
std::optional<std::filesystem::path> Combine(const std::filesystem::path& root,
                                             std::string_view name);

// Combine, then fs::IsStrictlyInside: the target path when it stays below the root, nothing
// otherwise.
std::optional<std::filesystem::path> ResolveStrictlyInside(const std::filesystem::path& root,
                                                           std::string_view name);

// The path a file entry of that name lands on below the root (absolute and normalised),
// "/"-separated and relative to it; nothing when the name has a ".." part or leads nowhere
// strictly below the root. Names that differ in spelling only ("a/./b", "a//b", a rooted
// name that leads inside the root) land on one path and get one landing.
std::optional<std::string> LandingName(const std::filesystem::path& root,
                                       std::string_view entry_name);

// True when the name is usable as one folder or file name: not empty, not "." or "..",
// no separator, not rooted.
bool IsSinglePathSegment(std::string_view name);

}  // namespace morvantel::common::archive
