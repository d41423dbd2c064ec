#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/file_system_plain.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/machine_files/busy_files.h"
#include "platform/machine_files/drive_capacity.h"
#include "platform/machine_files/file_system_for_process.h"
#include "platform/machine_files/machine_paths.h"

namespace morvantel::platform {

// The file system of the simulated machine: the disk below is Linux's, and this keeps the
// rules of Windows that the program's correctness depends on for every path inside the
// machine's root (paths elsewhere pass through as they are):
// - names compare ignoring case as NTFS compares them: each path is resolved against the
//   disk once per operation (MachinePaths), so a path in any case reaches the entry that
//   exists, and making a name that exists in another case reaches that entry; what
//   resolving found (whether the entry is there, and what it is) serves the operation's
//   rules, which look at the disk again only for what they need besides;
// - a path on a drive is read as Windows reads it (MachinePaths): a name's trailing dots and
//   blanks are dropped, so "app.log." reaches "app.log"; a device name, a stream name (':'),
//   one of < > " | ? * or a control character fails every operation with ERROR_INVALID_NAME,
//   and a path longer than Windows reads without the long-path prefix with
//   ERROR_PATH_NOT_FOUND, unless it is written with the prefix ("\\?\C:\...");
// - the program of a running process cannot be removed or overwritten (it may be renamed),
//   a file held (TryHold, here an exclusive flock) cannot be removed or renamed, a file that
//   another process of this Linux machine has open (whatever the program; its descriptors in
//   /proc) cannot be removed, and no folder above any of them can be renamed, moved or
//   removed: the operation fails with the sharing violation, naming the file that holds a
//   folder, and changes nothing. Windows would refuse the rename of a file open without
//   shared delete too; here the open files are read only for a removal and a folder's rename
//   or removal, since a rename of one file (thousands of them in an install) would read
//   every descriptor of every process;
// - a drive with a capacity in machine.json ("drives", drive_capacity.h) takes no write that
//   would make its files exceed it: the write fails with the disk-full error and what the
//   file held stays.
class MachineFileSystem : public common::fs::FileSystem {
 public:
  // The machine in `root` whose drives have the given capacities, whatever its settings say.
  MachineFileSystem(const std::filesystem::path& root, DriveCapacities capacities);
  // The machine, with the capacities its machine.json says at the moment of each write.
  explicit MachineFileSystem(const Machine& machine);

  std::filesystem::file_status Status(const std::filesystem::path& path) override;
  std::vector<common::fs::FolderEntry> List(const std::filesystem::path& folder) override;
  std::vector<common::fs::FolderEntry> ListFolders(const std::filesystem::path& folder) override;
  std::uintmax_t FileSize(const std::filesystem::path& file) override;
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
  std::optional<std::uintmax_t> SpaceAvailable(const std::filesystem::path& path) override;

  std::unique_ptr<common::fs::OpenedFile> Open(
      const std::filesystem::path& file, common::fs::OpenMode mode,
      common::fs::FilePermissions permissions = common::fs::FilePermissions::Default) override;
  // A hold refused to a running program, as opening it for writing is; its content kept within
  // what the drive had left when it was taken.
  std::unique_ptr<common::fs::HeldFile> TryHold(const std::filesystem::path& file) override;
  void WriteFile(
      const std::filesystem::path& file, std::string_view content,
      common::fs::FilePermissions permissions = common::fs::FilePermissions::Default) override;

  bool CreateFolder(const std::filesystem::path& folder) override;
  bool CreateFolders(const std::filesystem::path& folder) override;
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to,
              common::fs::RenameMode mode = common::fs::RenameMode::Replace) override;
  void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                common::fs::CopyMode mode = common::fs::CopyMode::Overwrite) override;
  void CreateLink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  bool Remove(const std::filesystem::path& path) override;
  std::uintmax_t RemoveTree(const std::filesystem::path& path) override;

 private:
  MachineFileSystem(const std::filesystem::path& root, std::function<DriveCapacities()> capacities);

  // What an operation does to an entry, which decides what of it may be busy.
  enum class Use { kRemove, kRename, kOverwrite };

  // The path resolved for an operation that `what` names; a path Windows would not read as
  // a name of its disk fails with the error it gives.
  ResolvedPath Resolve(const std::filesystem::path& path, std::string_view what) const;
  struct BusyCheck {
    const ResolvedPath& entry;  // one that exists
    Use use;
  };
  // The sharing violation when the use of the (resolved) entry meets a busy file: a program
  // that runs is not removed or overwritten, a locked file is not removed or renamed, a file
  // open in another process is not removed, and a folder above any of them is neither; nor
  // is a folder that a process has as its current folder, or one above it. The
  // busy files are read once for all the checks, and only the kinds they ask about.
  void RefuseIfBusy(const std::string& what, const ResolvedPath& entry, Use use) const;
  void RefuseIfAnyBusy(const std::string& what, const std::vector<BusyCheck>& checks) const;
  // The running program the use meets (the entry's path for itself, a path below it for a
  // folder's), when it meets one.
  std::optional<std::filesystem::path> RunningProgramMet(const BusyFiles& busy,
                                                         const BusyCheck& check) const;
  // The current folder of a process that the (resolved) folder is or holds, named below the
  // folder's path, when there is one.
  std::optional<std::filesystem::path> CurrentFolderMet(const BusyFiles& busy,
                                                        const ResolvedPath& entry) const;
  // The sharing violation when a process stands in the (empty) folder about to be removed;
  // only the current folders are read.
  void RefuseIfCurrentFolder(const std::string& what, const ResolvedPath& folder) const;
  // The capacity of the drive that holds the (resolved) path, when it has one.
  std::optional<std::uintmax_t> CapacityOf(const ResolvedPath& resolved) const;
  std::filesystem::path DriveFolderOf(const std::filesystem::path& resolved) const;
  // The disk-full error when `adding` bytes more (after the bytes of the file replaced go)
  // would exceed the capacity of the drive holding the path; nothing is measured on a drive
  // without one.
  void RefuseIfFull(const std::string& what, const ResolvedPath& resolved,
                    const std::function<std::uintmax_t()>& adding, bool replaces) const;

  MachinePaths paths_;    // the root, absolute and lexically normal, and its names
  BusyScope busy_scope_;  // the root as the processes' links name it, and its device
  std::function<DriveCapacities()> capacities_;
  common::fs::PlainFileSystem plain_;
};

}  // namespace morvantel::platform
