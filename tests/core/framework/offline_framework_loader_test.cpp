/*
 * Runs OfflineFrameworkLoader against real ZIP payloads and real folders, and checks the result it
 * returns, the files it leaves, its log lines and its failure texts. A typical test changes a few
 * fields of the sample options, builds a payload from them, hands it to Load or LoadFailure and
 * then inspects the disk. Where a release is already installed, a TreeSnapshot of the install root
 * taken before the failing run is compared with one taken after it, so an incomplete undo shows as
 * a difference. The temporary folder lies outside that snapshot and is checked through
 * NothingStaged. Parameterised suites reuse the same fixture for damaged payloads, version texts
 * that cannot name a folder, and older releases.
 */
#include "core/framework/offline_framework_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/argument_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/framework_version.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/instance_names.h"
#include "tests/support/small_disk.h"
#include "tests/support/stopping_sink.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"
#include "tests/support/zip_builder.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using install_test::NamesStartingWith;
using install_test::TreeSnapshot;
using morvantel::testing::ReadText;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using tools::sample_payload::SamplePayloadOptions;

class OfflineLoaderTest : public install_test::FrameworkInstallFixture {
 protected:
  // Each call builds a new loader, so two loads in one test share only the disk and log_, which
  // keeps the lines of both. The empty braces pass a stop token that never fires, and an empty
  // requested_version means that the operator named no version.
  FrameworkInstallResult Load(const fs::path& payload, bool reinstall = false,
                              std::string_view requested_version = {}) {
    return OfflineFrameworkLoader(Services())
        .LoadFromPayloadAsync(payload, Root(), morvantel::testing::ParsedName(kInstance), &log_, {},
                              reinstall, requested_version);
  }
  // Runs Load with the same arguments, drops its result and hands back the text of the exception,
  // so a test can compare the whole message the operator would read.
  std::string LoadFailure(const fs::path& payload, bool reinstall = false,
                          std::string_view requested_version = {}) {
    return ThrownMessage([&] { Load(payload, reinstall, requested_version); });
  }
  // The program's folder in the temporary folder: the run's staging goes with the run, and
  // the folders above it that it leaves empty go too.
  bool NothingStaged() const { return !fs::exists(Temp() / "morvantel-setup"); }
};

TEST_F(OfflineLoaderTest, SamplePayloadLandsPoolHostsLedgerMarkersAndPortal) {
  const FrameworkInstallResult result = Load(Payload(SampleOptions()));

  EXPECT_TRUE(result.Installed);
  // The release keeps its padded spelling, v1.04.2, while the package folders below carry 1.4.2.
  // Paths in the pool need the second form, markers and messages the first.
  EXPECT_EQ(result.Version, "v1.04.2");
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Directories, SampleReleaseDirectories());

  // The pool: stored packages, managed libraries of the chosen framework, runtime assets.
  for (const char* file :
       {"NugetPkgs/Morvantel.Gate.1.4.2.nupkg", "NugetPkgs/Newtonsoft.Json.13.0.3.nupkg",
        "NugetLibs/Morvantel.Gate/1.4.2/Morvantel.Gate.dll",
        "NugetLibs/Morvantel.Core/1.4.2/Morvantel.Core.dll",
        "NugetLibs/Newtonsoft.Json/13.0.3/Newtonsoft.Json.dll",
        "runtimes/win-x64/native/e_sqlite3.dll"}) {
    // A folder with the same name would satisfy a plain existence check, so the test asks for a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(Pool() / file)) << file;
  }
  // The hosts: the workflow host came as a recipe and was materialised.
  EXPECT_TRUE(fs::exists(AppServiceDir() / "Morvantel.Application.Service.exe"));
  EXPECT_TRUE(fs::exists(WorkflowServiceDir() / "Morvantel.Workflow.Service.exe"));
  EXPECT_TRUE(fs::exists(WebDir() / "Morvantel.Web.Portal.exe"));
  EXPECT_TRUE(fs::exists(WebDir() / "web.config"));
  // The host file alone would not show which way it arrived. This line proves that it went through
  // the recipe step and was not simply copied.
  EXPECT_TRUE(log_.Has("Materializing recipe payload for category: WorkflowService"));
  EXPECT_TRUE(fs::exists(Instance() / "Applications" / "MVPortal" / "MVPortal.mvpck"));
  EXPECT_TRUE(log_.Has("MVPortal.mvpck placed under Applications/"));

  const std::string ledger = ReadText(VersionDir() / "Current" / "pool-manifest.json");
  // Pins the schema as the first key, and the two-space layout with it, so reordering the keys or
  // changing the indentation of the ledger fails here.
  EXPECT_TRUE(ledger.starts_with("{\n  \"schema\": \"morvantel.instance.pool-ledger@1\",\n"));
  // A host built from a recipe must be listed in the ledger like the files that were copied.
  EXPECT_NE(ledger.find("Morvantel.Workflow.Service.exe"), std::string::npos);

  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.2");
  EXPECT_EQ(ReadText(VersionDir() / "framework.version"),
            SampleReleaseVersionMarker("offline-installed"));
  EXPECT_TRUE(log_.Has("Framework installed (offline): v1.04.2"));
  // The hosts find the version through the pool's anchor assembly.
  EXPECT_EQ(FrameworkVersionSource::ResolveInstance(Instance()).Text(), "v1.04.2");

  // Nothing of the run's own is left: no staging in the temporary folder, none in Version.
  EXPECT_TRUE(NothingStaged());
  EXPECT_TRUE(NamesStartingWith(VersionDir(), ".staging-").empty());
  EXPECT_EQ(errors_.str(), "");
}

