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
// - the program of a running process cannot be removed or overwritten (it may be renamed),
//   a file held (TryHold, here an exclusive flock) cannot be removed or renamed, and no folder
//   above either can be renamed or removed: the operation fails with the sharing violation and
//   changes nothing;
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

  ResolvedPath Resolve(const std::filesystem::path& path) const { return paths_.Resolve(path); }
  struct BusyCheck {
    const ResolvedPath& entry;  // one that exists
    Use use;
  };
  // The sharing violation when the use of the (resolved) entry meets a busy file: a program
  // that runs is not removed or overwritten, a locked file is not removed or renamed, and a
  // folder above either is neither. The busy files are read once for all the checks.
  void RefuseIfBusy(const std::string& what, const ResolvedPath& entry, Use use) const;
  void RefuseIfAnyBusy(const std::string& what, const std::vector<BusyCheck>& checks) const;
  bool MeetsARunningProgram(const BusyFiles& busy, const BusyCheck& check) const;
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

// The file system for this process: the simulated machine's when the environment names one,
// the plain one otherwise (a run that needs a machine reports the missing one itself). The
// program installs it with common::fs::InstallFiles at start-up.
std::unique_ptr<common::fs::FileSystem> FileSystemForProcess(const EnvironmentLookup& environment);

}  // namespace morvantel::platform
