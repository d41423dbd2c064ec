#include "common/fs/whole_file.h"

#include <memory>

#include "common/fs/file_system.h"

namespace morvantel::common::fs {

std::string ReadWholeFile(const std::filesystem::path& file) {
  const std::unique_ptr<OpenedFile> handle = Files().Open(file, OpenMode::Read);
  std::string content;
  char buffer[64 * 1024];
  while (const std::size_t n = handle->Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

std::optional<std::string> TryReadWholeFile(const std::filesystem::path& file) {
  try {
    return ReadWholeFile(file);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::common::fs