// A framework pool holds thousands of small files in a few dozen packages: each library
// file of each package lands in the pool, whole.
TEST_F(OfflineLoaderTest, APayloadOfManySmallFilesInAFewPackagesLandsEveryFile) {
  SamplePayloadOptions options = SampleOptions();
  // This is the total over all filler files, not the size of one: 3 * 40 * 1024 = 122880 bytes
  // over 40 files gives 3072 bytes each, the 3 * 1024 expected below.
  options.filler_bytes = 3 * 40 * 1024;
  options.filler_packages = 3;
  options.filler_files = 40;
  Load(Payload(options));

  for (int package = 1; package <= 3; ++package) {
    // Package numbers start at 1 and are part of the package id, which in turn names the folder in
    // the pool.
    const std::string id = "Sample.Filler." + std::to_string(package);
    const fs::path folder = Pool() / "NugetLibs" / id / "1.0.0";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Checking the size as well as the count catches a file that was created but cut short.
      EXPECT_EQ(entry.file_size(), 3u * 1024) << entry.path();
      ++files;
    }
    // 40 files over 3 packages is 13 each with 1 left over, so the counts are 14, 13 and 13.
    EXPECT_EQ(files, package == 1 ? 14 : 13) << id << ": the one left over goes to the first";
    // Every package holds at least 13 files, so this name must exist in all three.
    EXPECT_TRUE(fs::is_regular_file(folder / (id + ".Part13.dll"))) << id;
  }
}

TEST_F(OfflineLoaderTest, UpdateKeepsOperatorConfigurationAndNamesThePreviousVersion) {
  Load(Payload(SampleOptions("v1.04.1")));
  // The edit has to come after the first load, which puts the host folder in place, and before the
  // second, which replaces it. The text is unlike a shipped configuration, so finding it again
  // proves that the file was carried over.
  WriteFile(AppServiceDir() / "appsettings.json", R"({"operator":"edited"})");

  const FrameworkInstallResult result = Load(Payload(SampleOptions("v1.04.2")));

  EXPECT_EQ(result.Version, "v1.04.2");
  EXPECT_EQ(ReadText(AppServiceDir() / "appsettings.json"), R"({"operator":"edited"})");
  // The escape is the right arrow character. The older version comes from what the first load left
  // on disk, since the second loader is a new object.
  EXPECT_TRUE(log_.Has("Framework updated (offline): v1.04.1 \u2192 v1.04.2"));
  EXPECT_NE(ReadText(VersionDir() / "framework.version").find("\"previousVersion\": \"v1.04.1\""),
            std::string::npos);
  // The previous release's packages stay in the pool beside the new ones.
  EXPECT_TRUE(fs::exists(Pool() / "NugetLibs" / "Morvantel.Gate" / "1.4.1"));
  // Package folders are split by version, so 1.4.1 and 1.4.2 can stand side by side without one
  // overwriting the other.
  EXPECT_TRUE(fs::exists(Pool() / "NugetLibs" / "Morvantel.Gate" / "1.4.2"));
}

// A stop while the payload is unpacked or before a category's host folder is swapped ends
// the load before its next change: a first install leaves no install root, an update leaves
// the installed instance as it stood, and nothing is left staged.
TEST_F(OfflineLoaderTest, AStopRequestEndsTheLoadBeforeItsNextChangeAndUndoesWhatItMade) {
  // Each case names the log line at which the stop is requested and says whether v1.04.1 is
  // installed first. Together they cover a stop during unpacking and one during deployment, on an
  // empty machine and over an existing instance.
  const struct {
    // Must match the loader's log text exactly. If that wording changes, the stop is not requested
    // and the expected exception does not come.
    std::string line;
    bool update;
  } cases[] = {
      {"Extracting offline payload.zip", false},
      {"Deploying offline category: ApplicationService", false},
      {"Extracting offline payload.zip", true},
      {"Deploying offline category: Web", true},
  };
  for (const auto& c : cases) {
    const std::string label = c.line + (c.update ? " (update)" : "");
    // Clears what an earlier case left, so that a first-install case really starts without an
    // install root.
    fs::remove_all(Root());
    if (c.update) Load(Payload(SampleOptions("v1.04.1")));
    // Taken after the optional first install and before the stopped run. In the last case earlier
    // categories have already been swapped in when the stop arrives, so an equal tree afterwards
    // means that they were put back.
    const std::map<std::string, std::string> before = TreeSnapshot(Root());
    // A new sink for each case, because it holds both the lines seen and the stop state. Its token
    // goes to the loader, so reporting the chosen line is itself what requests the stop.
    morvantel::testing::StoppingSink sink(c.line);

    EXPECT_THROW(
        OfflineFrameworkLoader(Services())
            .LoadFromPayloadAsync(Payload(SampleOptions("v1.04.2")), Root(),
                                  morvantel::testing::ParsedName(kInstance), &sink, sink.Token()),
        FrameworkInstallCancelledError)
        << label;

    // The chosen line must be the last one: a later line would mean that the loader began another
    // step before it looked at the token.
    EXPECT_EQ(sink.lines.back(), c.line) << label << ": nothing reported after the stop";
    EXPECT_EQ(TreeSnapshot(Root()), before) << label;
    EXPECT_TRUE(NothingStaged()) << label;
  }
}

