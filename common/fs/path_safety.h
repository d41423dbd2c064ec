#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// The path as the system reaches it when it opens it: every link at its levels below the
// anchor followed (a relative target read from the link's own folder), the levels that do not
// exist (and those below a link that leads nowhere) kept as they are; spelled from the anchor,
// lexically normal. So a folder given through a link is the folder the link leads to. Nothing
// when the path lies outside the anchor or a link leads out of it. The anchor's own links are
// the caller's to trust. Never throws.
std::optional<std::filesystem::path> FollowLinksBelow(const std::filesystem::path& anchor,
                                                      const std::filesystem::path& path);

// Two kinds of path rules, kept apart:
//
// - The rules that tell which folder a path names (the same folder, the folder that holds a
//   service's program or a port's listener, the folder a lock guards, a folder protected
//   from removal) compare paths as Windows compares them: in the Windows normal form
//   (lexically normal, so separators, "." and ".." segments and a trailing separator do not
//   count, and each component without what Windows' path normalisation drops from it: every
//   trailing dot and blank of the last component, one trailing dot of the others), each
//   component equal ignoring letter case over the whole of Unicode
//   (common::text::WindowsNameKey). So "C:\A", "c:\a\" and "C:\A." are one folder and "Ä"
//   and "ä" one name. The machine's file layer resolves a Windows path the same way (each
//   component reaches the entry that exists in any case), and the installation folder of
//   every verb is resolved so once, so the paths made from it are spelled as the disk
//   spells them.
//
// - The gates that decide whether a write or a removal stays inside a root (IsStrictlyInside,
//   IsInsideOrSame) compare the root's components exactly, as the disk below them tells
//   names apart: a path is written or removed as it is spelled, and a native path that only
//   differs in case from the root (an archive's "/TMP/DEST/x" for "/tmp/dest") names another
//   folder of this disk, which a check ignoring case would let a write reach.
//
// Either is decided on lexically normalised paths, component by component, never by text
// prefix: a prefix lets "dest-evil" pass for "dest". Links are not followed.

// A component of a path as Windows compares it: without the trailing dots and blanks that
// Windows drops (all of them from the last component of a path, a single dot from any
// other; a component made only of dots and blanks is kept whole), then keyed by
// common::text::WindowsNameKey. Two components name one entry exactly when their keys are
// equal.
std::string PathComponentKey(std::string_view component, bool last);

// Whether the name of an entry inside a path (a folder a path passes through) is the given
// name as Windows compares them ("services" is "Services").
bool IsComponentNamed(std::string_view component, std::string_view name);

// The absolute, lexically normalised form of the folder, without a trailing separator.
std::filesystem::path NormalizeRoot(const std::filesystem::path& root);
// Whether NormalizeRoot gives the path back as it is: absolute, with one separator between
// names, none at the end, and no "." or ".." among them.
bool IsAbsoluteAndNormal(std::string_view path);

// True when the candidate (normalised) lies strictly below the root (normalised), i.e.
// the root's components are a leading run of the candidate's, compared exactly, and the
// candidate has at least one more. The root itself is not inside.
bool IsStrictlyInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// True when the candidate is the root itself or strictly inside it.
bool IsInsideOrSame(const std::filesystem::path& root, const std::filesystem::path& candidate);

// The same two, the components compared as Windows compares them: whether the folder a path
// names lies in the folder the root names ("C:\a\Services\x.exe" in "C:\A").
bool IsStrictlyInsideFolder(const std::filesystem::path& root,
                            const std::filesystem::path& candidate);
bool IsInsideOrSameFolder(const std::filesystem::path& root,
                          const std::filesystem::path& candidate);

// True when both name one folder: equal once normalised (NormalizeRoot) and compared as
// Windows compares paths, so a trailing separator, a "." segment and letter case do not
// count. False for an empty path or one that cannot be made absolute. Never throws.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace morvantel::common::fs
