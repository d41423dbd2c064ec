#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

namespace morvantel::common::fs {

// The path's text in UTF-8, as the program's texts hold it: the path's own string where
// paths are narrow (no copy), its conversion where they are wide (Windows).
template <typename Path = std::filesystem::path>
decltype(auto) PathUtf8(const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return (path.native());
  } else {
    return path.string();
  }
}

}  // namespace morvantel::common::fs
