#include "core/orchestration/earlier_run_leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/instance_layout/setup_run_files.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

// What three kills of an install of "Plant" left, beside the files of a neighbour "Other".
class EarlierRunLeftoversTest : public ::testing::Test {
 protected:
  EarlierRunLeftoversTest() {
    WriteFile(Version("Plant") / ".staging-pool-20261201101500123" / "pool" / "a.nupkg", "x");
    WriteFile(Version("Plant") / "active-framework.txt.tmp-0123456789abcdef", "v1");
    WriteFile(Version("Plant") / "active-framework.txt", "v1");
    WriteFile(install_ / "Setup" / "instance-Plant.json.tmp-fedcba9876543210", "{}");
    WriteFile(install_ / "Services" / "Web" / ("registry.json.tmp-" + std::string(32, 'a')), "{}");
    // Not a temporary file: the digits are not those of a writer.
    WriteFile(install_ / "Setup" / "notes.tmp-draft", "keep");
    WriteFile(Version("Other") / ".staging-pool-20261201101500999" / "pool" / "b.nupkg", "x");
    WriteFile(Version("Other") / "framework.version.tmp-00112233445566aa", "{}");
    WriteFile(OwnStaging() / "20261201101500123" / "payload.version", "v1");
    WriteFile(OtherStaging() / "20261201101500999" / "payload.version", "v1");
  }

  fs::path Version(const std::string& instance) const {
    return install_ / "Apps" / "Instance" / instance / "Version";
  }
  fs::path OwnStaging() const {
    return common::instance_layout::OfflineStagingFolder(temp_, install_, "Plant");
  }
  fs::path OtherStaging() const {
    return common::instance_layout::OfflineStagingFolder(temp_, install_, "Other");
  }

  TempDir scratch_;
  fs::path install_ = scratch_ / "C" / "Morvantel";
  fs::path temp_ = scratch_ / "Temp";
};

TEST_F(EarlierRunLeftoversTest, RemovesWhatKilledRunsOfTheInstanceLeftAndNothingElse) {
  CapturingSink progress;
  RemoveEarlierRunLeftovers(install_, "Plant", temp_, &progress);

  EXPECT_FALSE(fs::exists(Version("Plant") / ".staging-pool-20261201101500123"));
  EXPECT_FALSE(fs::exists(Version("Plant") / "active-framework.txt.tmp-0123456789abcdef"));
  EXPECT_FALSE(fs::exists(install_ / "Setup" / "instance-Plant.json.tmp-fedcba9876543210"));
  EXPECT_FALSE(
      fs::exists(install_ / "Services" / "Web" / ("registry.json.tmp-" + std::string(32, 'a'))));
  EXPECT_FALSE(fs::exists(OwnStaging()));
  EXPECT_TRUE(fs::exists(Version("Plant") / "active-framework.txt"));
  EXPECT_TRUE(fs::exists(install_ / "Setup" / "notes.tmp-draft"));
  // The neighbour's leftovers are its own runs' to clean.
  EXPECT_TRUE(fs::exists(Version("Other") / ".staging-pool-20261201101500999"));
  EXPECT_TRUE(fs::exists(Version("Other") / "framework.version.tmp-00112233445566aa"));
  EXPECT_TRUE(fs::exists(OtherStaging()));
  EXPECT_THAT(progress.lines,
              ::testing::Contains("Removed what an earlier, interrupted run left: " +
                                  (Version("Plant") / ".staging-pool-20261201101500123").string()));
  EXPECT_EQ(progress.lines.size(), 5u);
}

TEST_F(EarlierRunLeftoversTest, AFreshInstallFolderHasNothingToRemove) {
  CapturingSink progress;
  RemoveEarlierRunLeftovers(scratch_ / "D" / "Fresh", "Plant", scratch_ / "OtherTemp", &progress);
  EXPECT_TRUE(progress.lines.empty());
}

TEST(OfflineStagingFolderTest, OneFolderPerInstanceAndInstallationFolder) {
  const fs::path temp = "/t";
  const fs::path a = common::instance_layout::OfflineStagingFolder(temp, "/m/C/Morvantel", "Plant");
  EXPECT_EQ(a.parent_path(), temp / "morvantel-setup" / "offline-staging");
  EXPECT_THAT(a.filename().string(), ::testing::MatchesRegex("Plant-[0-9a-f]{16}"));
  EXPECT_EQ(a, common::instance_layout::OfflineStagingFolder(temp, "/m/C/Morvantel", "Plant"));
  EXPECT_NE(a, common::instance_layout::OfflineStagingFolder(temp, "/m/C/Branch", "Plant"));
  EXPECT_NE(a, common::instance_layout::OfflineStagingFolder(temp, "/m/C/Morvantel", "Other"));
}

}  // namespace
}  // namespace morvantel::core::orchestration
