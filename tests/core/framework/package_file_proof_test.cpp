/*
 * Checks that the files unpacked from a framework package are the ones its manifest lists, and
 * that refusals and warnings carry the right text. The table cases build a manifest with Manifest,
 * hand it with ready-made digests to Judge, and compare the resulting Verdict with the expected
 * refusal and log. Digests are short made-up hex strings, so these checks turn on comparison and
 * lookup rather than on hashing. Further tests cover the cap on the warning, the feed, the choice
 * of algorithms, and recipe packages, which are held against the manifest's package declarations
 * instead of its checksum list. The tests share constants but no changing state, so they can run
 * in any order.
 */
#include "core/framework/package_file_proof.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/errors/setup_exceptions.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using common::trust::DigestAlgorithm;
using common::trust::FileDigest;
using common::trust::FileDigests;
using serialization::FrameworkManifestNuGetPackage;
using serialization::FrameworkManifestPayloadEntry;
using serialization::FrameworkManifestPayloadLayout;
using serialization::FrameworkPackageManifest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Paths are relative to the package root and use forward slashes. kPackage lies directly in
// NuGetPackages, which matters to DigestsToTake: a file one folder deeper is not treated as a
// package there.
constexpr std::string_view kHost = "Binaries/Morvantel.Application.Service.exe";
constexpr std::string_view kSettings = "Binaries/appsettings.json";
constexpr std::string_view kPackage = "NuGetPackages/Morvantel.Host.1.0.0.nupkg";
constexpr DigestAlgorithm kSha256 = DigestAlgorithm::kSha256;
constexpr DigestAlgorithm kSha512 = DigestAlgorithm::kSha512;

// Fills a default-constructed manifest. Checksum and Files are dereferenced without being created
// here, so the helper relies on a new manifest already holding both. The algorithm text is passed
// on as written, which lets the cases try different spellings.
FrameworkPackageManifest Manifest(std::string algorithm,
                                  std::vector<std::pair<std::string, std::string>> files,
                                  std::vector<FrameworkManifestNuGetPackage> packages = {}) {
  FrameworkPackageManifest manifest;
  manifest.Checksum->Algorithm = std::move(algorithm);
  for (auto& [name, digest] : files) manifest.Checksum->Files->Set(name, digest);
  manifest.Packages = std::move(packages);
  return manifest;
}

// Makes a digest entry for one algorithm. The hex keeps its letter case, so a case can give 'AA11'
// against a listed 'aa11'. Files hashed with two algorithms are written out in braces at the case
// instead.
FileDigest In(DigestAlgorithm algorithm, std::string hex) {
  return {{algorithm, std::move(hex)}};
}

// The log is filled for both outcomes, so a case that expects a refusal also states which warnings
// came before it.
struct Verdict {
  std::string refusal;  // "" when proven
  std::vector<std::string> log;
};

// Turns the outcome of Verify into a value that can be compared. Each refusal that passes through
// here is checked for error code 6 and the closing sentence, so the cases spell out just the part
// that differs. An exception of another type is not caught and fails the test.
Verdict Judge(const FileDigests& files, const FrameworkPackageManifest& manifest,
              bool feed_brings_packages) {
  // Declared outside the try block so that the handler can still read the lines logged before the
  // throw.
  morvantel::testing::CapturingSink log;
  try {
    PackageFileProof::Verify("Framework package ApplicationService", files, manifest,
                             feed_brings_packages, &log);
  } catch (const errors::InstallationAbortedException& error) {
    // Non-fatal expectations are needed here, because the function must go on and return a
    // Verdict; the ASSERT forms return without a value and would not compile.
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_THAT(std::string(error.what()),
                HasSubstr("The package was refused before any of its files was deployed."));
    return {error.what(), log.lines};
  }
  return {"", log.lines};
}

// The refusal is matched as a part of the message, while the log must match line for line. The
// name becomes part of the test's name, so it must be unique in the table and hold no spaces or
// punctuation.
struct VerifyCase {
  const char* name;
  std::string algorithm;
  std::vector<std::pair<std::string, std::string>> listed;
  FileDigests files;
  bool feed_brings_packages;
  std::string refusal;  // "" when proven
  std::vector<std::string> log;
};

class PackageFileProofTest : public ::testing::TestWithParam<VerifyCase> {};

