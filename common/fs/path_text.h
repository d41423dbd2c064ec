#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace morvantel::common::fs {

// A path and the program's UTF-8 text, both ways. The program holds every text in UTF-8; a
// narrow string given to std::filesystem::path is read in the system's narrow encoding, which
// on Windows is not UTF-8 (MinGW's library takes it byte by byte), so a name beyond ASCII made
// that way reaches Windows as other characters. Paths are made from text only here.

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

// The path that the UTF-8 text names: the same bytes where paths are narrow, their wide
// characters where paths are wide (Windows), as the standard library converts UTF-8 (text
// that is no UTF-8 fails with std::filesystem::filesystem_error there). PathUtf8 gives the
// text back as it was.
template <typename Path = std::filesystem::path>
Path PathFromUtf8(std::string_view text) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return Path(typename Path::string_type(text));
  } else {
    return Path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  }
}

}  // namespace morvantel::common::fs