// One way to spoil a sample payload, with the start of the message it must lead to.
struct DamagedPayload {
  // Becomes the end of the test's name, so it must be unique in the suite and use only letters,
  // digits and underscores.
  const char* name;
  // Changes the options before the ZIP is built, so the damage is in the payload itself and the
  // loader runs unaltered.
  std::function<void(SamplePayloadOptions&)> damage;
  // The text after "SETUP-E006: ". Only the start is compared, which lets a case stop before a
  // part that depends on the machine, such as the folders listed after "Looked in: ".
  std::string message_start;
};

class DamagedPayloadTest : public OfflineLoaderTest,
                           public ::testing::WithParamInterface<DamagedPayload> {};

// Over an installed release, so that "as it was" covers folders the run moves aside too.
TEST_P(DamagedPayloadTest, FailsWithItsCodeSixTextAndLeavesTheInstallRootAsItWas) {
  // An older release goes in first, so the damaged v1.04.2 counts as an update and is not turned
  // away for its version before the damage is met.
  Load(Payload(SampleOptions("v1.04.1")));
  const auto before = TreeSnapshot(Root());
  SamplePayloadOptions options = SampleOptions("v1.04.2");
  GetParam().damage(options);

  const std::string message = LoadFailure(Payload(options));

  EXPECT_TRUE(message.starts_with("SETUP-E006: " + GetParam().message_start)) << message;
  EXPECT_EQ(TreeSnapshot(Root()), before);
}

