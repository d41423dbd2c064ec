/*
 * Checks how a framework version is read from text, compared and printed, and how the version of
 * an installed instance is found from the files in its folder. The tests build up in layers: text
 * to tag, then a single file to tag, then a whole instance folder in which several sources
 * compete. Each tag carries an origin beside its numbers: 1 for an assembly's product version, 2
 * for the marker file, 3 for the active-framework file and 0 for unknown. Files are written to
 * temporary folders, so no test depends on an installed framework.
 */
#include "core/framework/framework_version.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pe_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::PeBuilder;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

// At most three parts count: "1.2.3.x" parses because the fourth part is not looked at, while
// "1.2.3-beta" fails because its third part is no plain number. Blanks around parts are dropped
// and absent parts become 0. The text pads the minor number to at least two digits, so 2 prints as
// 02 but 100 stays 100. 2147483647, the largest 32-bit signed value, is the upper limit for a
// part.
TEST(FrameworkVersionTagTest, ParsesTheVersionTextsItMeets) {
  const struct {
    const char* input;
    const char* text;  // nullptr: does not parse
  } cases[] = {
      {"1.2.3", "v1.02.3"},
      {"v1.2.3", "v1.02.3"},
      {"V1.2", "v1.02.0"},
      {"1.2.3+abc", "v1.02.3"},
      {"v10", "v10.00.0"},
      {"1.2.3.4", "v1.02.3"},
      {"1.2.3.x", "v1.02.3"},
      {"V 1.2", "v1.02.0"},
      {" 1 . 2 . 3 ", "v1.02.3"},
      {"0.100.7", "v0.100.7"},
      {"1.2.3-beta", nullptr},
      {"1..3", nullptr},
      {"1.2.", nullptr},
      {"", nullptr},
      {"  ", nullptr},
      {"v", nullptr},
      {"vv1", nullptr},
      {"-1.2", nullptr},
      {"+1.2", nullptr},
      {"1,2", nullptr},
      {"2147483648", nullptr},
      {"2147483647", "v2147483647.00.0"},
      {"+build", nullptr},
  };
  for (const auto& c : cases) {
    // Starting from the unknown tag lets the failing rows show that a refused text leaves no
    // half-parsed version behind.
    FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
    const bool parsed = FrameworkVersionSource::TryParse(c.input, 3, tag);
    EXPECT_EQ(parsed, c.text != nullptr) << c.input;
    if (c.text != nullptr) {
      EXPECT_EQ(tag.Text(), c.text) << c.input;
      EXPECT_EQ(tag.Origin(), 3) << c.input;
      EXPECT_TRUE(tag.IsKnown());
    } else {
      EXPECT_FALSE(tag.IsKnown()) << c.input;
    }
  }
}

// The placeholder is recognised by its text, after blanks and build metadata are removed, not by
// its numbers: "1.0.0+abc" is unknown, yet "v1.0.0" and "1.0" give a real v1.00.0.
TEST(FrameworkVersionTagTest, PlaceholderProductVersionsAreUnknown) {
  const struct {
    const char* input;
    const char* shown;
  } cases[] = {{"1.0.0", "unknown"},   {"1.0.0.0", "unknown"}, {"1.0.0+abc", "unknown"},
               {" 1.0.0 ", "unknown"}, {"1.0.1", "v1.00.1"},   {"v1.0.0", "v1.00.0"},
               {"1.0", "v1.00.0"},     {"", "unknown"},        {"4.5.6+sha.1", "v4.05.6"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FrameworkVersionSource::FromInformationalVersion(c.input, 1).ToString(), c.shown)
        << c.input;
  }
  // The cut is at the first plus sign, so "1.2+a+b" loses both suffixes.
  EXPECT_EQ(FrameworkVersionSource::StripBuildMetadata("1.2+a+b"), "1.2");
  EXPECT_EQ(FrameworkVersionSource::StripBuildMetadata("1.2"), "1.2");
}

