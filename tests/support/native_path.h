#pragma once

// Paths spelt as this build's product spells them, for comparing with its paths by their
// text: the product joins names with the native separator ('\' on Windows), while
// `folder / "a/b.txt"` keeps the '/' it was given.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace morvantel::testing {

// The path with every separator the native one (no change on Linux).
inline std::filesystem::path NativePath(std::filesystem::path path) {
  path.make_preferred();
  return path;
}

// The text of NativePath(path).
inline std::string NativeText(const std::filesystem::path& path) {
  return NativePath(path).string();
}

// The path's text with a native separator after it, for "lies below this folder" checks by
// text ("/srv/x/" on Linux, "C:\srv\x\" on Windows).
inline std::string NativeTextWithSeparator(const std::filesystem::path& path) {
  return NativeText(path / "");
}

// An absolute path of this machine from its generic text below the root of the drive the
// process runs on: AbsolutePath("srv/pkg") is "/srv/pkg" on Linux and "Z:\srv\pkg" on a
// Windows process whose current drive is Z:. What Linux spells "/srv/pkg", Windows makes
// absolute on the current drive.
inline std::filesystem::path AbsolutePath(std::string_view below_root) {
  return NativePath(std::filesystem::current_path().root_path() / below_root);
}

}  // namespace morvantel::testing