// The manifest of every case declares Morvantel.Host 1.0.0 with digest 'BB22', the same value as
// the 'bb22' in kListed but for letter case. That agreement is what lets PackageTheFeedBrings pass
// although the package file is absent.
TEST_P(PackageFileProofTest, EveryListedFileIsTheOneTheManifestLists) {
  const Verdict verdict = Judge(
      GetParam().files,
      Manifest(GetParam().algorithm, GetParam().listed, {{"Morvantel.Host", "1.0.0", "BB22"}}),
      GetParam().feed_brings_packages);
  // An empty expectation is compared exactly, because HasSubstr with an empty string matches any
  // text and would let an unexpected refusal pass.
  if (GetParam().refusal.empty()) {
    EXPECT_EQ(verdict.refusal, "");
  } else {
    EXPECT_THAT(verdict.refusal, HasSubstr(GetParam().refusal));
  }
  // Compared for refused cases too, so a stray warning fails the case.
  EXPECT_EQ(verdict.log, GetParam().log);
}

// The usual listing of one plain file and one package. The difference shows when a file is absent
// and the feed flag is true: the missing host is still refused, while the missing package is left
// to the feed.
const std::vector<std::pair<std::string, std::string>> kListed = {{std::string(kHost), "aa11"},
                                                                  {std::string(kPackage), "bb22"}};

// Proven also shows that manifest.json and manifest.sig.store may go unlisted without a warning.
// In Sha512Proven the package carries a SHA-256 of '00' that matches nothing, yet it passes
// because the listing's algorithm picks 'bb22'. NotHashedAsUnpacked is the reverse: the hex is
// equal, but it was taken with SHA-256 under a SHA-512 listing, so it is refused rather than
// compared. ListedInOtherLetterCase covers backslashes as well as letter case in listed names.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFileProofTest,
    ::testing::Values(
        VerifyCase{"Proven",
                   "sha-256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "AA11")},
                    {std::string(kPackage), In(kSha256, "bb22")},
                    {"manifest.json", {}},
                    {"manifest.sig.store", {}}},
                   false,
                   "",
                   {}},
        VerifyCase{"ChangedHost",
                   "sha256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa12")},
                    {std::string(kPackage), In(kSha256, "bb22")}},
                   false,
                   "Framework package ApplicationService: "
                   "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-256 in "
                   "manifest.json checksum.files (expected aa11, got aa12).",
                   {}},
        VerifyCase{"Sha512Proven",
                   "sha-512",
                   kListed,
                   {{std::string(kHost), In(kSha512, "aa11")},
                    {std::string(kPackage), {{kSha256, "00"}, {kSha512, "bb22"}}}},
                   false,
                   "",
                   {}},
        VerifyCase{"Sha512ChangedHost",
                   "SHA512",
                   kListed,
                   {{std::string(kHost), In(kSha512, "aa12")},
                    {std::string(kPackage), In(kSha512, "bb22")}},
                   false,
                   "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-512 in "
                   "manifest.json checksum.files (expected aa11, got aa12).",
                   {}},
        VerifyCase{"NoAlgorithmNamedIsSha256",
                   "",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa12")},
                    {std::string(kPackage), In(kSha256, "bb22")}},
                   false,
                   "does not match its SHA-256",
                   {}},
        // Its reader warns; its digests are not compared, so not even a missing file counts.
        VerifyCase{"UnknownAlgorithmComparesNothing",
                   "sha3-256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa12")}, {"Binaries/extra.dll", {}}},
                   false,
                   "",
                   {}},
        VerifyCase{"UnlistedFile",
                   "sha-256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa11")},
                    {std::string(kPackage), In(kSha256, "bb22")},
                    {"Binaries/extra.dll", In(kSha256, "cc")},
                    {"manifest.json", {}}},
                   false,
                   "",
                   {"[warn] Framework package ApplicationService: 1 file of the package is not "
                    "listed in manifest.json checksum.files, so its content was not verified: "
                    "'Binaries/extra.dll'."}},
        VerifyCase{"ListedInOtherLetterCase",
                   "sha-256",
                   {{"binaries/appsettings.json", "dd44"}, {"binaries\\MORVANTEL.HOST.dll", "ee"}},
                   {{std::string(kSettings), In(kSha256, "dd44")},
                    {"Binaries/Morvantel.Host.dll", In(kSha256, "EE")}},
                   false,
                   "",
                   {}},
        VerifyCase{"ListedNameOfTwoFilesIgnoringCase",
                   "sha-256",
                   {{"binaries/appsettings.json", "dd44"}},
                   {{std::string(kSettings), In(kSha256, "dd44")},
                    {"BINARIES/appsettings.json", In(kSha256, "dd44")}},
                   false,
                   "Framework package ApplicationService: 'binaries/appsettings.json' is listed "
                   "in manifest.json checksum.files, but the package has more than one file of "
                   "that name ignoring letter case ('BINARIES/appsettings.json', "
                   "'Binaries/appsettings.json') and none of exactly that name, so which one "
                   "its digest vouches for cannot be told.",
                   {}},
        // The exact name is compared; the other spelling is a file the list leaves out.
        VerifyCase{"ExactNameWinsOverOtherCase",
                   "sha-256",
                   {{std::string(kSettings), "dd44"}},
                   {{std::string(kSettings), In(kSha256, "dd44")},
                    {"BINARIES/appsettings.json", In(kSha256, "66")}},
                   false,
                   "",
                   {"[warn] Framework package ApplicationService: 1 file of the package is not "
                    "listed in manifest.json checksum.files, so its content was not verified: "
                    "'BINARIES/appsettings.json'."}},
        VerifyCase{"MissingHost",
                   "sha-256",
                   kListed,
                   {{std::string(kPackage), In(kSha256, "bb22")}},
                   true,
                   "'Binaries/Morvantel.Application.Service.exe' is listed in manifest.json "
                   "checksum.files but is missing from the package.",
                   {}},
        VerifyCase{"PackageTheFeedBrings",
                   "sha-256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa11")}},
                   true,
                   "",
                   {}},
        // A SHA-512 listing cannot be held against the package's declared SHA-256, which
        // the feed proves what it brings against.
        VerifyCase{
            "PackageTheFeedBringsUnderSha512",
            "sha-512",
            {{std::string(kHost), "aa11"}, {"nugetpackages/morvantel.host.1.0.0.nupkg", "99"}},
            {{std::string(kHost), In(kSha512, "aa11")}},
            true,
            "",
            {}},
        VerifyCase{"NoFeedOffline",
                   "sha-256",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa11")}},
                   false,
                   "'NuGetPackages/Morvantel.Host.1.0.0.nupkg' is listed in manifest.json "
                   "checksum.files but is missing from the package.",
                   {}},
        VerifyCase{"NotHashedAsUnpacked",
                   "sha-512",
                   kListed,
                   {{std::string(kHost), In(kSha256, "aa11")},
                    {std::string(kPackage), In(kSha256, "bb22")}},
                   false,
                   "'Binaries/Morvantel.Application.Service.exe' was not hashed with SHA-512 as "
                   "it was unpacked, so it cannot be compared with its digest in manifest.json "
                   "checksum.files.",
                   {}}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// One line for all the files the list leaves out: the first ten by name, and the count.
