#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fs/file_system_errors.h"
#include "platform/name_lookup/folder_name_cache.h"

namespace morvantel::platform {

// An entry of the disk as its device and inode tell it, whatever name reaches it.
struct FileIdentity {
  unsigned major = 0;  // the device's numbers
  unsigned minor = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A path of the machine as the disk below spells it, and what resolving it found there.
struct ResolvedPath {
  // Absolute and lexically normal; inside the machine's root every component that exists
  // spelled as the entry that exists, the rest as given. A path off the machine stays as it
  // was given.
  std::filesystem::path path;
  // The entry's own status (a link not followed) as resolving found it: not_found when
  // nothing is there; nothing when it was not examined (off the machine) or could not be.
  std::optional<std::filesystem::file_status> status;
  bool on_machine = false;
  // The entry found (a link itself, not what it leads to).
  std::optional<FileIdentity> identity;
  // The error Windows gives every operation on a path it cannot read as a name of its disk
  // (WindowsReading); the disk is not looked at then.
  std::optional<common::fs::WindowsFileError> refused;

  bool Exists() const { return status && status->type() != std::filesystem::file_type::not_found; }
  bool IsFolder() const {
    return status && status->type() == std::filesystem::file_type::directory;
  }
};

// The entry's own status (a link not followed): not_found when it is not there, nothing when
// it cannot be examined.
std::optional<std::filesystem::file_status> OwnStatus(const std::filesystem::path& path);
// The path and what stands there: its own status and identity, a link not followed.
ResolvedPath Examined(std::filesystem::path path);

// The path made absolute and lexically normal, without a trailing separator.
std::filesystem::path AbsoluteNormal(const std::filesystem::path& path);

// A path of the machine as Windows reads it before it looks at its disk, and whether it can.
struct WindowsReading {
  // Absolute and lexically normal; on a drive of the machine each name as Windows reads it
  // (its trailing dots and blanks dropped), a path written with the long-path prefix
  // ("\\?\C:\...") as the path of the drive's folder. A path off the machine stays as given.
  std::filesystem::path path;
  bool on_machine = false;
  // Why Windows would fail any operation on it: a name it allows on no disk, or a path past
  // its limit.
  std::optional<common::fs::WindowsFileError> refused;
};

// Where a path of the machine becomes a path of the disk: the one place that knows how
// Windows reads a name, so each rule of it is kept once for every operation. Names compare
// ignoring letter case as NTFS compares them: a path reaches the entry that exists in any
// case, each component looked up in its folder as Wine resolves a Windows path on a Unix
// disk.
//
// A path that exists as it is given is taken at once (one look at the disk): every
// component of it then exists in that spelling, which is the entry Windows reaches. Only a
// path that does not is resolved component by component, from the nearest folder up that
// exists as given, each missing name looked for in another spelling among its folder's
// names (remembered per folder, FolderNameCache). So an operation on a path that exists
// costs one look, and making a new entry in a folder that exists two, whatever the depth.
//
// Before that first look, the path is read as Windows reads it (Read), so that every
// operation meets the rules of a name and none pays for them twice. On a drive of the
// machine (a path below one of its drive folders, "C"):
// - each name loses its trailing dots and blanks: "app.log." and "Scripts " reach "app.log"
//   and "Scripts", which may be files already there;
// - a name that is a device (CON, nul.txt, COM1 ...), that holds a ':' (a stream; this disk
//   keeps none), one of < > " | ? *, a control character, or that is nothing once trimmed,
//   fails with ERROR_INVALID_NAME;
// - a path whose Windows form ("C:\Morvantel\...") is longer than kMaxWindowsPathLength
//   fails with ERROR_PATH_NOT_FOUND, as Windows fails such a path without the long-path
//   prefix. Written with the prefix ("\\?\C:\Morvantel\..."), a path has no limit and
//   its names are taken as they stand (a trailing dot kept, a device name a file's), as
//   Windows hands such a path to the disk unread; only the characters no disk of Windows
//   takes fail.
// The machine's own folders beside its drives (its settings, the tools' state) are no
// Windows paths and keep the disk's rules.
//
// Safe to use from several threads.
class MachinePaths {
 public:
  // `root`: the machine's folder (made absolute and lexically normal). Nothing outside it is
  // resolved.
  explicit MachinePaths(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  // The path as Windows reads it; the disk is not looked at.
  WindowsReading Read(const std::filesystem::path& path) const;
  ResolvedPath Resolve(const std::filesystem::path& path) const;
  bool OnMachine(const std::filesystem::path& absolute) const;
  bool OnMachine(std::string_view absolute) const;

  // This process has just made the (resolved) entry: its name is known from now on without
  // listing its folder again.
  void NoteMade(const std::filesystem::path& resolved) const;
  // This process has just removed or moved away the (resolved) entry, with what lay below.
  void NoteGone(const std::filesystem::path& resolved) const;

  // Shared with what outlives an operation (a held file notes its own removal).
  const std::shared_ptr<FolderNameCache>& names() const { return names_; }

 private:
  // A folder of the path being resolved, as far as it was found.
  struct Folder {
    std::string path;
    // Its change time when it is a folder that exists; nothing when it is not.
    std::optional<timespec> changed;
    // Whether a component of it was found in another spelling than the one given.
    bool respelled = false;
  };
  // Of the texts of absolute, lexically normal paths.
  Folder ResolveFolder(std::string_view absolute) const;
  WindowsReading ReadOnDrive(std::filesystem::path absolute) const;
  WindowsReading ReadLongPath(std::string_view windows_path) const;
  ResolvedPath ResolveMissing(std::string_view absolute) const;

  std::filesystem::path root_;
  std::shared_ptr<FolderNameCache> names_ = std::make_shared<FolderNameCache>();
};

}  // namespace morvantel::platform
