#pragma once

#include <filesystem>
#include <string_view>

namespace morvantel::common::fs {

// The checks that keep a name or a path from leading somewhere other than where its caller
// means: names that climb out of their folder, links that send a write or a removal
// elsewhere, and paths that lie outside a root. Every module asks these here, so that the
// rules stay one.

// Which characters separate the segments of a name. Names from inside a package or from
// the product's own texts are read the Windows way, with "\" as well as "/"; names already
// turned into this machine's spelling have "/" only.
enum class SegmentSeparators { kSlash, kSlashOrBackslash };

// True for "", "." and "..": none of them names an entry of its own in a folder, so none
// may stand for one folder or file name.
bool IsEmptyOrDotSegment(std::string_view name);

// True when a segment of the name, split at the separators, is "..": joined to a folder,
// such a name may climb out of it. "..." and "a..b" are ordinary names.
bool HasParentSegment(std::string_view name, SegmentSeparators separators);

// True when the path itself is a symbolic link (on Windows also a junction or another
// reparse point), without following it; false when nothing is there or it cannot be read.
bool IsLink(const std::filesystem::path& path);

// True when the path itself is a folder, not a link to one; false when nothing is there or
// it cannot be read.
bool IsRealFolder(const std::filesystem::path& path);

// True when a level of the path below the root, down to the path itself, is a link: a
// write or removal there would go wherever the link points. The root itself is the
// caller's to trust; levels that do not exist hold no link.
bool PassesThroughLink(const std::filesystem::path& root, const std::filesystem::path& path);

// Containment is decided on absolute, lexically normalised paths, component by component
// and with exact comparison: a check by text prefix lets "dest-evil" pass for "dest", and
// one that ignores case lets "/TMP/DEST/x" pass for "/tmp/dest" on a file system where
// those are different folders. Links are not followed.

// The absolute, lexically normalised form of the folder, without a trailing separator.
std::filesystem::path NormalizeRoot(const std::filesystem::path& root);

// True when the candidate (normalised) lies strictly below the root (normalised), i.e.
// the root's components are a leading run of the candidate's, compared exactly, and the
// candidate has at least one more. The root itself is not inside.
bool IsStrictlyInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// True when the candidate is the root itself or strictly inside it.
bool IsInsideOrSame(const std::filesystem::path& root, const std::filesystem::path& candidate);

// True when both name one folder: equal once normalised (NormalizeRoot), compared exactly,
// so a trailing separator or a "." segment does not count and letter case does, as this
// machine's file system tells folders apart. False for an empty path or one that cannot be
// made absolute. Never throws.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace morvantel::common::fs
