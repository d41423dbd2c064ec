#include "core/framework/package_file_proof.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/errors/setup_exceptions.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using serialization::FrameworkManifestNuGetPackage;
using serialization::FrameworkManifestPayloadEntry;
using serialization::FrameworkManifestPayloadLayout;
using serialization::FrameworkPackageManifest;
using ::testing::HasSubstr;

constexpr std::string_view kHost = "Binaries/Morvantel.Application.Service.exe";
constexpr std::string_view kPackage = "NuGetPackages/Morvantel.Host.1.0.0.nupkg";

FrameworkPackageManifest Manifest(std::vector<std::pair<std::string, std::string>> files,
                                  std::vector<FrameworkManifestNuGetPackage> packages = {}) {
  FrameworkPackageManifest manifest;
  for (auto& [name, digest] : files) manifest.Checksum->Files->Set(name, digest);
  manifest.Packages = std::move(packages);
  return manifest;
}

// The refusal's message, or "" when the files are proven.
std::string Refusal(const common::trust::FileDigests& files,
                    const FrameworkPackageManifest& manifest, bool feed_brings_packages) {
  try {
    PackageFileProof::Verify("Framework package ApplicationService", files, manifest,
                             feed_brings_packages);
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    return error.what();
  }
  return "";
}

struct VerifyCase {
  const char* name;
  common::trust::FileDigests files;
  bool feed_brings_packages;
  std::string refusal;  // "" when proven
};

class PackageFileProofTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(PackageFileProofTest, EveryFileIsTheOneTheManifestLists) {
  const FrameworkPackageManifest manifest =
      Manifest({{std::string(kHost), "aa11"}, {std::string(kPackage), "bb22"}},
               {{"Morvantel.Host", "1.0.0", "BB22"}});
  const std::string refusal = Refusal(GetParam().files, manifest, GetParam().feed_brings_packages);
  if (GetParam().refusal.empty()) {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_THAT(refusal, HasSubstr(GetParam().refusal));
    EXPECT_THAT(refusal, HasSubstr("refused before any of its files was deployed"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFileProofTest,
    ::testing::Values(
        VerifyCase{"Proven",
                   {{std::string(kHost), "AA11"},
                    {std::string(kPackage), "bb22"},
                    {"manifest.json", "ff"},
                    {"manifest.sig.store", "ee"}},
                   false,
                   ""},
        VerifyCase{"ChangedHost",
                   {{std::string(kHost), "aa12"}, {std::string(kPackage), "bb22"}},
                   false,
                   "Framework package ApplicationService: "
                   "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-256 in "
                   "manifest.json checksum.files (expected aa11, got aa12)."},
        VerifyCase{"UnlistedFile",
                   {{std::string(kHost), "aa11"},
                    {std::string(kPackage), "bb22"},
                    {"Binaries/extra.dll", "cc"}},
                   false,
                   "'Binaries/extra.dll' is not listed in manifest.json checksum.files, so its "
                   "content cannot be verified."},
        VerifyCase{"MissingHost",
                   {{std::string(kPackage), "bb22"}},
                   true,
                   "'Binaries/Morvantel.Application.Service.exe' is listed in manifest.json "
                   "checksum.files but is missing from the package."},
        VerifyCase{"PackageTheFeedBrings", {{std::string(kHost), "aa11"}}, true, ""},
        VerifyCase{"NoFeedOffline",
                   {{std::string(kHost), "aa11"}},
                   false,
                   "'NuGetPackages/Morvantel.Host.1.0.0.nupkg' is listed in manifest.json "
                   "checksum.files but is missing from the package."}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// The feed proves what it brings against the package's declared digest; a listing that
// gives the file another digest is not one the feed can satisfy.
TEST(PackageFileProofFeedTest, AFeedPackageMustBeDeclaredWithTheListedDigest) {
  const FrameworkPackageManifest manifest =
      Manifest({{std::string(kPackage), "bb22"}}, {{"Morvantel.Host", "1.0.0", "0000"}});
  EXPECT_THAT(Refusal({}, manifest, true), HasSubstr("is missing from the package"));
}

// Without digests nothing can be proven; the manifest reader has warned about it.
TEST(PackageFileProofFeedTest, AManifestWithoutDigestsLetsTheFilesThrough) {
  EXPECT_EQ(Refusal({{"Binaries/anything.dll", "00"}}, Manifest({}), false), "");
}

TEST(PackageFileProofRecipeTest, ARoutedPackageMustMatchItsDeclaredDigest) {
  morvantel::testing::TempDir dir;
  const fs::path root = dir.path() / "WorkflowService";
  fs::create_directories(root / "NuGetPackages");
  std::ofstream(root / "NuGetPackages" / "morvantel.host.1.0.0.nupkg") << "package";
  FrameworkManifestPayloadLayout layout;
  layout.Entries = std::vector<FrameworkManifestPayloadEntry>{{"Morvantel.Host", "1.0.0", ""}};
  const FrameworkPackageManifest manifest = Manifest({}, {{"Morvantel.Host", "1.0.0", "ab"}});
  const auto verify = [&](const std::string& digest) {
    PackageFileProof::VerifyRecipePackages(
        "Offline payload WorkflowService", root, root / "NuGetPackages",
        {{"NuGetPackages/morvantel.host.1.0.0.nupkg", digest}}, layout, manifest);
  };
  EXPECT_NO_THROW(verify("AB"));
  try {
    verify("cd");
    FAIL() << "a recipe package that differs from its declared digest was let through";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_THAT(std::string(error.what()),
                HasSubstr("Offline payload WorkflowService: recipe package 'Morvantel.Host' 1.0.0 "
                          "('morvantel.host.1.0.0.nupkg') does not match its SHA-256 in "
                          "manifest.json packages (expected ab, got cd)."));
  }
}

}  // namespace
}  // namespace morvantel::core::framework
