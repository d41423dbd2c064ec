/*
 * Checks how a framework install judges its payload and how it undoes a partial run. The payload
 * tests lay out a small Binaries folder and built packages in a scratch folder, call the static
 * checks of the installer, and compare the exact log line or the thrown SETUP-E006 text. The later
 * tests cover the undo side: folder creation and the staged pool add their undo actions to one
 * RollbackList, and RunRollback then works through it backwards. A pool therefore goes through
 * Create, staging below Root, CommitInto and finally RunRollback, with the same list passed
 * throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/framework/framework_install_run.h"
#include "core/framework/framework_installer.h"
#include "core/framework/staged_pool.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/nupkg_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::NupkgBuilder;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using serialization::FrameworkManifestNuGetPackage;

// Shared ending of the refusals compared here, matched word for word. It is a string_view, so the
// tests wrap it in std::string before joining it with +.
constexpr std::string_view kRetryElsewhere =
    "The install body was refused before any binary or registration was written, but this run "
    "may already have left diagnostic and state files (Setup/instance-*.json, Logs/) under the "
    "install root, so retry with a DIFFERENT --install-dir rather than reusing this one.";

// Only id and version matter to these tests. The digest is a filler of 64 characters, the length
// of a SHA-256 in hex.
FrameworkManifestNuGetPackage Declared(std::string id, std::string version = "1.0.0") {
  FrameworkManifestNuGetPackage package;
  package.Id = std::move(id);
  package.Version = std::move(version);
  package.Sha256 = std::string(64, 'a');
  return package;
}

// GoogleTest builds a fresh fixture for each test, so files and log lines from one case cannot
// reach the next.
class PayloadChecksTest : public ::testing::Test {
 protected:
  // This and Packages() only compute a path. The folder appears when a test writes into it, so a
  // test that writes nothing there runs the check against a folder it never made.
  fs::path Binaries() const { return scratch_ / "Binaries"; }
  fs::path Packages() const { return scratch_ / "NuGetPackages"; }

  TempDir scratch_{"morvantel-checks"};
  CapturingSink log_;
};

// Neither MV_Helper nor Newtonsoft.Json is comparable across channels, so the flat listing counts
// as empty and the Morvantel.Core in the package is not reported as absent. Comparing the whole
// vector also proves that no second line is logged.
TEST_F(PayloadChecksTest, CoverageIsSkippedWithALineWhenBinariesCarryNoMorvantelAssembly) {
  WriteFile(Binaries() / "MV_Helper.dll", "x");
  WriteFile(Binaries() / "Newtonsoft.Json.dll", "x");
  NupkgBuilder("Morvantel.Core", "1.0.0")
      .Lib("net8.0", "Morvantel.Core.dll", "x")
      .WriteInto(Packages());

  FrameworkInstaller::VerifyPlatformAssemblyCoverage(Packages(), Binaries(), "v1", &log_);

  EXPECT_EQ(log_.lines, std::vector<std::string>{
                            "Framework payload carries no flat platform-owned assemblies under "
                            "Binaries/ — packages-only layout, cross-channel coverage check "
                            "skipped."});
}

// With no package to compare against, the check returns without a throw or a log line, even though
// Binaries holds a platform assembly.
TEST_F(PayloadChecksTest, CoverageIsSilentWithoutPackages) {
  WriteFile(Binaries() / "Morvantel.Core.dll", "x");
  FrameworkInstaller::VerifyPlatformAssemblyCoverage(Packages(), Binaries(), "v1", &log_);
  EXPECT_TRUE(log_.lines.empty());
}

// Morvantel.Data does sit in the package, but under netstandard2.0 while net8.0 is the chosen
// folder, so it counts as not carried. MV_Legacy is left out of the comparison, which keeps the
// count at 1. Names are reported without their extension.
TEST_F(PayloadChecksTest, CoverageNamesAnAssemblyNoPackageCarriesUnderTheChosenFramework) {
  WriteFile(Binaries() / "Morvantel.Core.dll", "x");
  WriteFile(Binaries() / "Morvantel.Data.dll", "x");
  WriteFile(Binaries() / "MV_Legacy.dll", "x");  // not compared
  NupkgBuilder("Morvantel.Core", "1.0.0")
      .Lib("net8.0", "Morvantel.Core.dll", "x")
      .Lib("netstandard2.0", "Morvantel.Data.dll", "x")  // not the chosen framework
      .WriteInto(Packages());

  EXPECT_EQ(ThrownMessage([&] {
              FrameworkInstaller::VerifyPlatformAssemblyCoverage(Packages(), Binaries(), "v1.02.0",
                                                                 &log_);
            }),
            "SETUP-E006: Framework package v1.02.0 is internally inconsistent: its flat Binaries/ "
            "listing and its embedded NuGet packages do not cover the same set of "
            "platform-owned assemblies. present in Binaries/ but carried by NO embedded package "
            "(1): Morvantel.Data. A pool assembled from a partial payload fails at "
            "assembly-resolution time instead, far from this cause. " +
                std::string(kRetryElsewhere));
}

// Each side has two names the other lacks, and one failure has to report both lists. The files are
// created in the reverse of the expected order, so creation order alone would not give this text.
// The null log shows that the check can fail without one.
TEST_F(PayloadChecksTest, CoverageNamesBothDirectionsSortedOrdinally) {
  WriteFile(Binaries() / "Morvantel.b.dll", "x");
  WriteFile(Binaries() / "Morvantel.A.dll", "x");
  NupkgBuilder("Morvantel.Z", "1.0.0")
      .Lib("net8.0", "Morvantel.Z.dll", "x")
      .Lib("net8.0", "Morvantel.Y.dll", "x")
      .WriteInto(Packages());

  const std::string message = ThrownMessage([&] {
    FrameworkInstaller::VerifyPlatformAssemblyCoverage(Packages(), Binaries(), "v1", nullptr);
  });

  EXPECT_NE(message.find("present in Binaries/ but carried by NO embedded package (2): "
                         "Morvantel.A, Morvantel.b; carried by an embedded package but absent "
                         "from Binaries/ (2): Morvantel.Y, Morvantel.Z."),
            std::string::npos)
      << message;
}

// The match ignores case in the extension as well as in the name. The two numbers count different
// things: notes.txt and Other.dll are not platform assemblies, leaving 1, while the package total
// includes Other and gives 2.
TEST_F(PayloadChecksTest, CoverageComparesNamesIgnoringCaseAndSaysWhatItVerified) {
  WriteFile(Binaries() / "Morvantel.Core.dll", "x");
  WriteFile(Binaries() / "notes.txt", "x");
  NupkgBuilder("Morvantel.Core", "1.0.0")
      .Lib("net8.0", "morvantel.core.DLL", "x")
      .WriteInto(Packages());
  NupkgBuilder("Other", "1.0.0").Lib("net8.0", "Other.dll", "x").WriteInto(Packages());

  FrameworkInstaller::VerifyPlatformAssemblyCoverage(Packages(), Binaries(), "v3", &log_);

  EXPECT_TRUE(log_.Has(
      "Framework payload coverage verified for v3: 1 platform-owned assemblies present in BOTH "
      "Binaries/ and the 2 embedded NuGet package(s)."));
}

struct ClosureCase {
  // Becomes the test name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> binaries;  // files below the binaries folder
  std::vector<std::string> declared;  // declared package ids
  std::string outcome;                // the log line, or the failure's start
};

// Adds only the parameter interface to the existing fixture. TestWithParam would bring in a second
// ::testing::Test base and make the class ambiguous.
class ForeignClosureTest : public PayloadChecksTest,
                           public ::testing::WithParamInterface<ClosureCase> {};

TEST_P(ForeignClosureTest, TheClosureComesInOneChannelAtLeast) {
  for (const std::string& file : GetParam().binaries) WriteFile(Binaries() / file, "x");
  std::vector<FrameworkManifestNuGetPackage> declared;
  for (const std::string& id : GetParam().declared) declared.push_back(Declared(id));

  const std::string failure = ThrownMessage(
      [&] { FrameworkInstaller::ResolveForeignClosureChannel(Binaries(), declared, &log_); });

  // The branch follows what happened, not what the row expected. A row still cannot pass on the
  // wrong side, because its outcome text would then be compared with the wrong kind of message.
  if (failure == "(no error)") {
    EXPECT_EQ(log_.lines, std::vector<std::string>{GetParam().outcome});
  } else {
    // The row gives just the start of the failure, and the shared retry advice is checked at the
    // end, so any text between the two is left open.
    EXPECT_TRUE(failure.starts_with(GetParam().outcome)) << failure;
    EXPECT_TRUE(failure.ends_with(kRetryElsewhere));
  }
}

// In payload_only the 3 files are one under NugetLibs, one under runtimes and the flat
// Foreign.dll; Morvantel.Core.dll is not foreign. In payload_and_feed MV_Tools is owned, which
// leaves 1 foreign package. In feed_only the bare id morvantel is owned too, so again 1 remains.
// In neither, both packages are owned and no foreign file exists, so the call throws.
INSTANTIATE_TEST_SUITE_P(
    Channels, ForeignClosureTest,
    ::testing::Values(
        ClosureCase{"payload_only",
                    {"NugetLibs/A/1.0/A.dll", "runtimes/win-x64/native/n.dll", "Foreign.dll",
                     "Morvantel.Core.dll"},
                    {"Morvantel.Core"},
                    "Third-party closure: from the payload (3 file(s) under Binaries/NugetLibs, "
                    "Binaries/runtimes and the flat Binaries listing)."},
        ClosureCase{"payload_and_feed",
                    {"Foreign.dll"},
                    {"Newtonsoft.Json", "MV_Tools"},
                    "Third-party closure: from the payload (1 file(s) under Binaries/NugetLibs, "
                    "Binaries/runtimes and the flat Binaries listing), plus 1 foreign package(s) "
                    "from the NuGet channel."},
        ClosureCase{"feed_only",
                    {"Morvantel.Core.dll", "MV_X.dll"},
                    {"Newtonsoft.Json", "morvantel"},
                    "Third-party closure: from the NuGet channel (1 foreign package(s) in "
                    "manifest.packages[]). The payload carried no foreign tree — that is the "
                    "expected shape since Categories:Framework:EmitForeignPayload was retired, "
                    "not a defect."},
        ClosureCase{"neither",
                    {"Morvantel.Core.dll"},
                    {"Morvantel.Core", "MV_Tools"},
                    "SETUP-E006: Framework payload carries NO third-party closure in any "
                    "channel: no Binaries/NugetLibs, no Binaries/runtimes, no foreign assembly "
                    "in the flat Binaries listing, and every one of the 2 package(s) in "
                    "manifest.packages[] is Morvantel-owned."}),
    [](const auto& info) { return std::string(info.param.name); });

// Binaries is never created here and the package list is empty, so a missing folder has to lead to
// the same refusal as one without foreign files.
TEST_F(PayloadChecksTest, ClosureFailureDoesNotNeedALog) {
  EXPECT_TRUE(ThrownMessage([&] {
                FrameworkInstaller::ResolveForeignClosureChannel(Binaries(), {}, nullptr);
              }).starts_with("SETUP-E006: Framework payload carries NO third-party closure"));
}

TEST(LayoutPackagesTest, RoutedPackagesComeInLayoutOrderAndAnUndeclaredOneIsRefused) {
  serialization::FrameworkPackageManifest manifest;
  // host.b and Host.B at 2.0 are one key, because ids are matched without regard to case.
  manifest.Packages = {Declared("Host.A", "1.0"), Declared("host.b", "2.0"),
                       Declared("Host.B", "2.0")};
  serialization::FrameworkManifestPayloadLayout layout;
  // HOST.B and Host.B both resolve to the declared host.b. Repeated routes are not merged, so
  // three entries give three results.
  layout.Entries = {{"HOST.B", "2.0", "sub"}, {"Host.A", "1.0", ""}, {"Host.B", "2.0", ""}};

  const auto routed = FrameworkInstaller::ResolveLayoutPackages(manifest, layout);

  // Fatal on purpose, since the lines below index into the result.
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(routed[0].Id, "host.b");  // of two equal keys the first declared stays
  EXPECT_EQ(routed[1].Id, "Host.A");
  EXPECT_EQ(routed[2].Id, "host.b");

  // A blank target, here a single space, appears in the message as '(category root)'.
  layout.Entries = {{"Host.C", "3.0", " "}};
  EXPECT_EQ(ThrownMessage([&] { FrameworkInstaller::ResolveLayoutPackages(manifest, layout); }),
            "SETUP-E006: manifest.payloadLayout routes 'Host.C' 3.0 to '(category root)', but "
            "manifest.packages[] does not declare that id at that version, so its contents "
            "could not be verified against anything. The two lists are emitted from the same "
            "source by the producer — a disagreement between them means the release was built "
            "by a tool that no longer matches this installer. " +
                std::string(kRetryElsewhere));
}

// An owned id is either the bare name or has a dot after it, so MorvantelX is foreign; an empty or
// absent id is foreign too. The MV_ prefix makes a package owned but does not make its assembly
// comparable, which is why the coverage tests ignore MV_ files.
TEST(PayloadNameTest, OwnershipAndComparability) {
  EXPECT_TRUE(FrameworkInstaller::IsMorvantelOwnedPackageId("morvantel"));
  EXPECT_TRUE(FrameworkInstaller::IsMorvantelOwnedPackageId("MORVANTEL.Core"));
  EXPECT_TRUE(FrameworkInstaller::IsMorvantelOwnedPackageId("mv_tools"));
  EXPECT_FALSE(FrameworkInstaller::IsMorvantelOwnedPackageId("MorvantelX"));
  EXPECT_FALSE(FrameworkInstaller::IsMorvantelOwnedPackageId(""));
  EXPECT_FALSE(FrameworkInstaller::IsMorvantelOwnedPackageId(std::nullopt));
  EXPECT_TRUE(FrameworkInstaller::IsCrossChannelComparable("Morvantel.Core.dll"));
  EXPECT_FALSE(FrameworkInstaller::IsCrossChannelComparable("MV_Core.dll"));
  EXPECT_FALSE(FrameworkInstaller::IsCrossChannelComparable("Newtonsoft.Json.dll"));
}

// Below a, both one.txt and b/two.dll count, whatever their extension. The flat count takes
// Foreign.DLL despite its upper case, and skips both the owned assembly and the nested two.dll,
// giving 1. A missing folder yields 0 instead of an exception.
TEST(PayloadCountTest, FilesAreCountedAtEveryDepthAndMissingFoldersCountNothing) {
  TempDir scratch("morvantel-count");
  WriteFile(scratch / "a" / "one.txt", "x");
  WriteFile(scratch / "a" / "b" / "two.dll", "x");
  WriteFile(scratch / "Foreign.DLL", "x");
  WriteFile(scratch / "Morvantel.Core.dll", "x");
  EXPECT_EQ(FrameworkInstaller::CountFiles(scratch / "a"), 2);
  EXPECT_EQ(FrameworkInstaller::CountFiles(scratch / "missing"), 0);
  EXPECT_EQ(FrameworkInstaller::CountFlatForeignAssemblies(scratch.path()), 1);
  EXPECT_EQ(FrameworkInstaller::CountFlatForeignAssemblies(scratch / "missing"), 0);
}

class VersionFolderNameTest : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(VersionFolderNameTest, OnlyPlainFolderNamesPass) {
  EXPECT_EQ(install_run::IsVersionFolderName(GetParam().first), GetParam().second)
      << GetParam().first;
}

// An inner space is accepted, while separators of either kind, a drive colon, a control character,
// a wildcard and the dot names are refused. The cases are named by index, case_0 to case_11,
// because the values contain characters that GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Names, VersionFolderNameTest,
                         ::testing::Values(std::pair{"v1.04.2", true},
                                           std::pair{"1.2.3-beta+abc", true},
                                           std::pair{"v1 2", true}, std::pair{"", false},
                                           std::pair{".", false}, std::pair{"..", false},
                                           std::pair{"../..", false}, std::pair{"a/b", false},
                                           std::pair{"a\\b", false}, std::pair{"C:x", false},
                                           std::pair{"1.0\t", false}, std::pair{"v1?", false}),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// The third action runs first and records 3, the second throws and is reported under the given
// prefix, and the first still records 1. The list ends up empty, so a second run would not repeat
// any undo.
TEST(RollbackTest, ActionsRunLastFirstAndAFailingOneDoesNotStopTheRest) {
  std::vector<int> order;
  RollbackList rollback = {[&] { order.push_back(1); }, [&] { throw std::runtime_error("busy"); },
                           [&] { order.push_back(3); }};
  std::ostringstream errors;

  install_run::RunRollback(rollback, "[FrameworkInstaller]", errors);

  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  EXPECT_EQ(errors.str(), "[FrameworkInstaller] rollback step failed: busy\n");
  EXPECT_TRUE(rollback.empty());
}

TEST(CreatedFoldersTest, UndoRemovesOnlyTheFoldersTheRunCreatedAndOnlyWhenEmpty) {
  TempDir scratch("morvantel-folders");
  WriteFile(scratch / "existing" / "keep.txt", "x");
  RollbackList rollback;

  // existing was there before the call, so only a, b and c belong to the run. They must be removed
  // from c upwards, since a folder goes only when it is empty.
  install_run::CreateFoldersWithUndo(scratch / "existing" / "a" / "b" / "c", rollback);
  install_run::CreateFoldersWithUndo(scratch / "fresh" / "x", rollback);
  // Added after the folders were made, so the undo may take x but has to keep fresh. Leaving a
  // folder that is in use is not an error, hence the empty error text at the end.
  WriteFile(scratch / "fresh" / "left-by-someone.txt", "x");
  ASSERT_TRUE(fs::is_directory(scratch / "existing" / "a" / "b" / "c"));
  std::ostringstream errors;
  install_run::RunRollback(rollback, "[test]", errors);

  EXPECT_FALSE(fs::exists(scratch / "existing" / "a"));
  EXPECT_TRUE(fs::exists(scratch / "existing" / "keep.txt"));
  EXPECT_FALSE(fs::exists(scratch / "fresh" / "x"));
  EXPECT_TRUE(fs::exists(scratch / "fresh" / "left-by-someone.txt"));
  EXPECT_EQ(errors.str(), "");
}

TEST(StagedPoolTest, CommitMovesFilesInAndItsUndoPutsTheLivePoolBack) {
  TempDir scratch("morvantel-pool");
  const fs::path live = scratch / "Current" / "Nugets";
  WriteFile(live / "NugetLibs" / "A" / "1.0" / "A.dll", "old A");
  // Has no staged counterpart, so it shows that a commit and its undo leave unrelated files of the
  // live pool alone.
  WriteFile(live / "NugetPkgs" / "A.1.0.nupkg", "old package");
  RollbackList rollback;
  std::ostringstream errors;
  StagedPool pool(scratch.path(), "20260301081500000");
  // Create comes before the commit on the same list, so during rollback the commit is undone first
  // and the staging folder is removed after it.
  pool.Create(rollback, errors);
  // A replaces a live file and B is new, so the undo has to restore one and delete the other.
  WriteFile(pool.Root() / "NugetLibs" / "A" / "1.0" / "A.dll", "new A");
  WriteFile(pool.Root() / "NugetLibs" / "B" / "2.0" / "B.dll", "new B");
  // A folder without files must also arrive in the live pool, so moving files alone would not be
  // enough.
  fs::create_directories(pool.Root() / "NugetLibs" / "Empty" / "1.0");

  pool.CommitInto(live, rollback);

  EXPECT_EQ(ReadText(live / "NugetLibs" / "A" / "1.0" / "A.dll"), "new A");
  EXPECT_EQ(ReadText(live / "NugetLibs" / "B" / "2.0" / "B.dll"), "new B");
  EXPECT_TRUE(fs::is_directory(live / "NugetLibs" / "Empty" / "1.0"));

  install_run::RunRollback(rollback, "[test]", errors);

  // The expected listing holds files only, so the folders that the commit added are checked
  // separately below.
  EXPECT_EQ(ListFiles(live),
            (std::vector<std::string>{"NugetLibs/A/1.0/A.dll", "NugetPkgs/A.1.0.nupkg"}));
  EXPECT_EQ(ReadText(live / "NugetLibs" / "A" / "1.0" / "A.dll"), "old A");
  EXPECT_FALSE(fs::exists(live / "NugetLibs" / "B"));
  EXPECT_FALSE(fs::exists(live / "NugetLibs" / "Empty"));
  EXPECT_FALSE(fs::exists(scratch / ".staging-pool-20260301081500000"));
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace morvantel::core::framework

namespace morvantel::core::framework {
namespace {

// The fs alias comes from the earlier unnamed namespace, which is the same namespace throughout
// one translation unit.
TEST(StagedPoolTest, CommitIntoAMissingPoolCreatesItAndItsUndoRemovesItAgain) {
  morvantel::testing::TempDir scratch("morvantel-pool");
  RollbackList rollback;
  std::ostringstream errors;
  StagedPool pool(scratch.path(), "1");
  pool.Create(rollback, errors);
  morvantel::testing::WriteFile(pool.Root() / "NugetPkgs" / "A.nupkg", "a");

  pool.CommitInto(scratch / "Current" / "Nugets", rollback);
  // Confirms that the commit really delivered a file; without it, the empty folder at the end
  // would prove little.
  ASSERT_TRUE(fs::exists(scratch / "Current" / "Nugets" / "NugetPkgs" / "A.nupkg"));
  install_run::RunRollback(rollback, "[test]", errors);

  // Empty means that the staging folder is gone and also Current and Nugets, the parents that the
  // commit had to create.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// Create is never called, so there is no staging folder to read. The commit must accept that and
// not leave an empty live pool behind.
TEST(StagedPoolTest, NothingStagedCreatesNoPool) {
  morvantel::testing::TempDir scratch("morvantel-pool");
  RollbackList rollback;
  StagedPool(scratch.path(), "1").CommitInto(scratch / "Nugets", rollback);
  EXPECT_FALSE(fs::exists(scratch / "Nugets"));
}

}  // namespace
}  // namespace morvantel::core::framework