// Origin takes no part in the order, so equal numbers from different sources compare as 0. The
// minor number decides before the patch: 1.10.0 is above 1.2.4. A null argument ranks like the
// unknown tag.
TEST(FrameworkVersionTagTest, OrdersByNumbersWithUnknownLowest) {
  const FrameworkVersionTag a(1, 2, 3, 1);
  const FrameworkVersionTag same_other_origin(1, 2, 3, 3);
  const FrameworkVersionTag higher_patch(1, 2, 4, 1);
  const FrameworkVersionTag higher_minor(1, 10, 0, 1);
  const FrameworkVersionTag& unknown = FrameworkVersionTag::Unknown();
  EXPECT_EQ(a.CompareTo(same_other_origin), 0);
  EXPECT_EQ(a.CompareTo(higher_patch), -1);
  EXPECT_EQ(higher_minor.CompareTo(higher_patch), 1);
  EXPECT_EQ(a.CompareTo(unknown), 1);
  EXPECT_EQ(unknown.CompareTo(a), -1);
  EXPECT_EQ(unknown.CompareTo(unknown), 0);
  EXPECT_EQ(a.CompareTo(nullptr), 1);
  EXPECT_EQ(unknown.CompareTo(nullptr), 0);
  EXPECT_EQ(unknown.Text(), "");
  EXPECT_EQ(unknown.ToString(), "unknown");
  EXPECT_EQ(unknown.Origin(), 0);
  EXPECT_EQ(FrameworkVersionTag(1, 2, 3, 2).ToString(), "v1.02.3");
}

