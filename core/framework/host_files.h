#pragma once

// File-tree helpers shared by the framework installer's deploy steps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_system.h"

namespace morvantel::core::framework::host_files {

// Every entry below the folder that is not a real folder, as paths relative to the folder,
// sorted by their generic spelling: files, and links of any kind (to a file, to a folder,
// or to nothing). A link is an entry of its own; it is never followed, so nothing outside
// the folder is listed through it.
std::vector<std::filesystem::path> ListFilesRecursive(const std::filesystem::path& root);

// Every entry below the folder, as paths relative to it, links never followed: the real
// folders (each before what it holds) and apart from them everything else, both sorted by
// their generic spelling.
struct FolderTree {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
};
FolderTree ListTree(const std::filesystem::path& root);

// Whether the path is a link (of any kind, a dangling one too); false when it is not there.
bool IsLink(const std::filesystem::path& path);

// Whether the path itself is a folder, not a link to one; false when nothing is there or it
// cannot be examined.
bool IsRealFolder(const std::filesystem::path& path);

// What the path leads to, a link followed: file_type::not_found when nothing is there (a
// dangling link) or it cannot be examined.
std::filesystem::file_type TypeReached(const std::filesystem::path& path);
// The same for an entry of a folder's listing, which tells its own type already.
std::filesystem::file_type TypeReached(const common::fs::FolderEntry& entry);

// Whether the path leads to an entry, a link followed: a dangling link leads nowhere.
bool ReachesEntry(const std::filesystem::path& path);
// Whether the path leads to a folder, a link to one followed.
bool ReachesFolder(const std::filesystem::path& path);

// Removes a file, a link or an empty folder when it may go; nothing happens when nothing is
// there, when a folder still holds something or when the entry is in use. For the undo and
// clean-up steps that take back only what is theirs alone.
void RemoveWhenPossible(const std::filesystem::path& path);

// Gives the file the last-write time. The file's name may differ in letter case from the
// entry it reaches (where names ignore case, a write reaches the entry that exists): the
// time then goes to that entry. Throws std::filesystem::filesystem_error.
void SetLastWriteTime(const std::filesystem::path& file, std::filesystem::file_time_type written);

// Creates the file's folder and writes the bytes over any existing file. A link in the
// file's place is replaced by the file, never written through.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// Copies the file over any existing one, with its mode, and gives the copy the source's
// last-write time, as a copy on the product's platform does: a copy says when its content
// was written, not when it was copied. A source that is a link is copied as that link (its
// target as it is written, a dangling one too); a link in the destination's place is
// replaced, never written through.
void CopyFileKeepingTime(const std::filesystem::path& source,
                         const std::filesystem::path& destination);

// Creates the folder of `relative` below the root as real folders: a link on the way is
// replaced by a real folder, so that nothing written below it lands outside the root.
void CreateRealFoldersOf(const std::filesystem::path& root, const std::filesystem::path& relative);

// Copies every entry below the source to the same relative path below the destination
// (CopyFileKeepingTime: links as links), creating real folders and replacing existing
// files; returns the written destination paths. No link is followed, in the source or in
// the destination.
std::vector<std::filesystem::path> CopyTreeOverwrite(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// The file's last-write time as UTC ticks; nothing when it cannot be read.
std::optional<std::int64_t> LastWriteUtcTicks(const std::filesystem::path& file);

// The absolute, lexically normal spelling of a path.
std::string AbsoluteText(const std::filesystem::path& path);

}  // namespace morvantel::core::framework::host_files
