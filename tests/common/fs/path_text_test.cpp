// Paths made from the program's UTF-8 text and their text read back: a name beyond ASCII
// reaches the file system as the characters it spells and comes back the same, in both
// builds (on Windows a narrow string given to a path is not read as UTF-8).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> kNames = {
    "M\xC3\xBCller",                          // Müller
    "\xE6\x97\xA5\xE6\x9C\xAC",               // 日本
    "Stra\xC3\x9F" "e \xC3\x84x.txt",         // Straße Äx.txt
    "\xF0\x9F\x93\xA6 box",                   // a character beyond the BMP: a surrogate pair
    "plain-ascii.json",
};

TEST(PathTextTest, ATextMadeIntoAPathIsReadBackAsItWas) {
  for (const std::string& name : kNames) {
    const stdfs::path path = PathFromUtf8(name);
    EXPECT_EQ(PathUtf8(path), name);
    EXPECT_EQ(PathUtf8(path.filename()), name);
    EXPECT_TRUE(PathUtf8(stdfs::path("folder") / path).ends_with(name)) << name;
  }
}

TEST(PathTextTest, ALetterBeyondAsciiIsOneCharacterOfThePath) {
  // "Ä" is one character of the system's path, never the two bytes of its UTF-8.
  EXPECT_EQ(PathFromUtf8("\xC3\x84").native().size(),
            sizeof(stdfs::path::value_type) == 1 ? 2u : 1u);
  EXPECT_EQ(PathFromUtf8("").native().size(), 0u);
}

class PathTextOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("morvantel-path-text-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    Files().RemoveTree(root_);
    Files().CreateFolders(root_);
  }
  void TearDown() override { Files().RemoveTree(root_); }

  stdfs::path root_;
};

TEST_F(PathTextOnDiskTest, ANameBeyondAsciiGoesThroughTheFileSystemAndComesBackTheSame) {
  for (const std::string& name : kNames) {
    const stdfs::path folder = root_ / PathFromUtf8(name);
    ASSERT_TRUE(Files().CreateFolder(folder)) << name;
    Files().WriteFile(folder / PathFromUtf8(name), name);
  }
  std::vector<std::string> listed;
  for (const FolderEntry& entry : Files().List(root_)) {
    const std::string name = PathUtf8(entry.path.filename());
    listed.push_back(name);
    const std::vector<FolderEntry> inside = Files().List(entry.path);
    ASSERT_EQ(inside.size(), 1u) << name;
    EXPECT_EQ(PathUtf8(inside[0].path.filename()), name);
    EXPECT_EQ(TryReadWholeFile(entry.path / PathFromUtf8(name)), name);
  }
  std::vector<std::string> expected = kNames;
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace morvantel::common::fs
