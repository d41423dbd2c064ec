// Putting a staged version in place, the way back when its registration fails, and the
// removal of what a failed attempt left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "core/store/instance_files.h"
#include "core/store/staged_version_promotion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PromoteStagedVersionTest : public ::testing::Test {
 protected:
  // Declared ahead of the two paths because their initialisers read it; members are built in
  // declaration order.
  TempDir scratch_;
  fs::path installed_ = scratch_ / "Applications/Ledger/1.4.0";
  // The staging folder is a sibling of the version, so one listing of Applications/Ledger shows
  // both and whatever else a promotion leaves beside them.
  fs::path staging_ = scratch_ / "Applications/Ledger/1.4.0.installing.0123";
  common::random::SeededRandomSource random_{3};
};

TEST_F(PromoteStagedVersionTest, AFirstVersionNeedsNoRollbackCopy) {
  WriteFile(staging_ / "app.xml", "new");
  bool committed = false;
  PromoteStagedVersion(
      staging_, installed_, [&] { committed = true; }, random_);
  EXPECT_TRUE(committed);
  EXPECT_EQ(ReadText(installed_ / "app.xml"), "new");
  // The parent is listed, not installed_, so a staging or rollback folder that still held a file
  // would show up as a second entry.
  EXPECT_THAT(ListFiles(scratch_ / "Applications/Ledger"), ElementsAre("1.4.0/app.xml"));
}

TEST_F(PromoteStagedVersionTest, ACommitThatFailsRestoresThePreviousContent) {
  WriteFile(installed_ / "app.xml", "old");
  WriteFile(staging_ / "app.xml", "new");
  // The text must match in full: the commit's own exception reaches the caller with nothing
  // wrapped around it.
  EXPECT_EQ(ThrownMessage([&] {
              PromoteStagedVersion(
                  staging_, installed_, [] { throw std::runtime_error("registry is busy"); },
                  random_);
            }),
            "registry is busy");
  EXPECT_THAT(ListFiles(scratch_ / "Applications/Ledger"), ElementsAre("1.4.0/app.xml"));
  EXPECT_EQ(ReadText(installed_ / "app.xml"), "old");
}

TEST_F(PromoteStagedVersionTest, BlankRootsAndAMissingActionAreRefusedByName) {
  // Yields the refused parameter's name, or "(accepted)" when nothing is thrown. An exception of
  // another type is not caught here and fails the test.
  const auto parameter = [&](const fs::path& staging, const fs::path& installed,
                             const std::function<void()>& action) {
    try {
      PromoteStagedVersion(staging, installed, action, random_);
    } catch (const common::errors::ArgumentError& error) {
      return error.ParamName();
    }
    return std::string("(accepted)");
  };
  // Each call has exactly one bad argument, so the name returned can only be that one's. A lone
  // space counts as blank, just as the empty path does.
  EXPECT_EQ(parameter(" ", installed_, [] {}), "stagingRoot");
  EXPECT_EQ(parameter(staging_, "", [] {}), "installedRoot");
  // The nullptr turns into an empty std::function, which has to be refused up front, before it
  // could be called in the middle of a swap.
  EXPECT_EQ(parameter(staging_, installed_, nullptr), "commitRegistry");
}

// One process-wide lock, and not the one "instance.json" is written under: a promotion
// holds both.
TEST(PromotionLockTest, IsMadeOnceAndApartFromTheInstanceJsonLock) {
  EXPECT_EQ(&PromotionLock(), &PromotionLock());
  EXPECT_NE(&PromotionLock(), &InstanceJsonLock());
}

TEST(DiscardDirectoryTest, RemovesTheFolderAndLeavesNoSetAsideCopy) {
  TempDir scratch;
  common::random::SeededRandomSource random(9);
  WriteFile(scratch / "1.0.installing.ab/bin/a.dll", "MZ");
  DiscardDirectory(scratch / "1.0.installing.ab", random);
  EXPECT_THAT(ListFiles(scratch), IsEmpty());
  // ListFiles names files only, so an empty folder left behind would pass the check above; this
  // one catches it.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  // Nothing there, or nothing named: nothing to do, and no failure.
  DiscardDirectory(scratch / "missing", random);
  DiscardDirectory("", random);
  EXPECT_EQ(QuarantineDirectory(scratch / "missing", random), std::nullopt);
}

}  // namespace
}  // namespace morvantel::core::store