// The case-twin entries would be separate files on a case-sensitive disk, so the loader has to
// compare entry names and cannot wait for a clash while writing. For example, "Web.config" is
// refused because the sample already holds "web.config" in the same folder.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DamagedPayloadTest,
    ::testing::Values(
        DamagedPayload{"bad_digest", [](SamplePayloadOptions& o) { o.bad_package_digest = true; },
                       "NuGet package hash mismatch for 'Morvantel.Core 1.4.2'."},
        DamagedPayload{"missing_category", [](SamplePayloadOptions& o) { o.omit_category = "Web"; },
                       "Offline payload missing required category directory: Web"},
        DamagedPayload{"zip_slip_entry",
                       [](SamplePayloadOptions& o) { o.extra_entry = "../evil.txt"; },
                       "Offline payload extract failed: ZIP entry '../evil.txt' contains a '..' "
                       "segment."},
        DamagedPayload{"case_twin_of_the_web_configuration",
                       [](SamplePayloadOptions& o) { o.extra_entry = "Web/Binaries/Web.config"; },
                       "Offline payload extract failed: ZIP entry 'Web/Binaries/Web.config' names "
                       "the same file as 'Web/Binaries/web.config' (names that differ only in "
                       "letter case are one file on Windows)."},
        DamagedPayload{"case_twin_of_the_application_service_host",
                       [](SamplePayloadOptions& o) {
                         // The sample ships this library as "Morvantel.Application.Service.dll",
                         // so the all-lowercase name is a second entry for the same file.
                         o.extra_entry =
                             "ApplicationService/Binaries/morvantel.application.service.dll";
                       },
                       "Offline payload extract failed: ZIP entry "
                       "'ApplicationService/Binaries/morvantel.application.service.dll' names the "
                       "same file as 'ApplicationService/Binaries/Morvantel.Application.Service."
                       "dll' (names that differ only in letter case are one file on Windows)."},
        DamagedPayload{"case_twin_of_the_payload_version",
                       [](SamplePayloadOptions& o) { o.extra_entry = "PAYLOAD.VERSION"; },
                       "Offline payload extract failed: ZIP entry 'PAYLOAD.VERSION' names the "
                       "same file as 'payload.version' (names that differ only in letter case "
                       "are one file on Windows)."},
        DamagedPayload{"no_manifest",
                       [](SamplePayloadOptions& o) { o.omit_framework_manifest = true; },
                       "Offline payload carries NuGetPackages but no manifest.json — package "
                       "hashes cannot be verified. Looked in: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfflineLoaderTest, DamagedPayloadOnAFreshMachineLeavesNoInstallRoot) {
  SamplePayloadOptions options = SampleOptions();
  // The missing category is noticed only when its turn comes, after other hosts are already in
  // place. That makes this a check of the undo as well as of the message.
  options.omit_category = "Web";

  EXPECT_EQ(LoadFailure(Payload(options)),
            "SETUP-E006: Offline payload missing required category directory: Web");

  // The two host directories it had deployed, the pool and every folder are gone again.
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(NothingStaged());
}

// A step that refuses the payload says so however little room the disk has left: only a
// write that failed for want of space is a full disk, and the disk is not even asked.
TEST_F(OfflineLoaderTest, ARefusalOnADiskWithLittleRoomIsReportedAsTheRefusal) {
  SamplePayloadOptions options = SampleOptions();
  options.omit_category = "Web";
  FrameworkInstallServices services = Services();
  std::vector<fs::path> asked;
  // Stands in for the real question about free space and notes every folder asked about, so the
  // test can tell "not asked" from "asked, and the answer was ignored".
  services.free_space = [&](const fs::path& folder) -> std::optional<std::uintmax_t> {
    asked.push_back(folder);
    // Low enough that a loader judging by remaining space would blame the disk instead of the
    // payload.
    return 4096;
  };

  // Calls the loader directly because Load takes a fresh set from Services(), which would lose the
  // replaced free_space.
  const std::string message = ThrownMessage([&] {
    OfflineFrameworkLoader(services).LoadFromPayloadAsync(
        Payload(options), Root(), morvantel::testing::ParsedName(kInstance), &log_);
  });

  EXPECT_EQ(message, "SETUP-E006: Offline payload missing required category directory: Web");
  EXPECT_THAT(asked, ::testing::IsEmpty());
  EXPECT_TRUE(NothingStaged());
}

// The pool is the install root's biggest write: the disk fills there, the failure names
// it with the framework failure code, and the undo leaves the root as empty as it was.
TEST_F(OfflineLoaderTest, APoolThatFillsTheInstallRootsDiskNamesThatDisk) {
  // The small disk holds the install root only. The 8 MiB of filler set below can still be
  // unpacked in the temporary folder, and it overruns these 4 MiB once the pool is written.
  morvantel::testing::SmallDisk disk(Root(), 4 * 1024 * 1024);
  // Skips the test on a machine where such a disk cannot be set up, instead of reporting a failure
  // that says nothing about the loader.
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  SamplePayloadOptions options = SampleOptions();
  options.filler_bytes = 8 * 1024 * 1024;

  const std::string message = LoadFailure(Payload(options));

  EXPECT_THAT(message, ::testing::StartsWith("SETUP-E006: The disk holding " + Root().string() +
                                             " is full (filesystem error: "));
  // The path shows that the pool is first written to a staging folder inside Version, so it takes
  // its room from the install root's own disk.
  EXPECT_THAT(message, ::testing::HasSubstr("No space left on device [" + VersionDir().string() +
                                            "/.staging-pool-"));
  // The root is the small disk itself and existed before the run, so the test expects it empty,
  // not gone.
  EXPECT_TRUE(fs::is_empty(Root())) << "nothing of the run stays on the full disk";
  EXPECT_TRUE(NothingStaged());
}

// The staging folder lies in the temporary folder: a payload bigger than its disk names
// that disk, with the extraction's own words inside.
TEST_F(OfflineLoaderTest, AnExtractionOntoAFullTemporaryDiskNamesThatDisk) {
  // Here the limit is on the temporary folder: 1 MiB against 4 MiB of filler, so the run ends
  // during extraction, before the install root is created.
  morvantel::testing::SmallDisk disk(Temp(), 1024 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  SamplePayloadOptions options = SampleOptions();
  options.filler_bytes = 4 * 1024 * 1024;

  const std::string message = LoadFailure(Payload(options));

  // The message is matched in two pieces because the staging folder's name continues after
  // "Berlin-" with text the test does not know.
  EXPECT_THAT(message, ::testing::StartsWith("SETUP-E006: The disk holding " + Temp().string() +
                                             "/morvantel-setup/offline-staging/Berlin-"));
  EXPECT_THAT(message, ::testing::HasSubstr(" is full (Offline payload extract failed: "
                                            "filesystem error: cannot write the file: No space "
                                            "left on device ["));
  EXPECT_TRUE(NothingStaged());
  EXPECT_FALSE(fs::exists(Root())) << "nothing reached the install root";
}

// A failure that no step gave a code of its own still ends the install with the framework
// failure code, its own words kept: here the portal package cannot get its folder.
TEST_F(OfflineLoaderTest, AFailureWithoutACodeOfItsOwnCarriesTheFrameworkFailureCode) {
  // A file takes the name that the loader needs for a folder, so creating the folder fails with an
  // ordinary filesystem error.
  WriteFile(Instance() / "Applications" / "MVPortal", "an operator's file, not a folder");

  // Catches the exception by type instead of using LoadFailure, because the numeric code must be
  // checked as well as the text.
  try {
    Load(Payload(SampleOptions()));
    // ADD_FAILURE records the problem and goes on, so the check after the try block still runs.
    // FAIL would leave the test here.
    ADD_FAILURE() << "the portal package found a folder";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), 6);
    EXPECT_THAT(failure.what(), ::testing::StartsWith("SETUP-E006: filesystem error: "));
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("MVPortal"));
  }
  // The undo may remove only what the run made, and this file was there before it.
  EXPECT_EQ(ReadText(Instance() / "Applications" / "MVPortal"), "an operator's file, not a folder");
}

