#include "common/fs/disk_space.h"

#include <sys/statvfs.h>

#include <system_error>

namespace morvantel::common::fs {

std::optional<std::uintmax_t> AvailableSpace(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  std::error_code error;
  while (!at.empty() && !std::filesystem::exists(at, error)) {
    if (at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
  struct statvfs stats {};
  if (at.empty() || ::statvfs(at.c_str(), &stats) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(stats.f_bavail) * stats.f_frsize;
}

std::optional<std::filesystem::path> FirstFolderOnAFullDisk(
    const std::vector<std::filesystem::path>& folders, const FreeSpaceProbe& probe) {
  if (!probe) return std::nullopt;
  for (const std::filesystem::path& folder : folders) {
    const std::optional<std::uintmax_t> available = probe(folder);
    if (available && *available < kFullDiskSlack) return folder;
  }
  return std::nullopt;
}

}  // namespace morvantel::common::fs
