#include "common/fs/move_without_replacing.h"

#include "common/fs/file_system.h"
#include "common/fs/folder_sync.h"

namespace morvantel::common::fs {

void MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  Files().Rename(from, to, RenameMode::NoReplace);
  SyncFolderOf(to);
}

}  // namespace morvantel::common::fs
