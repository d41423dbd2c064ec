#include "common/fs/whole_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace morvantel::common::fs {
namespace {

TEST(WholeFileTest, ReadsEveryByteIncludingNulAndCrLf) {
  morvantel::testing::TempDir dir;
  const std::string content("line\r\n\0tail", 11);
  std::ofstream(dir.path() / "f.bin", std::ios::binary) << content;
  EXPECT_EQ(ReadWholeFile(dir.path() / "f.bin"), content);
  EXPECT_EQ(TryReadWholeFile(dir.path() / "f.bin"), content);
}

TEST(WholeFileTest, AMissingFileThrowsNamingItOrGivesNoValue) {
  morvantel::testing::TempDir dir;
  const auto missing = dir.path() / "missing.json";
  try {
    ReadWholeFile(missing);
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.path1(), missing);
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_EQ(TryReadWholeFile(missing), std::nullopt);
}

TEST(WholeFileTest, AFolderCannotBeReadAsAFile) {
  morvantel::testing::TempDir dir;
  EXPECT_THROW(ReadWholeFile(dir.path()), std::filesystem::filesystem_error);
  EXPECT_EQ(TryReadWholeFile(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace morvantel::common::fs
