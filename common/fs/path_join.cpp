#include "common/fs/path_join.h"

#include <filesystem>

#include "common/fs/path_text.h"

namespace morvantel::common::fs {

std::string JoinPath(std::string_view root, std::initializer_list<std::string_view> segments) {
  std::filesystem::path path = PathFromUtf8(root);
  for (std::string_view segment : segments) path /= PathFromUtf8(segment);
  return PathUtf8(path);
}

}  // namespace morvantel::common::fs
