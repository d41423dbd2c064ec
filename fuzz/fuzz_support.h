#pragma once

// What the fuzz targets share: a failed oracle that stops the run with its reason, a
// splitter that cuts one input into the several texts a reader takes, and a scratch
// folder for the readers that only take files.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvantel::fuzz {

// Stops the run (libFuzzer keeps the input) when an oracle does not hold.
inline void Require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz oracle failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at every occurrence of the separator into at most `count` pieces; the
// last piece keeps the rest, separators included. Missing pieces are empty.
inline std::vector<std::string_view> SplitInput(std::string_view text, std::string_view separator,
                                                std::size_t count) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < count) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  pieces.resize(count);
  return pieces;
}

// The input cut at every occurrence of the separator.
inline std::vector<std::string_view> SplitAll(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// One folder per fuzzing process, in memory where the machine has /dev/shm, emptied for
// each input by the target and removed when the process ends.
class ScratchFolder {
 public:
  static const std::filesystem::path& Root() {
    static const ScratchFolder folder;
    return folder.path_;
  }

  // Removes everything in the folder.
  static void Clear() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Root(), ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  ScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    path_ = base / ("morvantel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }

  std::filesystem::path path_;
};

}  // namespace morvantel::fuzz
