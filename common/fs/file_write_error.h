#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace morvantel::common::fs {

// A write of the program's own writers that failed: the file system's error for the file,
// and how many bytes the write was putting there. The size is what tells an input/output
// error of a disk that ran out of room from one of a disk that has room (see
// NameFullDisk in disk_space.h); callers catch it as the std::filesystem::filesystem_error
// it is.
class FileWriteError : public std::filesystem::filesystem_error {
 public:
  FileWriteError(const std::string& what, const std::filesystem::path& file, std::error_code error,
                 std::uintmax_t bytes)
      : std::filesystem::filesystem_error(what, file, error), bytes_(bytes) {}

  // The size of the whole write (the file's content), not what was left of it.
  std::uintmax_t bytes() const { return bytes_; }

 private:
  std::uintmax_t bytes_;
};

}  // namespace morvantel::common::fs
