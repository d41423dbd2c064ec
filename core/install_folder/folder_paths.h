#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvantel::core::install_folder {

// The rules about paths that every verb's folder checks share: how a folder given from
// outside is made one normal path, where a path lies, and how a folder's entries are listed
// and told.
//
// Every decision about where a path lies is taken on normalised absolute paths, component
// by component and exactly, as this file system tells letter case apart.

// The absolute, lexically normal path without trailing separators; nothing for a blank
// path or one that cannot be made absolute. Applied once, where a folder or a path comes
// in as text (a manifest's paths, a folder given to the uninstaller as text; the operator's
// folder is normal as core::input::InstallFolder::Parse made it): what is
// built on a normal folder, or listed in one, is normal as it is.
std::optional<std::filesystem::path> NormalizeRootPath(std::string_view path);

// Whether both paths normalise, and to the same path, compared exactly: these two decide
// what a removal may take, which reaches a path as it is spelled on this machine's disk.
bool SamePath(std::string_view a, std::string_view b);

// Whether the path lies strictly below the directory.
bool IsInside(std::string_view path, std::string_view dir);

// A status that could not be read for another reason than the path being absent: a scan
// cannot tell what is there.
bool IsUnreadable(const std::error_code& error);

// The name of an entry a listing gave, as it lies in the entry's path (its folder's path and
// the name), taken without building a path of it: in the path's own characters.
using NativeNameView = std::basic_string_view<std::filesystem::path::value_type>;
NativeNameView EntryName(const std::filesystem::path& entry);

// The entries of a directory in name order, so that reports and discovery do not depend
// on the file system's own order. error is set when the listing failed part way; the
// entries read until then are returned.
std::vector<std::filesystem::directory_entry> EntriesInNameOrder(const std::filesystem::path& dir,
                                                                 std::error_code& error);

// The entries of a directory, N of them: the first six names in name order, joined by
// ", ", then ", ..." when there are more; N = -1 and "<unreadable>" when it cannot be
// listed.
std::string DescribeEntries(const std::filesystem::path& dir, int& count);

// The first six of the texts joined by ", ", then ", ..." when there are more: how a report
// names a list it does not give whole.
std::string DescribeFirstNames(const std::vector<std::string>& names);

}  // namespace morvantel::core::install_folder
