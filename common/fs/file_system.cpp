/*
 * Holds the process-wide choice of file system and the lookups that are built on the virtual
 * methods. Files() reads an atomic pointer, where null stands for the default, and InstallFiles
 * swaps that pointer.
 */
#include "common/fs/file_system.h"

#include <atomic>

#include "common/fs/file_system_plain.h"

namespace morvantel::common::fs {

namespace {

FileSystem& DefaultFiles() {
  static PlainFileSystem files;
  return files;
}

std::atomic<FileSystem*>& InstalledFiles() {
  static std::atomic<FileSystem*> installed{nullptr};
  return installed;
}

}  // namespace

bool FileSystem::Exists(const std::filesystem::path& path) {
  try {
    return Status(path).type() != std::filesystem::file_type::not_found;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

std::vector<FolderEntry> FileSystem::ListFolders(const std::filesystem::path& folder) {
  std::vector<FolderEntry> folders = List(folder);
  std::erase_if(folders, [](const FolderEntry& entry) {
    return entry.status.type() != std::filesystem::file_type::directory;
  });
  return folders;
}

// Only a filesystem_error becomes "no size", so an implementation has to report its failures as
// that type.
std::optional<std::uintmax_t> FileSystem::TryFileSize(const std::filesystem::path& file) {
  try {
    return FileSize(file);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

FileSystem& Files() {
  FileSystem* installed = InstalledFiles().load(std::memory_order_acquire);
  return installed != nullptr ? *installed : DefaultFiles();
}

// The pointer owns what was installed, and the exchange hands the old object to the caller.
// References got earlier from Files() die with it. Passing null brings the default back.
std::unique_ptr<FileSystem> InstallFiles(std::unique_ptr<FileSystem> files) {
  return std::unique_ptr<FileSystem>(
      InstalledFiles().exchange(files.release(), std::memory_order_acq_rel));
}

}  // namespace morvantel::common::fs