// Unlike a product version, "1.0.0" in a marker is a real version. The marker must be strict JSON
// with a lowercase "version" key holding a string, though a leading byte order mark is accepted.
// In the active file the first line that is not blank decides, even when it does not parse and a
// good line follows.
TEST(FrameworkVersionSourceTest, ReadsEachKindOfSourceFile) {
  TempDir dir;
  const struct {
    const char* label;
    FrameworkVersionTag (*read)(const std::filesystem::path&);
    std::string content;
    const char* shown;
    int origin;
  } cases[] = {
      {"marker", &FrameworkVersionSource::ReadMarkerFile,
       "{\n  \"version\": \"1.0.0\",\n  \"installedAt\": \"x\"\n}", "v1.00.0", 2},
      {"marker with BOM", &FrameworkVersionSource::ReadMarkerFile,
       "\xEF\xBB\xBF{\"version\":\"v2.3.4\"}", "v2.03.4", 2},
      {"marker, capital V", &FrameworkVersionSource::ReadMarkerFile, "{\"Version\":\"1.2.3\"}",
       "unknown", 0},
      {"marker, number", &FrameworkVersionSource::ReadMarkerFile, "{\"version\":1}", "unknown", 0},
      {"marker, comment", &FrameworkVersionSource::ReadMarkerFile,
       "{\"version\":\"1.2.3\" /* c */}", "unknown", 0},
      {"marker, trailing comma", &FrameworkVersionSource::ReadMarkerFile,
       "{\"version\":\"1.2.3\",}", "unknown", 0},
      {"marker, array", &FrameworkVersionSource::ReadMarkerFile, "[\"1.2.3\"]", "unknown", 0},
      {"active", &FrameworkVersionSource::ReadActiveFrameworkFile, "\n  \r\nv3.1.4\nv9.0.0\n",
       "v3.01.4", 3},
      {"active, first line decides", &FrameworkVersionSource::ReadActiveFrameworkFile,
       "garbage\nv9.0.0\n", "unknown", 0},
      {"active, blank", &FrameworkVersionSource::ReadActiveFrameworkFile, " \n\t\n", "unknown", 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto file = dir / ("f" + std::to_string(index++));
    WriteFile(file, c.content);
    const FrameworkVersionTag tag = c.read(file);
    EXPECT_EQ(tag.ToString(), c.shown) << c.label;
    EXPECT_EQ(tag.Origin(), c.origin) << c.label;
  }
  // A missing file yields the unknown tag; an exception here would fail the test.
  EXPECT_FALSE(FrameworkVersionSource::ReadMarkerFile(dir / "missing").IsKnown());
  EXPECT_FALSE(FrameworkVersionSource::ReadActiveFrameworkFile(dir / "missing").IsKnown());
}

TEST(FrameworkVersionSourceTest, ReadsTheAnchorAssemblysProductVersion) {
  TempDir dir;
  const struct {
    const char* label;
    std::optional<std::string> product_version;
    const char* shown;
  } cases[] = {{"release", "2.3.4+abcdef", "v2.03.4"},
               {"placeholder", "1.0.0", "unknown"},
               {"pre-release", "1.2.3-beta", "unknown"},
               {"no product version", std::nullopt, "unknown"}};
  int index = 0;
  for (const auto& c : cases) {
    PeBuilder builder;
    // Without this call the image carries no product version, which is the case the last row
    // needs.
    if (c.product_version) builder.ProductVersion(*c.product_version);
    // The file name is the same for each row, so a numbered folder keeps the images apart.
    const auto file = builder.WriteTo(dir / std::to_string(index++) / "Morvantel.Gate.dll");
    const FrameworkVersionTag tag = FrameworkVersionSource::ReadAssemblyFile(file);
    EXPECT_EQ(tag.ToString(), c.shown) << c.label;
    if (tag.IsKnown()) {
      EXPECT_EQ(tag.Origin(), 1);
    }
  }
  WriteFile(dir / "text.dll", "not an image");
  EXPECT_FALSE(FrameworkVersionSource::ReadAssemblyFile(dir / "text.dll").IsKnown());
  EXPECT_FALSE(FrameworkVersionSource::ReadAssemblyFile(dir / "missing.dll").IsKnown());
  EXPECT_FALSE(FrameworkVersionSource::ReadAssemblyFile("").IsKnown());
}

// Treats the temporary folder as an instance root and resolves its version from whatever a test
// puts under "Version".
class ResolveInstanceTest : public ::testing::Test {
 protected:
  // The product version is given apart from the path, so a test can make the folder name and the
  // assembly disagree.
  void Anchor(const std::filesystem::path& relative, const std::string& version) {
    PeBuilder().ProductVersion(version).WriteTo(dir_ / "Version" / relative);
  }
  std::string Resolved() const {
    return FrameworkVersionSource::ResolveInstance(dir_.path()).ToString();
  }

  TempDir dir_;
};

// The rank of the source comes before the size of the number: 2.0.0 under v1 beats both 5.0.0 and
// 9.0.0.
TEST_F(ResolveInstanceTest, TheV1AnchorFolderOutranksHigherVersionFolders) {
  Anchor("Current/Nugets/NugetLibs/Morvantel.Gate/v1/lib/Morvantel.Gate.dll", "2.0.0");
  Anchor("Current/Nugets/NugetLibs/Morvantel.Gate/5.0.0/Morvantel.Gate.dll", "5.0.0");
  Anchor("Current/Framework/p/Morvantel.Gate.dll", "9.0.0");
  EXPECT_EQ(Resolved(), "v2.00.0");
}

// The winning assembly lies two folders deeper and has a lowercase name, so the search must
// descend and ignore case.
TEST_F(ResolveInstanceTest, WithoutV1TheHighestVersionFolderWins) {
  Anchor("Current/Nugets/NugetLibs/Morvantel.Gate/3.1.0/Morvantel.Gate.dll", "3.1.0");
  Anchor("Current/Nugets/NugetLibs/Morvantel.Gate/3.2.0/deep/er/morvantel.gate.dll", "3.2.0");
  Anchor("Current/Nugets/NugetLibs/Morvantel.Gate/0.9.0/Morvantel.Gate.dll", "1.0.0");
  EXPECT_EQ(Resolved(), "v3.02.0");
}

TEST_F(ResolveInstanceTest, FallsThroughPayloadsMarkerAndActiveFileInOrder) {
  // No anchor package: the framework payloads decide, reading only directly inside.
  Anchor("Current/Framework/a/Morvantel.Gate.dll", "4.1.0");
  Anchor("Current/Framework/b/Morvantel.Gate.dll", "4.3.0");
  Anchor("Current/Framework/c/nested/Morvantel.Gate.dll", "8.0.0");
  // The marker's 6.0.0 is higher than the payloads' 4.3.0 but must lose, because payloads are
  // asked first.
  WriteFile(dir_ / "Version/framework.version", "{\"version\":\"6.0.0\"}");
  EXPECT_EQ(Resolved(), "v4.03.0");

  std::filesystem::remove_all(dir_ / "Version/Current");
  EXPECT_EQ(Resolved(), "v6.00.0");

  // The capital V makes the marker unusable while the file still exists, so the search has to move
  // on to the active file.
  WriteFile(dir_ / "Version/framework.version", "{\"Version\":\"6.0.0\"}");
  WriteFile(dir_ / "Version/active-framework.txt", "v7.2.1\n");
  EXPECT_EQ(Resolved(), "v7.02.1");

  std::filesystem::remove(dir_ / "Version/active-framework.txt");
  EXPECT_EQ(Resolved(), "unknown");
  EXPECT_EQ(FrameworkVersionSource::ResolveInstance("").ToString(), "unknown");
}

}  // namespace
}  // namespace morvantel::core::framework
