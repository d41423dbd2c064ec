#include "common/fs/folder_sync.h"

#include <exception>
#include <memory>

#include "common/fs/file_system.h"

namespace morvantel::common::fs {

void SyncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  try {
    const std::unique_ptr<OpenedFile> handle = Files().Open(folder, OpenMode::Read);
    handle->Sync();
  } catch (const std::exception&) {
    // A folder that cannot be opened or flushed: the file is in place all the same.
  }
}

}  // namespace morvantel::common::fs
