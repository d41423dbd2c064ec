/*
 * Pins the JSON text of the package manifest and payload layout records, and what comes back when
 * such text is read. Records are serialized with the default context options, compared with a full
 * literal and read again, so member order, spelling and values are checked in both directions.
 * Other tests begin with hand-written JSON to show how null parts, letter case and repeated names
 * are treated. The parameterized suite at the end holds documents that must make the read throw.
 */
#include "core/serialization/framework_package_manifest_records.h"

#include <gtest/gtest.h>

#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "record_test_support.h"
#include "tests/support/param_names.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::FixedReadClock;

using testing_support::Defaults;

std::optional<FrameworkPackageManifest> Read(std::string_view text) {
  return Deserialize<FrameworkPackageManifest>(text, Defaults(), FixedReadClock());
}

// Only CommitSha and Signature are null by default; the other texts start empty and the nested
// parts are present. The whole string is compared, so reordering members in the record's table
// breaks this too.
constexpr const char* kDefaultManifest =
    R"({"ManifestVersion":0,"PackageType":"","ReleaseId":"","Category":"","Variant":"",)"
    R"("Version":"","Major":0,"Minor":0,"Revision":0,)"
    R"("Compatibility":{"MinSupportedFramework":"","DotnetTfm":"","BreakingChange":false},)"
    R"("BuildMetadata":{"CommitSha":null,"BuildConfiguration":"","BuiltAt":"","BuiltBy":""},)"
    R"("Checksum":{"Algorithm":"","Files":{}},"Packages":[],"SizeBytes":0,"Signer":"",)"
    R"("ReleaseNotes":"","Signature":null})";

// Gives every member a value other than its default, so a member lost in writing or reading shows
// up in the comparison.
FrameworkPackageManifest FilledManifest() {
  FrameworkPackageManifest m;
  m.ManifestVersion = 1;
  m.PackageType = "recipe";
  m.ReleaseId = "6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a";
  m.Category = "Web";
  m.Variant = "obfuscated";
  m.Version = "v1.02.3";
  m.Major = 1;
  m.Minor = 2;
  m.Revision = 3;
  m.Compatibility = FrameworkManifestCompatibility{"v1.00.0", "net8.0", true};
  m.BuildMetadata = FrameworkManifestBuildMetadata{"a1b2c3d", "Release", "2026-02-27 17:30", "ci"};
  TextMap files;
  // These keys differ only in letter case. Both must survive, in the order they were set.
  files.Set("Binaries/Web.dll", "AA11");
  files.Set("binaries/web.dll", "BB22");
  m.Checksum = FrameworkManifestChecksum{"sha-256", files};
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  m.Packages =
      std::vector<FrameworkManifestNuGetPackage>{{"Morvantel.Gate", "1.2.3", std::string(64, 'a')}};
  // Larger than an unsigned 32-bit integer can hold (4294967295), so the size has to stay 64-bit
  // all the way through.
  m.SizeBytes = 12'345'678'901;
  m.Signer = "release-store";
  m.ReleaseNotes = "Web host";
  m.Signature = "c2ln";
  return m;
}