// The staging folder lies in the caller's temporary folder, never one the loader finds.
TEST_F(OfflineLoaderTest, ServicesWithoutAClockOrTemporaryFolderAreRefused) {
  for (const bool without_clock : {true, false}) {
    // A fresh set for each pass, so exactly one member is missing at a time and neither refusal
    // can hide the other.
    FrameworkInstallServices services = Services();
    if (without_clock) {
      services.clock = nullptr;
    } else {
      services.temp_folder = nullptr;
    }
    try {
      // The refusal is expected from the constructor, so no payload is needed and no load is
      // started.
      OfflineFrameworkLoader loader(services);
      ADD_FAILURE() << (without_clock ? "no clock" : "no temporary folder") << " was accepted";
    } catch (const common::errors::ArgumentNullError& error) {
      // The exception names the constructor's parameter, not the empty member, so the expected
      // name is the same in both passes.
      EXPECT_EQ(error.ParamName(), "services");
    }
  }
}

TEST_F(OfflineLoaderTest, ALinkEntryIsRefusedByNameBeforeAnythingIsUnpacked) {
  // UnixMode applies to the entry added just before it. In 0120777 the leading 012 marks a
  // symbolic link and 0777 holds its permissions; the entry's content, "/etc", is the link's
  // target. If the link were created, the path of the next entry would lead through it and out of
  // the staging folder.
  const fs::path payload = morvantel::testing::ZipBuilder()
                               .Add("payload.version", "v1.04.2")
                               .Add("Framework", "/etc")
                               .UnixMode(0120777)
                               .Add("Framework/Binaries/Morvantel.Core.dll", "MZ")
                               .WriteTo(scratch_ / "link-payload.zip");

  EXPECT_EQ(LoadFailure(payload),
            "SETUP-E006: Offline payload extract failed: ZIP entry 'Framework' is a symbolic link; "
            "only files and folders are unpacked.");
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(NothingStaged());
}

TEST_F(OfflineLoaderTest, FailedExtractionLeavesNoStagingFolderAndNoInstallRoot) {
  SamplePayloadOptions options = SampleOptions();
  options.extra_entry = "../evil.txt";

  // The returned text is dropped on purpose: the damaged-payload suite checks the wording for this
  // same entry, and this test looks only at what is left on disk.
  LoadFailure(Payload(options));

  EXPECT_FALSE(fs::exists(Root()));
  // A refused payload is not kept in the temporary folder for anyone to clean up.
  EXPECT_TRUE(NothingStaged());
  EXPECT_FALSE(fs::exists(Temp() / "morvantel-setup" / "evil.txt"));
}

// The parameter is written as the payload's version text, which the loader would otherwise use as
// a folder name.
class EscapingVersionTest : public OfflineLoaderTest,
                            public ::testing::WithParamInterface<const char*> {};

// A reinstall deletes "Current/Framework/<version>": "../.." there would be the instance's
// "Version" folder.
TEST_P(EscapingVersionTest, IsRefusedBeforeAnythingIsDeletedOrWritten) {
  Load(Payload(SampleOptions("v1.04.1")));
  // Makes sure that "Current/Framework" exists, so a path such as "Current/Framework/../.." would
  // really resolve, and gives a wrong deletion something to remove that the snapshot would miss.
  WriteFile(VersionDir() / "Current" / "Framework" / "keep.txt", "legacy");
  const auto before = TreeSnapshot(Root());
  SamplePayloadOptions options = SampleOptions();
  options.payload_version_text = GetParam();

  // Asks for a reinstall because that is the run that deletes the version's folder.
  const std::string message = LoadFailure(Payload(options), /*reinstall=*/true);

  EXPECT_EQ(message, "SETUP-E006: Framework version '" + std::string(GetParam()) +
                         "' cannot name a folder of the instance's framework tree: it is empty, "
                         "'.' or '..', or carries a path separator, a drive or a character no "
                         "file name may hold. The release is refused before anything under the "
                         "install root is deleted or written.");
  EXPECT_EQ(TreeSnapshot(Root()), before);
}

