#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvantel::testing {

// A real small file system for tests of a disk that runs out of room: a tmpfs of the given
// size mounted on a folder (made when missing), unmounted again when the object goes.
// Mounting needs the right to mount (the test suite runs as root); without it, or where
// tmpfs is missing, mounted() is false and skip_reason() says why, for GTEST_SKIP.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, std::uintmax_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& path() const { return folder_; }

  // Takes every byte the disk has left with one file of its own at its root, so that the
  // next write of anyone fails for want of space; Free gives the room back.
  void Fill();
  void Free();
  // What the file system says is left for an ordinary writer.
  std::uintmax_t Available() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path filler_;
  bool mounted_ = false;
  std::string skip_reason_;
};

}  // namespace morvantel::testing

// Skips the test, saying why, when the disk could not be mounted.
#define MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << (disk).skip_reason()
