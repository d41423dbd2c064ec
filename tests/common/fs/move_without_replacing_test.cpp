#include "common/fs/move_without_replacing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

TEST(MoveWithoutReplacingTest, MovesTheFileIntoAFreeName) {
  TempDir dir("morvantel-move");
  WriteFile(dir / "new.tmp", "content");
  MoveWithoutReplacing(dir / "new.tmp", dir / "target");
  EXPECT_EQ(ReadText(dir / "target"), "content");
  EXPECT_FALSE(stdfs::exists(dir / "new.tmp"));
}

TEST(MoveWithoutReplacingTest, NeverReplacesWhatStandsAtTheTarget) {
  TempDir dir("morvantel-move");
  WriteFile(dir / "file", "old");
  stdfs::create_directory(dir / "folder");
  stdfs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* target : {"file", "folder", "dangling"}) {
    WriteFile(dir / "new.tmp", "new");
    try {
      MoveWithoutReplacing(dir / "new.tmp", dir / target);
      ADD_FAILURE() << target << " was replaced";
    } catch (const stdfs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::file_exists) << target;
    }
    EXPECT_EQ(ReadText(dir / "new.tmp"), "new") << target;
  }
  EXPECT_EQ(ReadText(dir / "file"), "old");
  EXPECT_TRUE(stdfs::is_empty(dir / "folder"));
  EXPECT_FALSE(stdfs::exists(dir / "nowhere"));
}

TEST(MoveWithoutReplacingTest, MissingSourceNamesTheError) {
  TempDir dir("morvantel-move");
  try {
    MoveWithoutReplacing(dir / "absent", dir / "target");
    ADD_FAILURE() << "moved a missing file";
  } catch (const stdfs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), dir / "absent");
  }
}

}  // namespace
}  // namespace morvantel::common::fs