// "Current/Framework/.." would be "Current" itself, "a/b" would be a nested folder, and "C:\x"
// holds a drive and a backslash, refused on every platform. The tests are named by index, since
// these texts hold characters that a test name may not.
INSTANTIATE_TEST_SUITE_P(Versions, EscapingVersionTest,
                         ::testing::Values("../..", "..", "C:\\x", "a/b"),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST_F(OfflineLoaderTest, MissingPayloadVersionInstallsTheDefaultVersion) {
  SamplePayloadOptions options = SampleOptions();
  // Leaves the entry out altogether, which is a different case from an entry that is present but
  // blank.
  options.write_payload_version = false;

  EXPECT_EQ(Load(Payload(options)).Version, "v0.00.0");
  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v0.00.0");
}

TEST_F(OfflineLoaderTest, TopLevelPackagesWithoutFrameworkFolderSkipTheFrameworkCategory) {
  SamplePayloadOptions options = SampleOptions();
  options.packages_at_top = true;
  // With the packages at the top level the Framework folder may be absent. Omitting Web, by
  // contrast, is an error.
  options.omit_category = "Framework";

  const FrameworkInstallResult result = Load(Payload(options));

  // The result still needs an entry for Framework, so it points at the pool's library folder,
  // where the packages were unpacked.
  EXPECT_EQ(result.Directories.at(FrameworkCategoryKind::Framework),
            (Pool() / "NugetLibs").string());
  EXPECT_TRUE(fs::exists(Pool() / "NugetLibs" / "Morvantel.Gate" / "1.4.2" / "Morvantel.Gate.dll"));
  EXPECT_FALSE(log_.Has("Deploying offline category: Framework"));
  EXPECT_TRUE(log_.Has("Deploying offline category: Web"));
  EXPECT_TRUE(log_.StartingWith("Third-party closure:").empty());
}

TEST_F(OfflineLoaderTest, InstalledVersionIsRefusedUnlessReinstallIsAsked) {
  const fs::path installed = VersionDir() / "Current" / "Framework" / "v1.04.2";
  // One file in the folder named after the version is enough to count as installed; no marker or
  // active file is written here.
  WriteFile(installed / "Morvantel.Gate.dll", "old");
  const fs::path payload = Payload(SampleOptions());

  try {
    Load(payload);
    FAIL() << "expected the refusal";
  } catch (const errors::FrameworkAlreadyInstalledException& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "SETUP-E010: Framework version v1.04.2 is already installed at " +
                  installed.string() + ". Remove it manually if you want to reinstall.");
  }
  // The refusal has to come before the first host is deployed.
  EXPECT_FALSE(fs::exists(AppServiceDir()));

  Load(payload, /*reinstall=*/true);
  // The old folder goes and is not made again, because the new release puts its libraries in the
  // pool.
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(log_.Has("Removing existing framework v1.04.2 for reinstall"));
}

TEST_F(OfflineLoaderTest, LegacyPoolIsReportedAndLeftInPlace) {
  WriteFile(VersionDir() / "Framework" / "old.dll", "legacy");

  Load(Payload(SampleOptions()));

  EXPECT_EQ(ReadText(VersionDir() / "Framework" / "old.dll"), "legacy");
  // Counts the matching lines, so a warning given twice fails as well as one not given.
  EXPECT_EQ(log_.StartingWith("[warn] Legacy framework pool found at '" +
                              (VersionDir() / "Framework").string() + "'.")
                .size(),
            1u);
}

TEST_F(OfflineLoaderTest, ArgumentsAreCheckedBeforeAnythingIsCreated) {
  // One loader serves all the calls below, so a refused call must not spoil the next. The null log
  // sink shows that reporting is optional.
  OfflineFrameworkLoader loader(Services());
  try {
    loader.LoadFromPayloadAsync("", Root(), morvantel::testing::ParsedName(kInstance), nullptr);
    FAIL();
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "payloadZipPath");
    EXPECT_STREQ(error.what(), "payloadZipPath is required.");
  }
  EXPECT_EQ(ThrownMessage([&] {
              loader.LoadFromPayloadAsync(scratch_ / "none.zip", Root(),
                                          morvantel::testing::ParsedName(kInstance), nullptr);
            }),
            "SETUP-E006: Offline payload zip not found: " + (scratch_ / "none.zip").string());
  EXPECT_EQ(
      ThrownMessage([&] {
        // The name holds an escape character, which a terminal would obey if it were printed raw.
        // In the message it must appear as the four visible characters \x1B.
        loader.LoadFromPayloadAsync(scratch_ / "no\x1b[2Jne.zip", Root(),
                                    morvantel::testing::ParsedName(kInstance), nullptr);
      }),
      "SETUP-E006: Offline payload zip not found: " + (scratch_ / "no\\x1B[2Jne.zip").string())
      << "the path as the operator gave it, its control characters escaped";
  // From here on the payload is real, so the next two refusals can come only from the empty
  // install path and from the stop.
  const fs::path payload = Payload(SampleOptions());
  try {
    loader.LoadFromPayloadAsync(payload, "", morvantel::testing::ParsedName(kInstance), nullptr);
    FAIL();
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "installPath");
  }
  std::stop_source stop;
  // The stop is requested before the call, so the loader must look at the token before it creates
  // its first folder.
  stop.request_stop();
  EXPECT_THROW(
      loader.LoadFromPayloadAsync(payload, Root(), morvantel::testing::ParsedName(kInstance),
                                  nullptr, stop.get_token()),
      FrameworkInstallCancelledError);
  EXPECT_FALSE(fs::exists(Root()));
  // Not even the temporary folder may be created by a call that is refused at once.
  EXPECT_FALSE(fs::exists(Temp()));
}

