// The plain file system where the system below is Windows: Windows' own rules for names,
// case, files in use and the path limit reach the program through the file interface.
// Where the system is not Windows these cases have nothing to show (the simulated
// machine's own rules are tested with it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/fs/file_system_errors.h"
#include "common/fs/file_system_plain.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

class PlainFileSystemOnWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "Windows' own file rules are shown only where the system is Windows";
#endif
    root_ = stdfs::temp_directory_path() /
            ("morvantel-fs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    files_.RemoveTree(root_);
    files_.CreateFolders(root_);
  }
  void TearDown() override {
    if (!root_.empty()) files_.RemoveTree(root_);
  }

  template <typename Action>
  static std::error_code ErrorOf(Action action) {
    try {
      action();
    } catch (const stdfs::filesystem_error& error) {
      return error.code();
    }
    return {};
  }

  PlainFileSystem files_;
  stdfs::path root_;
};

TEST_F(PlainFileSystemOnWindowsTest, ANameInAnotherCaseReachesTheEntryThatExists) {
  files_.WriteFile(root_ / "Web.config", "<configuration/>");
  EXPECT_EQ(files_.Status(root_ / "WEB.CONFIG").type(), stdfs::file_type::regular);
  EXPECT_TRUE(files_.SameFile(root_ / "web.config", root_ / "Web.Config"));
  EXPECT_FALSE(files_.CreateFolder(root_ / "SUB") && files_.CreateFolder(root_ / "sub"));
}

TEST_F(PlainFileSystemOnWindowsTest, ATrailingDotIsDroppedAsWindowsDropsIt) {
  files_.WriteFile(root_ / "entry.", "x");
  EXPECT_EQ(files_.Status(root_ / "entry").type(), stdfs::file_type::regular);
}

TEST_F(PlainFileSystemOnWindowsTest, AReservedCharacterIsAnInvalidName) {
  EXPECT_TRUE(IsWindowsFileError(ErrorOf([&] { files_.WriteFile(root_ / "a<b", "x"); }),
                                 WindowsFileError::kInvalidName));
}

TEST_F(PlainFileSystemOnWindowsTest, AHeldFileCanBeNeitherHeldAgainNorRemoved) {
  auto held = files_.TryHold(root_ / "run.lock");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(files_.TryHold(root_ / "run.lock"), nullptr);
  EXPECT_TRUE(IsWindowsFileError(ErrorOf([&] { files_.Remove(root_ / "run.lock"); }),
                                 WindowsFileError::kSharingViolation));
  held->RemoveAndLetGo();
  EXPECT_FALSE(files_.Exists(root_ / "run.lock"));
}

TEST_F(PlainFileSystemOnWindowsTest, ATakenNameRefusesACreateAndAMoveWithoutReplacing) {
  files_.WriteFile(root_ / "a.json", "1");
  files_.WriteFile(root_ / "b.json", "2");
  EXPECT_EQ(ErrorOf([&] { files_.Open(root_ / "a.json", OpenMode::CreateNew); }),
            std::errc::file_exists);
  EXPECT_EQ(
      ErrorOf([&] { files_.Rename(root_ / "a.json", root_ / "b.json", RenameMode::NoReplace); }),
      std::errc::file_exists);
  files_.Rename(root_ / "a.json", root_ / "b.json");
  EXPECT_EQ(files_.FileSize(root_ / "b.json"), 1u);
}

TEST_F(PlainFileSystemOnWindowsTest, AFolderReplacesAnEmptyFolderAsARenameElsewhereDoes) {
  files_.CreateFolders(root_ / "staging" / "bin");
  files_.WriteFile(root_ / "staging" / "bin" / "app.dll", "x");
  files_.CreateFolder(root_ / "live");
  files_.Rename(root_ / "staging", root_ / "live");
  EXPECT_TRUE(files_.Exists(root_ / "live" / "bin" / "app.dll"));
  EXPECT_FALSE(files_.Exists(root_ / "staging"));
}

// A name longer than a folder entry may be (255 units) is refused and nothing is made. (The
// limit of a whole path, 259 units, is the system's: Windows applies it, Wine does not.)
TEST_F(PlainFileSystemOnWindowsTest, ANameLongerThanAnEntryMayBeIsRefused) {
  const std::string name(300, 'x');
  EXPECT_TRUE(ErrorOf([&] { files_.WriteFile(root_ / name, "x"); }));
  EXPECT_EQ(files_.List(root_).size(), 0u);
}

TEST_F(PlainFileSystemOnWindowsTest, AMissingFolderIsNoSuchFolder) {
  EXPECT_EQ(ErrorOf([&] { files_.TryHold(root_ / "missing" / "run.lock"); }),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(files_.Status(root_ / "missing" / "x").type(), stdfs::file_type::not_found);
}

TEST_F(PlainFileSystemOnWindowsTest, ATreeGoesWholeAndListsAsItsFolderListsIt) {
  files_.CreateFolders(root_ / "t" / "u");
  files_.WriteFile(root_ / "t" / "u" / "f.txt", "x");
  files_.WriteFile(root_ / "t" / "g.txt", "x");
  EXPECT_EQ(files_.List(root_ / "t").size(), 2u);
  EXPECT_EQ(files_.ListFolders(root_ / "t").size(), 1u);
  EXPECT_EQ(files_.RemoveTree(root_ / "t"), 4u);
  EXPECT_FALSE(files_.Exists(root_ / "t"));
}

}  // namespace
}  // namespace morvantel::common::fs
