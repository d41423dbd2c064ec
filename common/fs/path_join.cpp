#include "common/fs/path_join.h"

#include <filesystem>

namespace morvantel::common::fs {

std::string JoinPath(std::string_view root, std::initializer_list<std::string_view> segments) {
  std::filesystem::path path{std::string(root)};
  for (std::string_view segment : segments) path /= std::filesystem::path(std::string(segment));
  return path.string();
}

}  // namespace morvantel::common::fs