TEST_F(OfflineLoaderTest, TheDefaultInstanceNameMeansTheDefaultFolder) {
  OfflineFrameworkLoader(Services())
      .LoadFromPayloadAsync(Payload(SampleOptions()), Root(),
                            common::instance_layout::InstanceName::Default(), nullptr);
  EXPECT_TRUE(
      fs::exists(Root() / "Apps" / "Instance" / "Default" / "Version" / "framework.version"));
}

TEST_F(OfflineLoaderTest, ManifestSearchesFindTheFrameworkFolderFirst) {
  const fs::path staging = scratch_ / "staging";
  WriteFile(staging / "manifest.json", "{}");
  // Candidates are tried in order. The empty one is passed over, and "Framework" does not exist
  // yet, so the search ends at the staging folder's own manifest.
  EXPECT_EQ(OfflineFrameworkLoader::FindExistingManifest({"", staging / "Framework", staging}),
            staging / "manifest.json");
  WriteFile(staging / "Framework" / "manifest.json", "{}");
  // Both manifests exist now, and the one in the Framework folder wins over the one at the top.
  EXPECT_EQ(OfflineFrameworkLoader::ResolveOfflineManifestPath(
                staging, staging / "Framework", staging / "Framework" / "NuGetPackages"),
            staging / "Framework" / "manifest.json");
  EXPECT_EQ(OfflineFrameworkLoader::FindExistingManifest({scratch_ / "nowhere"}), std::nullopt);
}

// The payload's own version against the installed v1.05.0: only an older one that the
// operator did not name is refused; a payload that names no version of its own cannot be
// shown to be older and installs under the default version, as it always has.
struct OfflineRollbackCase {
  const char* name;
  std::optional<std::string> payload_version;  // none: no "payload.version" at all
  // The version the operator asked for by name; empty when none was named.
  const char* requested;
  // When set, it is expected both in the result and in the active file, in exactly this spelling.
  const char* installed_version;  // nullptr: refused
};

class OfflineRollbackTest : public OfflineLoaderTest,
                            public ::testing::WithParamInterface<OfflineRollbackCase> {};

TEST_P(OfflineRollbackTest, AnOlderPayloadNeedsToBeAskedForByName) {
  const OfflineRollbackCase& c = GetParam();
  Load(Payload(SampleOptions("v1.05.0")));
  // The packages inside stay those of v1.04.2 in every case. Only the version text changes, so the
  // verdict rests on that text alone.
  SamplePayloadOptions options = SampleOptions("v1.04.2");
  if (c.payload_version) {
    options.payload_version_text = *c.payload_version;
  } else {
    options.write_payload_version = false;
  }
  const fs::path payload = Payload(options);

  if (c.installed_version == nullptr) {
    // Reinstall is asked for in refused and accepted cases alike, which shows that it does not
    // count as naming the older version.
    EXPECT_THAT(LoadFailure(payload, /*reinstall=*/true, c.requested),
                ::testing::StartsWith("SETUP-E006: Framework release "));
    EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.05.0");
  } else {
    EXPECT_EQ(Load(payload, /*reinstall=*/true, c.requested).Version, c.installed_version);
    EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), c.installed_version);
  }
}

// The permission must match the payload: v1.04.3 does not let v1.04.2 in, while 1.4.2 does, since
// its numbers are equal. A written v0.00.0 is a stated version and is refused as older than
// v1.05.0, whereas a missing or blank file ends at the same v0.00.0 without being judged.
INSTANTIATE_TEST_SUITE_P(
    Versions, OfflineRollbackTest,
    ::testing::Values(OfflineRollbackCase{"Older", "v1.04.2", "", nullptr},
                      OfflineRollbackCase{"OlderAskedForAnother", "v1.04.2", "v1.04.3", nullptr},
                      OfflineRollbackCase{"OlderWrittenAsTheDefault", "v0.00.0", "", nullptr},
                      OfflineRollbackCase{"OlderAskedForByName", "v1.04.2", "v1.04.2", "v1.04.2"},
                      OfflineRollbackCase{"OlderAskedForByItsNumbers", "v1.04.2", "1.4.2",
                                          "v1.04.2"},
                      OfflineRollbackCase{"TheSame", "v1.05.0", "", "v1.05.0"},
                      OfflineRollbackCase{"TheSameInOtherCase", "V1.05.0", "", "V1.05.0"},
                      OfflineRollbackCase{"Newer", "v1.10.0", "", "v1.10.0"},
                      OfflineRollbackCase{"NoVersionFile", std::nullopt, "", "v0.00.0"},
                      OfflineRollbackCase{"BlankVersionFile", " \r\n", "", "v0.00.0"},
                      // Numbers that cannot be read are not judged, as on the online road.
                      OfflineRollbackCase{"UnreadableNumbers", "1.2.3-beta", "", "1.2.3-beta"}),
    [](const ::testing::TestParamInfo<OfflineRollbackCase>& info) { return info.param.name; });

