#include "common/instance_layout/instance_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/errors/argument_error.h"

namespace morvantel::common::instance_layout {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct NameCase {
  std::string given;
  std::string normalised;  // empty: the name names no instance
};

class NormalizeInstanceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalizeInstanceNameTest, GivesTheNameTheInstallKnowsTheInstanceBy) {
  EXPECT_EQ(NormalizeInstanceName(GetParam().given), GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeInstanceNameTest,
    ::testing::Values(NameCase{"Alpha", "Alpha"}, NameCase{"Plant-7", "Plant7"},
                      NameCase{"Plant 7", "Plant7"}, NameCase{"Alpha ", "Alpha"},
                      NameCase{"", "Default"}, NameCase{"  ", "Default"}, NameCase{"*", ""},
                      NameCase{"..", ""}, NameCase{"--", ""}, NameCase{"Zürich", "Zürich"}));

struct PathSyntaxCase {
  std::string given;
  bool path_like;
};

class HoldsPathSyntaxTest : public ::testing::TestWithParam<PathSyntaxCase> {};

TEST_P(HoldsPathSyntaxTest, TellsANameThatLooksLikeAPath) {
  EXPECT_EQ(HoldsPathSyntax(GetParam().given), GetParam().path_like) << GetParam().given;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldsPathSyntaxTest,
    ::testing::Values(PathSyntaxCase{"..", true}, PathSyntaxCase{" .. ", true},
                      PathSyntaxCase{"../Alpha", true}, PathSyntaxCase{"Alpha/../Beta", true},
                      PathSyntaxCase{"Apps\\Beta", true}, PathSyntaxCase{"a..b", false},
                      PathSyntaxCase{"Plant-7", false}, PathSyntaxCase{"*", false}));

TEST(InstanceLayoutTest, NamesEverythingTheInstanceOwnsFromTheNormalisedName) {
  const InstanceLayout layout(fs::path("/m/C/Morvantel"), "Plant-7");

  EXPECT_EQ(layout.InstanceName(), "Plant7");
  EXPECT_EQ(layout.ManifestPath(), fs::path("/m/C/Morvantel/Setup/instance-Plant7.json"));
  EXPECT_EQ(layout.RegisterQueuePath(), fs::path("/m/C/Morvantel/Setup/register-queue.json"));
  EXPECT_EQ(layout.InstanceDir(), fs::path("/m/C/Morvantel/Apps/Instance/Plant7"));
  EXPECT_EQ(layout.InstanceSubfolder(layout_names::kVersionFolder),
            fs::path("/m/C/Morvantel/Apps/Instance/Plant7/Version"));
  EXPECT_EQ(layout.FingerprintPath(),
            fs::path("/m/C/Morvantel/Apps/Instance/Plant7/Cache/instance.fingerprint"));
  EXPECT_EQ(layout.UpdateServiceDir(), fs::path("/m/C/Morvantel/Services/Update Service"));
  EXPECT_THAT(layout.ServiceNames(),
              ElementsAre("Morvantel.Plant7.ApplicationService", "Morvantel.Plant7.WorkflowService",
                          "Morvantel.Plant7.WebPortal", "Morvantel.Plant7.UpdateService"));
  EXPECT_EQ(layout.IisSiteName(), "Morvantel.Plant7.WebPortal");
  EXPECT_EQ(layout.IisAppPoolName(), "Morvantel.Plant7.WebPortalPool");
}

TEST(InstanceLayoutTest, ABlankNameIsTheDefaultInstance) {
  EXPECT_EQ(InstanceLayout(fs::path("/r"), " ").ManifestPath(),
            fs::path("/r/Setup/instance-Default.json"));
}

TEST(InstanceLayoutTest, ANameWithoutLettersOrDigitsNamesNoInstance) {
  try {
    InstanceLayout(fs::path("/r"), "*");
    FAIL() << "no error";
  } catch (const errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "instanceName");
    EXPECT_STREQ(error.what(), "Instance name '*' contains no ASCII letters or digits.");
  }
}

}  // namespace
}  // namespace morvantel::common::instance_layout