TEST(PackageFileProofUnlistedTest, OneWarningNamesTheFirstTenAndTheCount) {
  // The host is listed and matches, so the warning about the extra files is the sole outcome to
  // look at.
  FileDigests files = {{std::string(kHost), In(kSha256, "aa11")}};
  // The extra files carry no digests, since an unlisted file has nothing to be compared with.
  for (int i = 0; i < 12; ++i) files["Binaries/extra" + std::to_string(i) + ".dll"] = {};
  const Verdict verdict = Judge(files, Manifest("sha-256", {{std::string(kHost), "aa11"}}), false);
  EXPECT_EQ(verdict.refusal, "");
  // Names come in text order, not number order: '.' sorts before '0', so extra1.dll precedes
  // extra10.dll and extra11.dll, which precede extra2.dll. Of the 12 files ten are named, ending
  // with extra7.dll; extra8.dll and extra9.dll are the '2 more'.
  EXPECT_THAT(
      verdict.log,
      ElementsAre("[warn] Framework package ApplicationService: 12 files of the package are "
                  "not listed in manifest.json checksum.files, so their content was not "
                  "verified: 'Binaries/extra0.dll', 'Binaries/extra1.dll', "
                  "'Binaries/extra10.dll', 'Binaries/extra11.dll', 'Binaries/extra2.dll', "
                  "'Binaries/extra3.dll', 'Binaries/extra4.dll', 'Binaries/extra5.dll', "
                  "'Binaries/extra6.dll', 'Binaries/extra7.dll' and 2 more."));
}

// The feed proves what it brings against the package's declared digest; a SHA-256 listing
// that gives the file another digest is not one the feed can satisfy.
TEST(PackageFileProofFeedTest, AFeedPackageMustBeDeclaredWithTheListedSha256) {
  // The listing says 'bb22' but the declaration says '0000', so the absent file counts as missing
  // even though the feed flag is true.
  const FrameworkPackageManifest manifest =
      Manifest("sha-256", {{std::string(kPackage), "bb22"}}, {{"Morvantel.Host", "1.0.0", "0000"}});
  EXPECT_THAT(Judge({}, manifest, true).refusal, HasSubstr("is missing from the package"));
}

// Without digests nothing can be proven; the manifest reader has warned about it.
TEST(PackageFileProofFeedTest, AManifestWithoutDigestsLetsTheFilesThrough) {
  // The algorithm is known but the list is empty. The file then draws no warning, unlike an
  // unlisted file beside a filled list.
  const Verdict verdict = Judge({{"Binaries/anything.dll", {}}}, Manifest("sha-256", {}), false);
  EXPECT_EQ(verdict.refusal, "");
  EXPECT_THAT(verdict.log, IsEmpty());
}

