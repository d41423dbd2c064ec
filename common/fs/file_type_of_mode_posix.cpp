/*
 * Sorts a POSIX mode by its type bits alone, so permission bits never change the answer.
 */
#include "common/fs/file_type_of_mode.h"

#include <sys/stat.h>

namespace morvantel::common::fs {

std::filesystem::file_type FileTypeOfMode(unsigned mode) {
  if (S_ISREG(mode)) return std::filesystem::file_type::regular;
  if (S_ISDIR(mode)) return std::filesystem::file_type::directory;
  // Reached only with a mode from lstat or its like, since stat follows the link.
  if (S_ISLNK(mode)) return std::filesystem::file_type::symlink;
  if (S_ISCHR(mode)) return std::filesystem::file_type::character;
  if (S_ISBLK(mode)) return std::filesystem::file_type::block;
  if (S_ISFIFO(mode)) return std::filesystem::file_type::fifo;
  if (S_ISSOCK(mode)) return std::filesystem::file_type::socket;
  // No type matched; a missing entry is never reported as not_found here.
  return std::filesystem::file_type::unknown;
}

}  // namespace morvantel::common::fs
