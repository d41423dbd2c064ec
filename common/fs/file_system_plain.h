#pragma once

#include "common/fs/file_system.h"

namespace morvantel::common::fs {

// The file system as the system below keeps it, with no rule of its own: what a build for
// Windows uses, where the system is Windows, and the default of every process.
class PlainFileSystem : public FileSystem {
 public:
  std::filesystem::file_status Status(const std::filesystem::path& path) override;
  std::vector<FolderEntry> List(const std::filesystem::path& folder) override;
  std::vector<FolderEntry> ListFolders(const std::filesystem::path& folder) override;
  std::uintmax_t FileSize(const std::filesystem::path& file) override;
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
  std::optional<std::uintmax_t> SpaceAvailable(const std::filesystem::path& path) override;

  std::unique_ptr<OpenedFile> Open(const std::filesystem::path& file, OpenMode mode,
                                   FilePermissions permissions = FilePermissions::Default) override;
  // An exclusive flock on the open file: the kernel drops it when the process ends, and the
  // machine's file system (platform/machine_files) reads it to refuse removing the file.
  std::unique_ptr<HeldFile> TryHold(const std::filesystem::path& file) override;
  void WriteFile(const std::filesystem::path& file, std::string_view content,
                 FilePermissions permissions = FilePermissions::Default) override;

  bool CreateFolder(const std::filesystem::path& folder) override;
  bool CreateFolders(const std::filesystem::path& folder) override;
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to,
              RenameMode mode = RenameMode::Replace) override;
  void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                CopyMode mode = CopyMode::Overwrite) override;
  void CreateLink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  bool Remove(const std::filesystem::path& path) override;
  std::uintmax_t RemoveTree(const std::filesystem::path& path) override;
};

}  // namespace morvantel::common::fs
