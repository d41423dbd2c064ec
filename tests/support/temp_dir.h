#pragma once

#include <filesystem>
#include <string_view>

namespace morvantel::testing {

// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes away, read-only folders that a test leaves behind included.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "morvantel-test");
  ~TempDir();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Lets the folder stand wherever a folder path is taken.
  operator const std::filesystem::path&() const { return path_; }
  // path() / relative.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  void Remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace morvantel::testing