TEST(FrameworkPackageManifestTest, DefaultAndFilledManifestsWriteTheirTables) {
  EXPECT_EQ(Serialize(FrameworkPackageManifest{}, Defaults()), kDefaultManifest);
  const std::string text = Serialize(FilledManifest(), Defaults());
  // The literal is interrupted to splice in the 64-character digest; the rest is one unbroken line
  // of compact JSON.
  EXPECT_EQ(text,
            R"({"ManifestVersion":1,"PackageType":"recipe",)"
            R"("ReleaseId":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","Category":"Web",)"
            R"("Variant":"obfuscated","Version":"v1.02.3","Major":1,"Minor":2,"Revision":3,)"
            R"("Compatibility":{"MinSupportedFramework":"v1.00.0","DotnetTfm":"net8.0",)"
            R"("BreakingChange":true},"BuildMetadata":{"CommitSha":"a1b2c3d",)"
            R"("BuildConfiguration":"Release","BuiltAt":"2026-02-27 17:30","BuiltBy":"ci"},)"
            R"("Checksum":{"Algorithm":"sha-256","Files":{"Binaries/Web.dll":"AA11",)"
            R"("binaries/web.dll":"BB22"}},"Packages":[{"Id":"Morvantel.Gate","Version":"1.2.3",)"
            R"("Sha256":")" +
                std::string(64, 'a') +
                R"("}],"SizeBytes":12345678901,"Signer":"release-store","ReleaseNotes":"Web host",)"
                R"("Signature":"c2ln"})");
  // An empty optional never equals a manifest, so this also fails if the read yields nothing.
  EXPECT_EQ(Read(text), FilledManifest());
}

TEST(FrameworkPackageManifestTest, PayloadLayoutWritesItsTable) {
  EXPECT_EQ(Serialize(FrameworkManifestPayloadLayout{}, Defaults()),
            R"({"SchemaVersion":0,"Entries":[]})");
  const FrameworkManifestPayloadLayout layout{
      1, std::vector<FrameworkManifestPayloadEntry>{{"Morvantel.Gate", "1.2.3", "Framework"},
                                                    {"Morvantel.Web", "1.2.3", "Web"}}};
  const std::string text = Serialize(layout, Defaults());
  EXPECT_EQ(text,
            R"({"SchemaVersion":1,"Entries":[{"Id":"Morvantel.Gate","Version":"1.2.3",)"
            R"("Target":"Framework"},{"Id":"Morvantel.Web","Version":"1.2.3","Target":"Web"}]})");
  EXPECT_EQ(Deserialize<FrameworkManifestPayloadLayout>(text, Defaults(), FixedReadClock()),
            layout);
  // Neither name matches in this letter case, so both are skipped as unknown: SchemaVersion stays
  // 0 and the one-element array never reaches Entries.
  EXPECT_EQ(Deserialize<FrameworkManifestPayloadLayout>(R"({"schemaVersion":1,"entries":[{}]})",
                                                        Defaults(), FixedReadClock()),
            FrameworkManifestPayloadLayout{});
}

TEST(FrameworkPackageManifestTest, CamelCaseNamesOfThePackageFileDoNotMatchThroughTheContext) {
  // Every top-level name starts with a small letter and so counts as unknown. The read still
  // succeeds, but ManifestVersion stays 0 instead of becoming 1, and the result equals an
  // untouched manifest.
  EXPECT_EQ(
      Read(R"({"manifestVersion":1,"version":"v1.02.3","compatibility":{"breakingChange":true},)"
           R"("packages":[{"id":"x"}],"checksum":{"files":{"a":"b"}},"signature":"s"})"),
      FrameworkPackageManifest{});
}