// Refused before anything of the payload is unpacked: no extraction, no staging folder
// left, and not a byte under the install root changed.
TEST_F(OfflineLoaderTest, AnOlderPayloadIsRefusedBeforeAnythingIsUnpacked) {
  Load(Payload(SampleOptions("v1.05.0")));
  WriteFile(AppServiceDir() / "appsettings.json", R"({"operator":"edited"})");
  const auto before = TreeSnapshot(Root());
  const fs::path older = Payload(SampleOptions("v1.04.2"));
  // The first install logged an extraction line of its own. Without clearing, the check below that
  // nothing was extracted would find that line and fail.
  log_.lines.clear();

  EXPECT_EQ(LoadFailure(older, /*reinstall=*/true),
            "SETUP-E006: Framework release v1.04.2 is older than the installed v1.05.0: the "
            "offline payload's release would take this instance back to an earlier version, "
            "which is refused, since an old release can bring back what a later one fixed. "
            "Nothing of it was unpacked, and the installed release stays in place. To install "
            "v1.04.2 over v1.05.0 on purpose, run the same command with --version v1.04.2.");
  EXPECT_EQ(TreeSnapshot(Root()), before);
  EXPECT_TRUE(NothingStaged());
  EXPECT_FALSE(log_.Has("Extracting offline payload.zip"));

  // The same ZIP is accepted once its version is named, so the refusal depended on the request and
  // not on the payload.
  EXPECT_EQ(Load(older, /*reinstall=*/true, "v1.04.2").Version, "v1.04.2");
  EXPECT_TRUE(
      log_.Has("Installing framework v1.04.2 over the newer v1.05.0: asked for by name (--version "
               "v1.04.2)."));
  EXPECT_TRUE(log_.Has("Framework updated (offline): v1.05.0 \u2192 v1.04.2"));
  // The operator's file is carried over when going back to an older release too.
  EXPECT_EQ(ReadText(AppServiceDir() / "appsettings.json"), R"({"operator":"edited"})");
}

// The installed release is the marker's, else "active-framework.txt"'s: an instance that
// has lost its marker is still judged.
TEST_F(OfflineLoaderTest, AnInstanceKnownOnlyByItsActiveFileIsJudgedByIt) {
  Load(Payload(SampleOptions("v1.05.0")));
  // Leaves "active-framework.txt" as the only record of v1.05.0.
  fs::remove(VersionDir() / "framework.version");

  EXPECT_THAT(LoadFailure(Payload(SampleOptions("v1.04.2")), /*reinstall=*/true),
              ::testing::HasSubstr("v1.04.2 is older than the installed v1.05.0"));
}

TEST_F(OfflineLoaderTest, AMarkedVersionIsTheTrimmedTextAndABlankOneIsNone) {
  EXPECT_EQ(OfflineFrameworkLoader::MarkedPayloadVersion(std::nullopt), std::nullopt);
  // The first three bytes are the UTF-8 byte order mark. It is dropped along with the blanks, so a
  // file holding only these counts as naming no version.
  EXPECT_EQ(OfflineFrameworkLoader::MarkedPayloadVersion(std::string("\xEF\xBB\xBF \t\r\n")),
            std::nullopt);
  EXPECT_EQ(OfflineFrameworkLoader::MarkedPayloadVersion(std::string("\xEF\xBB\xBF v1.04.2\r\n")),
            "v1.04.2");
}

// Unlike MarkedPayloadVersion, which returns nothing for a blank text, ReadPayloadVersion always
// ends with a usable version. Code that must know whether the payload named one cannot learn it
// from this result.
TEST_F(OfflineLoaderTest, PayloadVersionIsTrimmedAndBlankMeansTheDefault) {
  const fs::path staging = scratch_ / "staging";
  // The staging folder does not exist yet, so an absent file must give the default and not an
  // exception.
  EXPECT_EQ(OfflineFrameworkLoader::ReadPayloadVersion(staging), "v0.00.0");
  WriteFile(staging / "payload.version", "\xEF\xBB\xBF  v2.01.0 \r\n");
  EXPECT_EQ(OfflineFrameworkLoader::ReadPayloadVersion(staging), "v2.01.0");
  WriteFile(staging / "payload.version", " \n");
  EXPECT_EQ(OfflineFrameworkLoader::ReadPayloadVersion(staging), "v0.00.0");
}

}  // namespace
}  // namespace morvantel::core::framework
