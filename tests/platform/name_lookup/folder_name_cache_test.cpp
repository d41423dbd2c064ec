#include "platform/name_lookup/folder_name_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/platform_test_support.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class FolderNameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteText(dir_.path() / "Web" / "Web.config", "x"); }
  fs::path Web() const { return dir_.path() / "Web"; }

  TempDir dir_;
  FolderNameCache cache_;
};

TEST_F(FolderNameCacheTest, ANameInAnotherCaseReachesTheEntryThatExists) {
  EXPECT_EQ(cache_.ResolveExistingCase(dir_.path(), "WEB/web.CONFIG"),
            dir_.path() / "Web" / "Web.config");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "nothing"), std::nullopt);
}

// Another process's changes show in the folder's change time.
TEST_F(FolderNameCacheTest, WhatAnotherProcessMakesOrRemovesIsSeen) {
  ASSERT_EQ(cache_.ExistingEntryNamed(Web(), "APPSETTINGS.json"), std::nullopt);
  testing::WriteText(Web() / "appsettings.json", "{}");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "APPSETTINGS.json"), "appsettings.json");
  fs::remove(Web() / "Web.config");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "web.CONFIG"), std::nullopt);
}

TEST_F(FolderNameCacheTest, WhatThisProcessNotesMadeIsKnown) {
  ASSERT_EQ(cache_.ExistingEntryNamed(Web(), "NEW.dll"), std::nullopt);
  testing::WriteText(Web() / "New.dll", "x");
  cache_.NoteMade(Web(), "New.dll");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "NEW.dll"), "New.dll");
}

// A note of this process's own change is taken without a look at the disk; what another
// process changes after it still shows in the folder's change time.
TEST_F(FolderNameCacheTest, AChangeOfAnotherProcessAfterThisProcessNotedItsOwnIsSeen) {
  ASSERT_EQ(cache_.ExistingEntryNamed(Web(), "NEW.dll"), std::nullopt);
  testing::WriteText(Web() / "New.dll", "x");
  cache_.NoteMade(Web(), "New.dll");
  // Later than the note, whatever the granularity of the disk's change times.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  testing::WriteText(Web() / "Other.TXT", "y");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "other.txt"), "Other.TXT");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "NEW.DLL"), "New.dll");
}

// A name that changed only its letter case in its folder is reached in its new spelling, and
// a folder made again where a removed one stood is listed anew.
TEST_F(FolderNameCacheTest, WhatThisProcessNotesGoneIsForgottenWithWhatLayBelowIt) {
  ASSERT_EQ(cache_.ExistingEntryNamed(Web(), "WEB.CONFIG"), "Web.config");
  fs::rename(Web() / "Web.config", Web() / "web.config");
  cache_.NoteGone(Web(), "Web.config");
  cache_.NoteMade(Web(), "web.config");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "WEB.CONFIG"), "web.config");

  fs::remove_all(Web());
  cache_.NoteGone(dir_.path(), "Web");
  testing::WriteText(Web() / "Other.txt", "x");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "web.config"), std::nullopt);
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "OTHER.TXT"), "Other.txt");
}

TEST_F(FolderNameCacheTest, OfTwoSpellingsTheDiskTellsApartTheFirstInByteOrderIsTaken) {
  testing::WriteText(Web() / "web.CONFIG", "y");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "WEB.CONFIG"), "Web.config");
  fs::remove(Web() / "Web.config");
  cache_.NoteGone(Web(), "Web.config");
  EXPECT_EQ(cache_.ExistingEntryNamed(Web(), "WEB.CONFIG"), "web.CONFIG");
}

}  // namespace
}  // namespace morvantel::platform
