/*
 * Checks lookups that ignore letter case against real temporary folders. ExistingEntryNamed picks
 * one entry of one folder, preferring the exact spelling and then byte order, and gives nullopt if
 * none fits. ResolveExistingCase applies such matching to a relative path component by component,
 * keeping what it cannot find as given.
 */
#include "platform/name_lookup/case_insensitive_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/param_names.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Both paths are relative to the temporary root; name only labels the case in the test's output.
struct CaseLookupCase {
  std::string name;
  std::string given;
  std::string resolved;
};

class ResolveExistingCaseTest : public ::testing::TestWithParam<CaseLookupCase> {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "Morvantel" / "Services" / "Update Service");
    fs::create_directories(dir_.path() / "Äx");
    testing::WriteText(dir_.path() / "Morvantel" / "web.config", "x");
  }
  TempDir dir_;
};

TEST_P(ResolveExistingCaseTest, EachComponentReachesTheEntryThatExists) {
  EXPECT_EQ(ResolveExistingCase(dir_.path(), GetParam().given), dir_.path() / GetParam().resolved);
}

// In morvantel/New/sub the first component becomes Morvantel, New has no match, and New/sub is
// kept as given. The dots in morvantel/../Äx stay in the result rather than cancelling out, and
// the lookup goes on behind them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveExistingCaseTest,
    ::testing::Values(
        CaseLookupCase{"Exact", "Morvantel/Services", "Morvantel/Services"},
        CaseLookupCase{"OtherCase", "morvantel/services/update SERVICE",
                       "Morvantel/Services/Update Service"},
        CaseLookupCase{"File", "MORVANTEL/Web.Config", "Morvantel/web.config"},
        CaseLookupCase{"NonAscii", "äX", "Äx"},
        CaseLookupCase{"MissingTailKeptAsGiven", "morvantel/New/sub", "Morvantel/New/sub"},
        CaseLookupCase{"BelowAMissingOneNothingIsLookedUp", "Nope/morvantel", "Nope/morvantel"},
        CaseLookupCase{"DotsKept", "morvantel/../Äx", "Morvantel/../Äx"}),
    test_names::NamedByText([](const CaseLookupCase& c) { return c.name; }));

TEST(ExistingEntryNamedTest, AnExactNameWinsOverOneInAnotherCase) {
  TempDir dir;
  fs::create_directories(dir.path() / "A");
  fs::create_directories(dir.path() / "a");
  EXPECT_EQ(ExistingEntryNamed(dir.path(), "a"), "a");
  EXPECT_EQ(ExistingEntryNamed(dir.path(), "A"), "A");
}

TEST(ExistingEntryNamedTest, OfSeveralInOtherCasesTheFirstInByteOrderIsTaken) {
  TempDir dir;
  // Made before Ab on purpose, so creation order cannot yield the expected answer; 'A' (0x41)
  // sorts before 'a' (0x61).
  fs::create_directories(dir.path() / "aB");
  fs::create_directories(dir.path() / "Ab");
  EXPECT_EQ(ExistingEntryNamed(dir.path(), "ab"), "Ab");
}

TEST(ExistingEntryNamedTest, ADanglingLinkIsAnEntryAndAMissingFolderHasNone) {
  TempDir dir;
  // An existence check that follows links would report this entry as missing.
  fs::create_symlink(dir.path() / "gone", dir.path() / "Link");
  EXPECT_EQ(ExistingEntryNamed(dir.path(), "link"), "Link");
  EXPECT_EQ(ExistingEntryNamed(dir.path() / "none", "x"), std::nullopt);
}

}  // namespace
}  // namespace morvantel::platform
