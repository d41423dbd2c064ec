#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/serialization/install_manifest_records.h"
#include "platform/machine/machine.h"

namespace morvantel::core::uninstall {

// The rules about paths that the file step and the neighbour guard share: which instance
// and which manifest file are the ones being removed, where a path lies, what is never
// deleted, and how a folder's entries are listed and told.
//
// Every decision about where a path lies is taken on normalised absolute paths, component
// by component and exactly, as this file system tells letter case apart.

// The absolute, lexically normal path without trailing separators; nothing for a blank
// path or one that cannot be made absolute.
std::optional<std::filesystem::path> NormalizeRootPath(std::string_view path);

// Whether both paths normalise, and to the same path, compared exactly: these two decide
// what a removal may take, which reaches a path as it is spelled on this machine's disk.
bool SamePath(std::string_view a, std::string_view b);

// Whether the path lies strictly below the directory.
bool IsInside(std::string_view path, std::string_view dir);

// Whether the path is the instance's manifest, its instance folder or lies inside it.
bool IsInstancePrivate(std::string_view path, std::string_view instance_dir,
                       std::string_view manifest_path);

// Whether deleting the path recursively would delete the install root or a drive root:
// a blank or unusable path, "/", a drive folder of the machine or a folder that holds the
// machine, the install root or any folder that holds it, as Windows compares folders (in
// any letter case).
bool IsProtectedPath(std::string_view path, std::string_view install_dir,
                     const platform::Machine& machine);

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

// The layout of the instance being removed in the installation folder; nothing for a blank
// folder. The instance is named as its manifest records it when that name stands for the one
// given: the uninstaller resolves that once, where it reads the manifest.
std::optional<common::instance_layout::InstanceLayout> RemovedInstanceLayout(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance);

// The instance's own manifest file: the manifest's path, or without one the file of the
// instance's name unless that file reads and records another instance. Empty when there
// is none.
std::string OwnManifestPath(const serialization::InstallManifest* manifest,
                            const common::instance_layout::InstanceLayout& layout,
                            const common::time::Clock& clock);

}  // namespace morvantel::core::uninstall