// Follows the choice from the manifest's text to the set of digests taken for each file. An empty
// algorithm means SHA-256, whereas an unknown one gives nullopt, which is a different answer:
// nothing is hashed for the listing's sake.
TEST(PackageFileProofAlgorithmTest, TheManifestsAlgorithmDecidesWhatIsHashed) {
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithm(Manifest("", {})), kSha256);
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithm(Manifest("Sha-512", {})), kSha512);
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithm(Manifest("blake3", {})), std::nullopt);
  using Set = std::set<DigestAlgorithm>;
  EXPECT_EQ(PackageFileProof::DigestsToTake(kHost, kSha512), Set{kSha512});
  // The packages are declared by SHA-256 whatever the listing's algorithm.
  EXPECT_EQ(PackageFileProof::DigestsToTake(kPackage, kSha512), (Set{kSha256, kSha512}));
  // The package is still hashed when the listing's algorithm is unknown, because its declared
  // SHA-256 does not depend on the listing.
  EXPECT_EQ(PackageFileProof::DigestsToTake(kPackage, std::nullopt), Set{kSha256});
  // A .nupkg in a subfolder gets the same answer as a plain file such as the host.
  EXPECT_EQ(PackageFileProof::DigestsToTake("NuGetPackages/sub/x.nupkg", std::nullopt), Set{});
  EXPECT_EQ(PackageFileProof::DigestsToTake(kHost, std::nullopt), Set{});
  // Read from the closed package: a manifest that cannot be read names none (its reading
  // after the unpacking refuses it).
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithmBeforeUnpacking(
                R"({"checksum":{"algorithm":"SHA512","files":{}}})", "/pkg/manifest.json"),
            kSha512);
  // Broken JSON and absent text both give nullopt instead of throwing, so unpacking can go ahead.
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithmBeforeUnpacking("{", "/pkg/manifest.json"),
            std::nullopt);
  EXPECT_EQ(PackageFileProof::DeclaredAlgorithmBeforeUnpacking(std::nullopt, "/pkg/manifest.json"),
            std::nullopt);
}

// The checksum list is left empty and its algorithm set to SHA-512, so the verdict can come from
// nothing but the SHA-256 in the package declaration.
TEST(PackageFileProofRecipeTest, ARoutedPackageMustMatchItsDeclaredDigest) {
  morvantel::testing::TempDir dir;
  const fs::path root = dir.path() / "WorkflowService";
  fs::create_directories(root / "NuGetPackages");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // verify runs. Its content never matters to the result, as the digests are passed in. The
  // lower-case file name must still be found for the id 'Morvantel.Host'.
  std::ofstream(root / "NuGetPackages" / "morvantel.host.1.0.0.nupkg") << "package";
  FrameworkManifestPayloadLayout layout;
  layout.Entries = std::vector<FrameworkManifestPayloadEntry>{{"Morvantel.Host", "1.0.0", ""}};
  const FrameworkPackageManifest manifest =
      Manifest("sha-512", {}, {{"Morvantel.Host", "1.0.0", "ab"}});
  // Each call changes just the digest; folder, layout and manifest stay the same.
  const auto verify = [&](const FileDigest& digest) {
    PackageFileProof::VerifyRecipePackages(
        "Offline payload WorkflowService", root, root / "NuGetPackages",
        {{"NuGetPackages/morvantel.host.1.0.0.nupkg", digest}}, layout, manifest);
  };
  // 'AB' equals the declared 'ab' when letter case is ignored, and the SHA-512 beside it plays no
  // part.
  EXPECT_NO_THROW(verify({{kSha256, "AB"}, {kSha512, "ff"}}));
  try {
    verify(In(kSha256, "cd"));
    // Without this line a call that returned normally would skip the handler and the test would
    // pass.
    FAIL() << "a recipe package that differs from its declared digest was let through";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_THAT(std::string(error.what()),
                HasSubstr("Offline payload WorkflowService: recipe package 'Morvantel.Host' 1.0.0 "
                          "('morvantel.host.1.0.0.nupkg') does not match its SHA-256 in "
                          "manifest.json packages (expected ab, got cd)."));
  }
  // The hex equals the declared 'ab' but was taken with SHA-512. Having no SHA-256 to compare must
  // end in a refusal, not in the check being skipped.
  EXPECT_THROW(verify(In(kSha512, "ab")), errors::InstallationAbortedException);
}

}  // namespace
}  // namespace morvantel::core::framework