// A manifest whose parts are null must still answer through its views.
TEST(FrameworkPackageManifestTest, ViewsAnswerForNullParts) {
  // An explicit null replaces the default. Had these members been left out, Packages would be an
  // empty list and Version an empty string.
  const auto manifest = Read(R"({"Compatibility":null,"Checksum":null,"BuildMetadata":null,)"
                             R"("Packages":null,"Version":null})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Compatibility, std::nullopt);
  // With no Compatibility part the version view has nothing to give, while the flag falls back to
  // false and Files to an empty table.
  EXPECT_EQ(manifest->MinFrameworkVersion(), std::nullopt);
  EXPECT_FALSE(manifest->BreakingChange());
  EXPECT_TRUE(manifest->Files().empty());
  EXPECT_EQ(manifest->Packages, std::nullopt);
  EXPECT_EQ(manifest->Version, std::nullopt);

  // Here the part itself is present and only the member inside it is null, so the views must check
  // both levels.
  const auto empty_checksum = Read(R"({"Checksum":{"Files":null}})");
  EXPECT_TRUE(empty_checksum->Files().empty());
  const auto null_floor = Read(R"({"Compatibility":{"MinSupportedFramework":null}})");
  EXPECT_EQ(null_floor->MinFrameworkVersion(), std::nullopt);
}

TEST(FrameworkPackageManifestTest, ViewsFollowTheCompatibilityPart) {
  FrameworkPackageManifest manifest;
  // A default manifest has a Compatibility part with empty text, so the view gives an empty
  // string, not the nullopt that a null part gives.
  EXPECT_EQ(manifest.MinFrameworkVersion(), "");
  EXPECT_FALSE(manifest.BreakingChange());
  manifest.Compatibility->MinSupportedFramework = "v1.00.0";
  manifest.Compatibility->BreakingChange = true;
  EXPECT_EQ(manifest.MinFrameworkVersion(), "v1.00.0");
  EXPECT_TRUE(manifest.BreakingChange());
  // Replacing the whole part must show through the views at once, so they may not hold on to
  // values from the earlier part.
  manifest.Compatibility = FrameworkManifestCompatibility{"v2.00.0", "", false};
  EXPECT_EQ(manifest.MinFrameworkVersion(), "v2.00.0");
  EXPECT_FALSE(manifest.BreakingChange());
  manifest.Checksum->Files->Set("a", "1");
  EXPECT_EQ(manifest.Files().size(), 1u);
  // The views are not members of the document.
  const std::string text = Serialize(manifest, Defaults());
  EXPECT_EQ(text.find("MinFrameworkVersion"), std::string::npos);
  // Equal first and last positions mean the quoted name does not occur twice: the one inside
  // Compatibility is not joined by another from the view of the same name.
  EXPECT_EQ(text.rfind("\"BreakingChange\""), text.find("\"BreakingChange\""));
}

TEST(FrameworkPackageManifestTest, DigestKeysDifferingInCaseStayApartAndRepeatsKeepTheLast) {
  // Three entries collapse to two: the second "A.dll" replaces "1" with "3", while "a.dll" is a
  // key of its own. Signer follows the same last-wins rule, and the unknown nested array is
  // skipped whole.
  const auto manifest = Read(R"({"Checksum":{"Files":{"A.dll":"1","a.dll":"2","A.dll":"3"}},)"
                             R"("Unknown":[{"x":{}}],"Signer":"a","Signer":"b"})");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->Files().size(), 2u);
  EXPECT_EQ(*manifest->Files().Find("A.dll"), "3");
  EXPECT_EQ(*manifest->Files().Find("a.dll"), "2");
  EXPECT_EQ(manifest->Signer, "b");
}

class RefusedPackageManifestTest : public ::testing::TestWithParam<const char*> {};

// A refused value must throw; an empty optional or a partly filled manifest would not pass.
TEST_P(RefusedPackageManifestTest, FailsTheRead) {
  EXPECT_THROW(Read(GetParam()), JsonReadError);
}

// Numbers and flags take neither null nor quoted values, and 1.0 is refused for the integer
// SizeBytes although its value is whole. Packages may be null as a list but may not contain null,
// and a list and an object cannot stand in for each other. Several cases fail inside a nested
// part, which shows that the error there ends the whole read.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedPackageManifestTest,
    ::testing::Values(R"({"Packages":{}})", R"({"Packages":[null]})", R"({"Major":null})",
                      R"({"ManifestVersion":"1"})", R"({"SizeBytes":1.0})",
                      R"({"Compatibility":{"BreakingChange":null}})",
                      R"({"Compatibility":{"BreakingChange":"true"}})", R"({"Compatibility":[]})",
                      R"({"Checksum":{"Files":[]}})", R"({"Checksum":{"Files":{"a":1}}})",
                      R"({"BuildMetadata":{"BuiltAt":1}})"),
    morvantel::test_names::NamedByText([](const char* c) { return std::string(c); }));

}  // namespace
}  // namespace morvantel::core::serialization
