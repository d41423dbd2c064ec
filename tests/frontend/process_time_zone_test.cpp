/*
 * Checks how the zone to keep for the process follows from the TZ variable, the detected zone and
 * a folder of zone files. The fixture puts one zone file in a scratch folder, and Keep passes it
 * to TimeZoneToKeep with fakes for the other two inputs. The last test feeds the kept value back
 * through the regional defaults.
 */
#include "frontend/process_time_zone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/options/regional_install_defaults.h"
#include "platform/machine/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::frontend {
namespace {

using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

platform::EnvironmentLookup Environment(std::optional<std::string> tz) {
  return [tz](std::string_view name) -> std::optional<std::string> {
    if (name == "TZ") return tz;
    return std::nullopt;
  };
}

class TimeZoneToKeepTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(zones_ / "Europe" / "Istanbul", "TZif"); }
  std::optional<std::string> Keep(std::optional<std::string> tz, std::string detected) const {
    return TimeZoneToKeep(
        Environment(std::move(tz)), [detected] { return detected; }, zones_);
  }

  TempDir zones_{"morvantel-zones"};
};

TEST_F(TimeZoneToKeepTest, TheDetectedZoneIsNamedWhenAZoneFileHasItsName) {
  EXPECT_EQ(Keep(std::nullopt, "Europe/Istanbul"), ":Europe/Istanbul");
}

// What the process was given stays, and a zone no file names is not guessed at.
TEST_F(TimeZoneToKeepTest, NothingIsNamedWhereTheZoneIsGivenOrCannotBeNamedByAFile) {
  EXPECT_EQ(Keep(std::string("Asia/Tokyo"), "Europe/Istanbul"), std::nullopt);
  // An empty TZ still counts as given; only nullopt means unset.
  EXPECT_EQ(Keep(std::string(""), "Europe/Istanbul"), std::nullopt);
  EXPECT_EQ(Keep(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(Keep(std::nullopt, "Europe/Nowhere"), std::nullopt);
  EXPECT_EQ(Keep(std::nullopt, "Europe"), std::nullopt) << "a folder is no zone file";
  // Leaves the folder and comes back by its own name, so the path does reach the zone file.
  EXPECT_EQ(Keep(std::nullopt, "../" + zones_.path().filename().string() + "/Europe/Istanbul"),
            std::nullopt);
  // An absolute path replaces the folder when joined to it, so it too would reach the file.
  EXPECT_EQ(Keep(std::nullopt, (zones_ / "Europe" / "Istanbul").string()), std::nullopt);
}

// The regional defaults of an install see the zone they would have detected.
TEST_F(TimeZoneToKeepTest, TheKeptZoneIsTheOneTheRegionalDefaultsDetect) {
  // Kept as ":Europe/Istanbul"; the defaults must read it without the colon.
  const std::optional<std::string> kept = Keep(std::nullopt, "Europe/Istanbul");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(core::options::LocalTimeZoneIdFromEnvironment(Environment(kept)), "Europe/Istanbul");
}

}  // namespace
}  // namespace morvantel::frontend
