#include "common/fs/move_without_replacing.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/fs/folder_sync.h"

namespace morvantel::common::fs {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& from, const std::filesystem::path& to,
                       int error) {
  throw std::filesystem::filesystem_error("cannot move without replacing", from, to,
                                          std::error_code(error, std::system_category()));
}

// A hard link fails when the name exists, so link-then-unlink is the same no-replace
// move on file systems whose rename knows no such flag.
void MoveByLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) Fail(from, to, errno);
  if (::unlink(from.c_str()) != 0) Fail(from, to, errno);
}

}  // namespace

void MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) Fail(from, to, error);
    MoveByLink(from, to);
  }
  SyncFolderOf(to);
}

}  // namespace morvantel::common::fs
