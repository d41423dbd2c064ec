// The framework's roads onto the machine, as processes ("--skip-services": the hosts are
// not what these runs are about): from the release store and its package feed, from the
// offline payload with no network at all, the fall-back from an unreachable store to the
// payload, a reinstall over an earlier layout, and the refusals that leave the install as
// it was (a damaged payload, a release whose last category cannot be deployed), and how the
// per-file digests of a payload's manifests are judged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/served_release.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/installed_instance.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/digest.h"
#include "tools/package_builders/mvpck_builder.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::FakeReleaseStore;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tools::package_builders::SigningKey;
using tools::sample_payload::SamplePayloadBuilder;
using tools::sample_payload::SamplePayloadOptions;
using tools::sample_payload::StoreRelease;

const std::set<std::string> kRunRecords = {"Setup", "Logs"};

std::string ReadText(const fs::path& file) {
  return common::fs::ReadWholeFile(file);
}

class FrameworkAcquisitionProcessTest : public ::testing::Test {
 protected:
  fs::path Root() const { return install_.InstallDir(); }
  fs::path Version() const { return install_.InstanceDir() / "Version"; }
  // The three host directories with their files.
  std::map<std::string, std::string> HostDirectories() const {
    std::map<std::string, std::string> hosts;
    for (const fs::path& dir : {Root() / "Services" / "Application Service",
                                Root() / "Services" / "Workflow Service", Root() / "Web"}) {
      for (auto& [name, content] : TreeContent(dir)) hosts[dir.string() + "/" + name] = content;
    }
    return hosts;
  }

  InstallRun install_;
  SigningKey key_ = SigningKey::Generate("P-256");
};

TEST_F(FrameworkAcquisitionProcessTest, OnlineTheReleaseComesFromTheStoreAndTheFeed) {
  FakeReleaseStore store;
  const ServedRelease served(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

  const ProcessOutcome run = install_.InstallFromStore({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(TextAt(ResultRecord(run), {"data", "installedVersion"}), "v1.04.2");
  EXPECT_EQ(store.Requests(FakeReleaseStore::IsLatest).size(), 4u);
  EXPECT_EQ(store.Requests(FakeReleaseStore::IsDownload).size(), 4u);
  // The Workflow Service ships as a recipe; its host package comes from the feed.
  EXPECT_EQ(store.Requests(FakeReleaseStore::IsFeed).size(), 1u);
  const std::vector<std::string> messages = ProgressMessages(run);
  for (const std::string& category : kAllCategories) {
    EXPECT_THAT(messages, Contains("Signature verified (ECDSA P-256) before extract: " + category));
  }
  EXPECT_THAT(messages, Contains("Framework installed: v1.04.2"));
  // The online marker names the categories in processing order and no source.
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "", kAllCategories);
  EXPECT_EQ(
      ReadText(Root() / "Services" / "Application Service" / "Morvantel.Application.Service.exe"),
      ReadText(SampleHost()));
  EXPECT_EQ(ReadText(Root() / "Services" / "Workflow Service" / "Morvantel.Workflow.Service.exe"),
            ReadText(SampleHost()));
  EXPECT_TRUE(fs::exists(Root() / "Web" / "Morvantel.Web.Portal.exe"));
  EXPECT_TRUE(fs::is_directory(Version() / "Current" / "Dlls"));
  EXPECT_THAT(FoldersStartingWith(Root(), ".staging-"), IsEmpty());
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "complete");
}

// A store that keeps answering 503 for one package (Retry-After 0, so the run's retries
// take no time) is unusable for this run: with the permission and the payload there, the
// payload takes over and the line says which answer made it; without the permission the
// install fails on that answer.
// A package the store will not serve: throttled to the end (503, retried), or a server
// error (500, not retried). The failure names the store, the package and the status; the
// fall-back to the payload says the store answered.
TEST_F(FrameworkAcquisitionProcessTest, OnlineAPackageAnsweredWithAnErrorFallsBackToThePayload) {
  struct Status {
    int code;
    std::string phrase;
    std::size_t requests;
  };
  for (const Status& status :
       {Status{503, "Service Unavailable", 6u}, Status{500, "Internal Server Error", 1u}}) {
    for (const bool allowed : {true, false}) {
      SCOPED_TRACE(std::to_string(status.code) +
                   (allowed ? ", fall-back allowed" : ", fall-back not allowed"));
      InstallRun install;
      FakeReleaseStore store;
      const ServedRelease served(store, key_, "v1.04.2");
      store.Package("v1.04.2", "Web",
                    PeerAnswer{.status = status.code, .headers = {{"Retry-After", "0"}}});
      json::Value settings = StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_);
      settings.Set("Offline", json::Value::Object())
          .Set("AllowFallback", json::Value::Bool(allowed));
      install.WriteSettings(std::move(settings));

      const ProcessOutcome run = install.InstallFromStore({"--skip-services"});

      // Which store, which package, what it answered, and what to do next.
      const std::string answer =
          "SETUP-E006: Framework package v1.04.2-Web.mvpck could not be downloaded: the release "
          "store at " +
          store.BaseUrl() + " answered " + std::to_string(status.code) + " (" + status.phrase +
          "). Nothing of the release was installed from the store: run the install again once "
          "the store serves the package, or install from a payload archive with --offline "
          "--payload <path>.";
      const std::vector<std::string> messages = ProgressMessages(run);
      if (allowed) {
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        // The store answered: it is not called unreachable.
        EXPECT_THAT(messages, Contains("Store answered but did not serve the release (" + answer +
                                       "); trying offline payload.zip"));
        EXPECT_THAT(messages, Not(Contains(StartsWith("Store unreachable ("))));
        ExpectFrameworkLayout(install.InstanceDir(), "v1.04.2", "offline-installed",
                              kAllCategories);
      } else {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(RecordText(ResultRecord(run), "error"), answer);
        EXPECT_THAT(messages, Not(Contains(StartsWith("Store answered but did not serve"))));
      }
      EXPECT_EQ(store
                    .Requests([](const RecordedRequest& request) {
                      return FakeReleaseStore::IsDownload(request) &&
                             request.query.find("category=Web") != std::string::npos;
                    })
                    .size(),
                status.requests);
    }
  }
}

// A store that sends every package as a trickle, far below the floor a download is held
// to, keeps no run for days: once the floor's half minute of grace has passed each download
// ends, naming the package, the store, its rate and the floor, and the bytes that arrived
// stay beside the package's name in the download folder for the next run to resume from.
// With the fall-back allowed the payload takes over, saying the store was too slow; without
// it the install fails with that failure. The two runs go at once, each against a store of
// its own, so that the test waits out the grace once.
TEST_F(FrameworkAcquisitionProcessTest, OnlineAStoreTricklingBelowTheFloorEndsTheDownload) {
  FakeReleaseStore refusing_store;
  FakeReleaseStore falling_back_store;
  const ServedRelease served(refusing_store, key_, "v1.04.2");
  falling_back_store.ServeRelease(served.release());
  for (FakeReleaseStore* store : {&refusing_store, &falling_back_store}) {
    for (const auto& package : served.release().packages) {
      store->Package("v1.04.2", package.category,
                     PeerAnswer{.body = ReadText(package.file),
                                .trickle_bytes = 64,
                                .trickle_pause = std::chrono::milliseconds(100)});
    }
  }
  InstallRun falling_back;
  for (const bool allowed : {false, true}) {
    FakeReleaseStore& store = allowed ? falling_back_store : refusing_store;
    json::Value settings = StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_);
    settings.Set("Offline", json::Value::Object()).Set("AllowFallback", json::Value::Bool(allowed));
    (allowed ? falling_back : install_).WriteSettings(std::move(settings));
  }
  ProgramCopy::Started refused_run =
      install_.StartInstallFromStore({"--skip-services"}, "-refused");
  ProgramCopy::Started fallback_run =
      falling_back.StartInstallFromStore({"--skip-services"}, "-fallback");
  const ProcessOutcome refused = refused_run.Wait();
  const ProcessOutcome fell_back = fallback_run.Wait();

  const auto expect_floor_failure = [&](const std::string& text, const FakeReleaseStore& store) {
    // The first package in category order that is too big to arrive within the grace.
    EXPECT_THAT(text, HasSubstr("SETUP-E006: Framework download orchestration failed: Download of "
                                "'v1.04.2-ApplicationService.mvpck' from " +
                                store.BaseUrl() + " failed: the transfer averaged "));
    EXPECT_THAT(text, HasSubstr(" bytes/s that a download must keep after its first 30 s; the "
                                "bytes that arrived are kept for the next attempt to resume "
                                "from"));
    EXPECT_THAT(text, HasSubstr("below the floor of 16,384 bytes/s"));
  };
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  expect_floor_failure(RecordText(ResultRecord(refused), "error"), refusing_store);
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(
           fs::path(install_.environment().at("TEMP")) / "morvantel-setup" / "framework")) {
    if (entry.path().filename() == "v1.04.2-ApplicationService.mvpck.part" &&
        fs::file_size(entry.path()) > 0) {
      kept.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_FALSE(fs::exists(install_.InstanceDir() / "Version" / "framework.version"));

  ASSERT_EQ(fell_back.exit_code, 0) << fell_back.out << fell_back.err;
  const std::vector<std::string> messages = ProgressMessages(fell_back);
  const auto fall_back_line = std::ranges::find_if(messages, [](const std::string& message) {
    return message.starts_with("Store too slow to serve the release (");
  });
  ASSERT_NE(fall_back_line, messages.end());
  expect_floor_failure(*fall_back_line, falling_back_store);
  EXPECT_THAT(*fall_back_line, EndsWith("); trying offline payload.zip"));
  ExpectFrameworkLayout(falling_back.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
}

// Two online installs of different instances on one machine at once, against a store that
// sends every package slowly, so that their downloads overlap: each run downloads into a
// folder of its own instance and installation folder, and both complete from the store.
TEST_F(FrameworkAcquisitionProcessTest, OnlineTwoInstancesInstalledAtOnceBothComplete) {
  FakeReleaseStore store;
  const ServedRelease served(store, key_, "v1.04.2");
  for (const auto& package : served.release().packages) {
    std::string bytes = ReadText(package.file);
    const std::size_t half = bytes.size() / 2;
    store.Package("v1.04.2", package.category,
                  PeerAnswer{.body = std::move(bytes),
                             .stall_after_body_bytes = half,
                             .stall = std::chrono::milliseconds(1500)});
  }
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

  std::vector<ProgramCopy::Started> runs;
  for (const std::string name : {"Alpha", "Beta"}) {
    runs.push_back(install_.StartInstallFromStore(
        {"--skip-services", "--online", "--install-dir", "C:\\" + name, "--instance-name", name},
        name));
  }
  for (const std::string name : {"Alpha", "Beta"}) {
    SCOPED_TRACE(name);
    const ProcessOutcome run = runs[name == "Alpha" ? 0 : 1].Wait();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(ProgressMessages(run), Contains("Framework installed: v1.04.2"));
    ExpectFrameworkLayout(InstallRun::InstanceDir(install_.InstallDir("C:\\" + name), name),
                          "v1.04.2", "", kAllCategories);
  }
  EXPECT_EQ(store.Requests(FakeReleaseStore::IsDownload).size(), 8u);
}

// An online install killed while it swapped the first host folder (at the swap's fault
// point) leaves its staging folder, with the packages it unpacked there; the next run
// removes it before anything else.
TEST_F(FrameworkAcquisitionProcessTest, OnlineAKilledRunsStagingIsGoneAfterTheNextRun) {
  FakeReleaseStore store;
  const ServedRelease served(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));
  install_.environment()["MORVANTEL_TEST_KILL_AT_SWAP"] = "ApplicationService:begun";
  const ProcessOutcome killed = install_.InstallFromStore({"--skip-services"});
  install_.environment().erase("MORVANTEL_TEST_KILL_AT_SWAP");
  ASSERT_EQ(killed.exit_code, -1) << killed.out << killed.err;
  const std::vector<std::string> staging = FoldersStartingWith(Root(), ".staging-");
  ASSERT_EQ(staging.size(), 1u);

  const ProcessOutcome rerun = install_.InstallFromStore({"--skip-services", "--force"});

  ASSERT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_THAT(FoldersStartingWith(Root(), ".staging-"), IsEmpty());
  EXPECT_THAT(ProgressMessages(rerun), Contains("Removed what an earlier, interrupted run left: " +
                                                (Root() / staging[0]).string()));
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "complete");
}

TEST_F(FrameworkAcquisitionProcessTest, AFailureInTheLastCategoryPutsTheInstalledReleaseBack) {
  FakeReleaseStore store;
  const ServedRelease first(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));
  ASSERT_EQ(install_.InstallFromStore({"--skip-services"}).exit_code, 0);
  const std::map<std::string, std::string> hosts = HostDirectories();
  const std::map<std::string, std::string> version = TreeContent(Version());

  // The next release's Web package carries neither binaries nor a recipe for them.
  const ServedRelease next(store, key_, "v2.00.0");
  const fs::path broken = next.folder() / "broken-Web.mvpck";
  tools::package_builders::MvpckBuilder()
      .Manifest(tools::package_builders::SampleManifestJson(
          "Web", "v2.00.0", {{"README.txt", tools::package_builders::Sha256Hex("no binaries\n")}}))
      .SignWith(key_)
      .Entry("README.txt", "no binaries\n")
      .WriteTo(broken);
  store.Release("Web", "v2.00.0", ReadText(broken));

  const ProcessOutcome run = install_.InstallFromStore({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(RecordText(ResultRecord(run), "error"),
              StartsWith("SETUP-E006: Category 'Web' has no Binaries/ directory and none was "
                         "produced from manifest.payloadLayout"));
  EXPECT_THAT(ProgressMessages(run), Contains("Deploying: WorkflowService"));
  // The host directories swapped before Web are back, the pool, ledger and markers name the
  // installed release, and nothing of the run is left behind.
  EXPECT_EQ(HostDirectories(), hosts);
  EXPECT_EQ(TreeContent(Version()), version);
  EXPECT_THAT(FoldersStartingWith(Root(), ".staging-"), IsEmpty());
  EXPECT_THAT(FoldersStartingWith(Root(), ".backup-"), IsEmpty());
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "partial");
}

TEST_F(FrameworkAcquisitionProcessTest, OfflineNothingIsAskedOfTheNetwork) {
  FakeReleaseStore store;
  const ServedRelease served(store, key_, "v9.00.0");
  json::Value settings = StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_);
  settings.Set("SetupCrypto", json::Value::Object())
      .Set("StorePublicKeyBase64", json::Value::String(install_.store_key()));
  install_.WriteSettings(std::move(settings));

  const ProcessOutcome run = install_.Install({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(store.peer().Requests(), IsEmpty());
  EXPECT_THAT(ProgressMessages(run), Contains("Framework installed (offline): v1.04.2"));
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
  EXPECT_TRUE(fs::exists(install_.InstanceDir() / "Applications" / "MVPortal" / "MVPortal.mvpck"));
}

TEST_F(FrameworkAcquisitionProcessTest, AReinstallRemovesTheCopyAnEarlierLayoutLeft) {
  // The pool of installs made before the NuGet pool layout kept each version here, beside
  // the manifest such an install wrote.
  morvantel::testing::WriteInstanceManifest(Root(), {.name = "Default", .iis_configured = false});
  const fs::path earlier = Version() / "Current" / "Framework" / "v1.04.2";
  fs::create_directories(earlier);
  std::ofstream(earlier / "Morvantel.Core.dll") << "earlier layout";

  const ProcessOutcome run = install_.Install({"--skip-services", "--force"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(ProgressMessages(run), Contains("Removing existing framework v1.04.2 for reinstall"));
  EXPECT_FALSE(fs::exists(earlier));
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
}

// A payload the machine would not hold as it reads, on a fresh machine: the second spelling
// of a case twin, or a trailing dot Windows drops, would replace the host the manifest's
// digest proves. The payload is refused before anything of it reaches the machine.
struct FreshMachineEntry {
  const char* name;
  std::string entry;
  std::string error;
};

class FreshMachineEntryProcessTest : public FrameworkAcquisitionProcessTest,
                                     public ::testing::WithParamInterface<FreshMachineEntry> {};

TEST_P(FreshMachineEntryProcessTest, OfflineTheEntryOnAFreshMachinePlacesNothing) {
  const fs::path payload =
      install_.MakePayloadVariant(GetParam().name, {"--extra-entry", GetParam().entry});

  const ProcessOutcome run = install_.Install({"--skip-services", "--payload", payload.string()});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_EQ(RecordText(result, "error"), GetParam().error);
  EXPECT_THAT(HostDirectories(), IsEmpty());
  EXPECT_FALSE(fs::exists(Version() / "Current"));
  // Beside the run's own records (its manifest, its log) nothing is under the folder.
  EXPECT_THAT(TreeContent(Root(), kRunRecords), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FreshMachineEntryProcessTest,
    ::testing::Values(
        FreshMachineEntry{"CaseTwinOfTheHost",
                          "ApplicationService/Binaries/morvantel.application.service.dll",
                          "SETUP-E006: Offline payload extract failed: ZIP entry "
                          "'ApplicationService/Binaries/morvantel.application.service.dll' names "
                          "the same file as "
                          "'ApplicationService/Binaries/Morvantel.Application.Service.dll' (names "
                          "that differ only in letter case are one file on Windows)."},
        FreshMachineEntry{"HostWithTrailingDot",
                          "ApplicationService/Binaries/Morvantel.Application.Service.exe.",
                          "SETUP-E006: Offline payload extract failed: ZIP entry "
                          "'ApplicationService/Binaries/Morvantel.Application.Service.exe.' has "
                          "the file name 'Morvantel.Application.Service.exe.', which ends in a "
                          "dot; Windows drops a trailing dot or blank, so the file made would "
                          "have another name."},
        // A control byte in a name without the archive's UTF-8 flag is the control character
        // it is, never the DOS glyph (U+263A) it was once shown as.
        FreshMachineEntry{"ControlByteWithoutTheUtf8Flag",
                          "ApplicationService/Binaries/a\x01"
                          "b.txt",
                          "SETUP-E006: Offline payload extract failed: ZIP entry "
                          "'ApplicationService/Binaries/a\\x01b.txt' holds the control "
                          "character U+0001 in the file name 'a\\x01b.txt'; Windows allows none "
                          "in a file name."},
        // The host's own short name on a volume that keeps short names.
        FreshMachineEntry{"ShortNameOfTheHost", "ApplicationService/Binaries/MORVAN~1.EXE",
                          "SETUP-E006: Offline payload extract failed: ZIP entry "
                          "'ApplicationService/Binaries/MORVAN~1.EXE' has the file name "
                          "'MORVAN~1.EXE', which has the form of a Windows short (8.3) name; on "
                          "a volume that keeps short names Windows opens the file whose short "
                          "name it is, not a file of this name."},
        FreshMachineEntry{"ShortNameOfTheSettings", "Web/Binaries/APPSET~1.JSO",
                          "SETUP-E006: Offline payload extract failed: ZIP entry "
                          "'Web/Binaries/APPSET~1.JSO' has the file name 'APPSET~1.JSO', which "
                          "has the form of a Windows short (8.3) name; on a volume that keeps "
                          "short names Windows opens the file whose short name it is, not a file "
                          "of this name."}),
    [](const ::testing::TestParamInfo<FreshMachineEntry>& info) {
      return std::string(info.param.name);
    });

struct DamagedPayload {
  const char* name;
  std::vector<std::string> builder_options;
  const char* error_start;
};

class DamagedPayloadProcessTest : public ::testing::TestWithParam<DamagedPayload> {
 protected:
  InstallRun install_;
};

TEST_P(DamagedPayloadProcessTest, IsRefusedWithItsCodeSixTextAndLeavesTheInstallAsItWas) {
  const ProcessOutcome first = install_.Install({"--skip-services"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRunRecords);
  const fs::path damaged = install_.MakePayloadVariant(GetParam().name, GetParam().builder_options);

  const ProcessOutcome run =
      install_.Install({"--skip-services", "--force", "--payload", damaged.string()});

  EXPECT_EQ(run.exit_code, 1);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"), StartsWith(GetParam().error_start));
  EXPECT_EQ(TreeContent(root, kRunRecords), before);
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "partial");
  EXPECT_FALSE(fs::exists(root.parent_path() / "evil.txt"));
  ExpectProgressInInstallLog(run, root);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DamagedPayloadProcessTest,
    ::testing::Values(
        DamagedPayload{"BadDigest",
                       {"--bad-digest"},
                       "SETUP-E006: NuGet package hash mismatch for 'Morvantel.Core 1.4.2'."},
        DamagedPayload{"MissingCategory",
                       {"--omit-category", "Web"},
                       "SETUP-E006: Offline payload missing required category directory: Web"},
        DamagedPayload{"ZipSlipEntry",
                       {"--extra-entry", "../evil.txt"},
                       "SETUP-E006: Offline payload extract failed: ZIP entry '../evil.txt' "
                       "contains a '..' segment."},
        DamagedPayload{"CaseTwinOfTheWebConfiguration",
                       {"--extra-entry", "Web/Binaries/Web.config"},
                       "SETUP-E006: Offline payload extract failed: ZIP entry "
                       "'Web/Binaries/Web.config' names the same file as 'Web/Binaries/web.config' "
                       "(names that differ only in letter case are one file on Windows)."},
        DamagedPayload{"ChangedApplicationServiceHost",
                       {"--changed-host", "ApplicationService"},
                       "SETUP-E006: Offline payload ApplicationService: "
                       "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-256 in "
                       "manifest.json checksum.files (expected "},
        DamagedPayload{"ChangedWebPortalHost",
                       {"--changed-host", "Web"},
                       "SETUP-E006: Offline payload Web: 'Binaries/Morvantel.Web.Portal.exe' does "
                       "not match its SHA-256 in manifest.json checksum.files (expected "},
        DamagedPayload{"ChangedWorkflowServiceHostPackage",
                       {"--changed-host", "WorkflowService"},
                       "SETUP-E006: Offline payload WorkflowService: "
                       "'NuGetPackages/Morvantel.WorkflowService.Host.1.4.2.nupkg' does not match "
                       "its SHA-256 in manifest.json checksum.files (expected "},
        DamagedPayload{"NoManifest",
                       {"--no-manifest"},
                       "SETUP-E006: Offline payload carries NuGetPackages but no manifest.json "
                       "\u2014 package hashes cannot be verified."}),
    [](const ::testing::TestParamInfo<DamagedPayload>& info) {
      return std::string(info.param.name);
    });

// A release whose host files differ from what its signed manifest lists: the signature
// holds, the digests do not, and the installed release stays as it was.
struct DamagedRelease {
  const char* name;
  std::string changed_host;
  std::string unlisted_file;
  bool recipes_in_packages;
  const char* error_start;
};

class DamagedReleaseProcessTest : public ::testing::TestWithParam<DamagedRelease> {
 protected:
  InstallRun install_;
  SigningKey key_ = SigningKey::Generate("P-256");
};

TEST_P(DamagedReleaseProcessTest, IsRefusedWithCodeSixNamingTheFileAndLeavesTheInstallAsItWas) {
  FakeReleaseStore store;
  const ServedRelease first(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));
  ASSERT_EQ(install_.InstallFromStore({"--skip-services"}).exit_code, 0);
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRunRecords);

  SamplePayloadOptions damaged;
  if (!GetParam().changed_host.empty()) damaged.changed_host_category = GetParam().changed_host;
  if (!GetParam().unlisted_file.empty()) damaged.unlisted_file_category = GetParam().unlisted_file;
  damaged.recipes_from_feed = !GetParam().recipes_in_packages;
  const ServedRelease next(store, key_, "v2.00.0", damaged);

  const ProcessOutcome run = install_.InstallFromStore({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(RecordText(ResultRecord(run), "error"), StartsWith(GetParam().error_start));
  EXPECT_THAT(ProgressMessages(run), Not(Contains(StartsWith("Materialized "))));
  EXPECT_EQ(TreeContent(root, kRunRecords), before);
  EXPECT_THAT(FoldersStartingWith(root, ".staging-"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DamagedReleaseProcessTest,
    ::testing::Values(
        DamagedRelease{"ChangedApplicationServiceHost", "ApplicationService", "", false,
                       "SETUP-E006: Framework package ApplicationService: "
                       "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-256 "
                       "in manifest.json checksum.files (expected "},
        DamagedRelease{"ChangedWebPortalHost", "Web", "", false,
                       "SETUP-E006: Framework package Web: 'Binaries/Morvantel.Web.Portal.exe' "
                       "does not match its SHA-256 in manifest.json checksum.files (expected "},
        DamagedRelease{"ChangedWorkflowServiceHostPackage", "WorkflowService", "", true,
                       "SETUP-E006: Framework package WorkflowService: "
                       "'NuGetPackages/Morvantel.WorkflowService.Host.2.0.0.nupkg' does not match "
                       "its SHA-256 in manifest.json checksum.files (expected "}),
    [](const ::testing::TestParamInfo<DamagedRelease>& info) {
      return std::string(info.param.name);
    });

// A file the signed manifest does not list is no fault of the listed files' bytes: the
// release installs, and one warning names the file.
TEST_F(FrameworkAcquisitionProcessTest, OnlineAFileTheListLeavesOutIsNamedInAWarning) {
  FakeReleaseStore store;
  SamplePayloadOptions options;
  options.unlisted_file_category = "Web";
  const ServedRelease served(store, key_, "v1.04.2", options);
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

  const ProcessOutcome run = install_.InstallFromStore({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(ProgressMessages(run),
              Contains("[warn] Framework package Web: 1 file of the package is not listed in "
                       "manifest.json checksum.files, so its content was not verified: "
                       "'Binaries/Unlisted.Extra.dll'."));
  EXPECT_TRUE(fs::exists(Root() / "Web" / "Unlisted.Extra.dll"));
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "", kAllCategories);
}

// Offline payloads whose per-file digests an operator meets, each installed on a fresh
// machine: what installs and the line that says how its digests were judged, and what is
// refused, with its code six text and the install directory as it was.
struct PayloadDigests {
  const char* name;
  std::vector<std::string> builder_options;
  bool installs;
  // Installs: a progress line holding this text. Refused: the error's beginning.
  const char* line;
  // Installs: a file the install left (below the install directory), "" for none.
  const char* installed_file;
};

class PayloadDigestsProcessTest : public ::testing::TestWithParam<PayloadDigests> {
 protected:
  InstallRun install_;
};

TEST_P(PayloadDigestsProcessTest, InstallsOrIsRefusedByWhatItsDigestsProve) {
  const PayloadDigests& variant = GetParam();
  const fs::path payload = install_.MakePayloadVariant(variant.name, variant.builder_options);
  const fs::path root = install_.InstallDir();
  std::vector<std::string> arguments = {"--skip-services", "--payload", payload.string()};
  if (!variant.installs) {
    // An installation with the operator's files in its host folder, reinstalled: a refused
    // payload leaves it be.
    morvantel::testing::WriteInstanceManifest(root, {.name = "Default", .iis_configured = false});
    fs::create_directories(root / "Services" / "Application Service");
    std::ofstream(root / "Services" / "Application Service" / "appsettings.json") << "{}\n";
    std::ofstream(root / "Services" / "Application Service" / "notes.txt") << "operator's\n";
    arguments.push_back("--force");
  }
  const std::map<std::string, std::string> before = TreeContent(root, kRunRecords);

  const ProcessOutcome run = install_.Install(arguments);

  const json::Value result = ResultRecord(run);
  const std::vector<std::string> messages = ProgressMessages(run);
  if (!variant.installs) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
    EXPECT_THAT(RecordText(result, "error"), StartsWith(variant.line));
    EXPECT_THAT(RecordText(result, "error"),
                EndsWith("The package was refused before any of its files was deployed."));
    EXPECT_EQ(TreeContent(root, kRunRecords), before);
    EXPECT_EQ(RecordText(install_.Manifest(), "status"), "partial");
    ExpectProgressInInstallLog(run, root);
    return;
  }
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(messages, Contains(HasSubstr(variant.line)));
  // No other line about the digests.
  for (const std::string& message : messages) {
    if (message.starts_with("[warn] ") && message.find("checksum") != std::string::npos) {
      EXPECT_THAT(message, HasSubstr(variant.line));
    }
  }
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
  EXPECT_EQ(
      ReadText(root / "Services" / "Application Service" / "Morvantel.Application.Service.exe"),
      ReadText(SampleHost()));
  if (*variant.installed_file != '\0') {
    EXPECT_TRUE(fs::exists(root / variant.installed_file)) << variant.installed_file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PayloadDigestsProcessTest,
    ::testing::Values(
        PayloadDigests{"Sha512",
                       {"--checksum-algorithm", "sha-512"},
                       true,
                       "Framework installed (offline): v1.04.2",
                       ""},
        PayloadDigests{"Sha512ChangedApplicationServiceHost",
                       {"--checksum-algorithm", "sha-512", "--changed-host", "ApplicationService"},
                       false,
                       "SETUP-E006: Offline payload ApplicationService: "
                       "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-512 "
                       "in manifest.json checksum.files (expected ",
                       ""},
        PayloadDigests{"ListedInLowerCase",
                       {"--listed-in-lower-case", "ApplicationService"},
                       true,
                       "Framework installed (offline): v1.04.2",
                       "Services/Application Service/appsettings.json"},
        PayloadDigests{"UnlistedApplicationServiceFile",
                       {"--unlisted-file", "ApplicationService"},
                       true,
                       "[warn] Offline payload ApplicationService: 1 file of the package is not "
                       "listed in manifest.json checksum.files, so its content was not verified: "
                       "'Binaries/Unlisted.Extra.dll'.",
                       "Services/Application Service/Unlisted.Extra.dll"},
        PayloadDigests{"UnlistedWorkflowServiceFile",
                       {"--unlisted-file", "WorkflowService"},
                       true,
                       "[warn] Offline payload WorkflowService: 1 file of the package is not "
                       "listed in manifest.json checksum.files, so its content was not verified: "
                       "'Binaries/Unlisted.Extra.dll'.",
                       "Services/Workflow Service/Unlisted.Extra.dll"},
        // Its digests are ones no installer can reproduce: had they been compared, the
        // payload would have been refused.
        PayloadDigests{"UnknownAlgorithm",
                       {"--checksum-algorithm", "sha3-256"},
                       true,
                       "/manifest.json' declares checksum algorithm 'sha3-256'; the contract "
                       "specifies sha-256. Its digests cannot be compared against SHA-256 hashes "
                       "computed at install time. The per-file digests were not compared; this "
                       "installer computes sha-256 and sha-512 only.",
                       ""}),
    [](const ::testing::TestParamInfo<PayloadDigests>& info) {
      return std::string(info.param.name);
    });

// When an online install falls back to the offline payload.
struct FallBack {
  const char* name;
  bool store_refuses_connections;  // else the store answers with an HTTP error status
  bool payload_present;
  bool fallback_allowed;
  bool falls_back;
};

class FallBackProcessTest : public ::testing::TestWithParam<FallBack> {
 protected:
  InstallRun install_;
};

TEST_P(FallBackProcessTest, AnUnusableStoreWithAPayloadAndThePermissionFallsBack) {
  const FallBack& road = GetParam();
  FakeReleaseStore answering;  // answers 404 to every request: nothing is scripted
  const std::string store_url = road.store_refuses_connections
                                    ? "http://127.0.0.1:" + InstallRun::FreePort()
                                    : answering.BaseUrl();
  json::Value settings = json::Value::Object();
  settings.Set("Framework", json::Value::Object())
      .Set("StoreBaseUrl", json::Value::String(store_url));
  settings.Set("Offline", json::Value::Object())
      .Set("AllowFallback", json::Value::Bool(road.fallback_allowed));
  // A run that falls back goes on to register; that goes elsewhere (and is deferred), not
  // to the release store.
  settings.Set("Store", json::Value::Object())
      .Set("RegisterUrl", json::Value::String("http://127.0.0.1:" + InstallRun::FreePort() +
                                              "/api/instance/register"));
  install_.WriteSettings(std::move(settings));
  std::vector<std::string> args = {"--skip-services"};
  if (!road.payload_present) {
    args.insert(args.end(), {"--payload", (install_.machine().root() / "none.zip").string()});
  }

  const ProcessOutcome run = install_.InstallFromStore(args);

  const json::Value result = ResultRecord(run);
  const std::vector<std::string> messages = ProgressMessages(run);
  // A store that refuses the connection is unreachable; one that answers with an error
  // status was reached, and its line says so.
  const std::string lead = road.store_refuses_connections
                               ? "Store unreachable ("
                               : "Store answered but did not serve the release (";
  const auto fallback_line = std::find_if(messages.begin(), messages.end(), [](const auto& m) {
    return m.starts_with("Store unreachable (") || m.starts_with("Store answered but");
  });
  if (road.falls_back) {
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_NE(fallback_line, messages.end());
    EXPECT_THAT(*fallback_line, StartsWith(lead + "SETUP-E006: "));
    EXPECT_THAT(*fallback_line, EndsWith("); trying offline payload.zip"));
    ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
  } else {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
    EXPECT_THAT(RecordText(result, "error"), StartsWith("SETUP-E"));
    EXPECT_EQ(fallback_line, messages.end());
    EXPECT_FALSE(fs::exists(install_.InstanceDir() / "Version" / "framework.version"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FallBackProcessTest,
    ::testing::Values(FallBack{"RefusedConnection", true, true, true, true},
                      FallBack{"HttpErrorStatus", false, true, true, true},
                      FallBack{"NoPayload", true, false, true, false},
                      FallBack{"FallBackNotAllowed", true, true, false, false}),
    [](const ::testing::TestParamInfo<FallBack>& info) { return std::string(info.param.name); });

// ---- names Windows reads otherwise ----

// One entry added to the Application Service's binaries that Windows would not write as
// named: onto the proven host itself (a trailing dot or blank is dropped), onto a device, into
// a stream, or not at all.
struct WindowsNamedEntry {
  const char* label;
  std::string entry;         // below the category's "Binaries"
  std::string refused_part;  // what the refusal says after naming the entry
};

const std::string kDeviceEntry =
    ", which is the name of a Windows device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with or "
    "without an extension); Windows opens the device, not a file.";
const std::string kDroppedDotEntry =
    ", which ends in a dot; Windows drops a trailing dot or blank, so the file made would have "
    "another name.";

const std::vector<WindowsNamedEntry> kWindowsNamedEntries = {
    {"HostWithTrailingDot", "Morvantel.Application.Service.exe.",
     "has the file name 'Morvantel.Application.Service.exe.'" + kDroppedDotEntry},
    {"HostWithTrailingBlank", "Morvantel.Application.Service.exe ",
     "has the file name 'Morvantel.Application.Service.exe ', which ends in a blank"},
    {"SettingsWithTrailingDot", "appsettings.json.",
     "has the file name 'appsettings.json.'" + kDroppedDotEntry},
    {"ScriptsFolderWithTrailingBlank", "Scripts /uninstall-instance.ps1",
     "has the folder name 'Scripts ', which ends in a blank; Windows drops a trailing dot or "
     "blank, so the folder made would have another name."},
    {"Con", "CON", "has the file name 'CON'" + kDeviceEntry},
    {"NulWithExtension", "nul.txt", "has the file name 'nul.txt'" + kDeviceEntry},
    {"Lpt1", "lpt1", "has the file name 'lpt1'" + kDeviceEntry},
    {"AuxWithTwoExtensions", "aux.tar.gz", "has the file name 'aux.tar.gz'" + kDeviceEntry},
    {"ComSuperscriptOne", "COM\u00B9", "has the file name 'COM\u00B9'" + kDeviceEntry},
    {"Com1InAFolder", "Logs/COM1.log", "has the file name 'COM1.log'" + kDeviceEntry},
    {"AlternateDataStream", "appsettings.json:ads",
     "holds ':' in the file name 'appsettings.json:ads'; Windows allows ':' only right after the "
     "drive letter. Past it, NTFS takes the rest of the name for a stream of 'appsettings.json'."},
    {"DriveInsideAName", "C:evil.txt", "holds ':' in the file name 'C:evil.txt';"},
    {"AngleBrackets", "a<b>.txt",
     "holds '<' in the file name 'a<b>.txt'; Windows allows none of < > \" | ? * in a file name."},
    {"QuestionMark", "q?.txt", "holds '?' in the file name 'q?.txt';"},
    {"ShortNameOfTheHost", "MORVAN~1.EXE",
     "has the file name 'MORVAN~1.EXE', which has the form of a Windows short (8.3) name;"},
};

std::string EntryLabel(const ::testing::TestParamInfo<WindowsNamedEntry>& info) {
  return std::string(info.param.label);
}

const fs::path kProvenHost =
    fs::path("Services") / "Application Service" / "Morvantel.Application.Service.exe";

class WindowsNamedPayloadEntryProcessTest : public ::testing::TestWithParam<WindowsNamedEntry> {
 protected:
  InstallRun install_;
};

// Over an installed instance, so that the host the entry would replace is there: the payload
// is refused before anything of it is placed, and the install stays as it was.
TEST_P(WindowsNamedPayloadEntryProcessTest, IsRefusedBeforeAnythingIsPlaced) {
  const WindowsNamedEntry& c = GetParam();
  ASSERT_EQ(install_.Install({"--skip-services"}).exit_code, 0);
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRunRecords);
  const std::string host = ReadText(root / kProvenHost);
  const std::string name = "ApplicationService/Binaries/" + c.entry;
  const fs::path payload = install_.MakePayloadVariant(c.label, {"--extra-entry", name});

  const ProcessOutcome run =
      install_.Install({"--skip-services", "--force", "--payload", payload.string()});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"),
              StartsWith("SETUP-E006: Offline payload extract failed: ZIP entry '" + name + "' " +
                         c.refused_part));
  EXPECT_EQ(ReadText(root / kProvenHost), host) << "the proven host stays";
  EXPECT_EQ(TreeContent(root, kRunRecords), before);
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowsNamedPayloadEntryProcessTest,
                         ::testing::ValuesIn(kWindowsNamedEntries), EntryLabel);

class WindowsNamedPackageEntryProcessTest : public ::testing::TestWithParam<WindowsNamedEntry> {
 protected:
  InstallRun install_;
  SigningKey key_ = SigningKey::Generate("P-256");
};

// The same entry in the release store's ApplicationService package, signed and served: the
// package is refused before anything of it is unpacked into place.
TEST_P(WindowsNamedPackageEntryProcessTest, IsRefusedBeforeAnythingIsPlaced) {
  const WindowsNamedEntry& c = GetParam();
  FakeReleaseStore store;
  const ServedRelease first(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));
  ASSERT_EQ(install_.InstallFromStore({"--skip-services"}).exit_code, 0);
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRunRecords);
  const std::string host = ReadText(root / kProvenHost);
  SamplePayloadOptions named;
  named.extra_entry = "ApplicationService/Binaries/" + c.entry;
  const ServedRelease next(store, key_, "v2.00.0", named);

  const ProcessOutcome run = install_.InstallFromStore({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(RecordText(ResultRecord(run), "error"),
              StartsWith("SETUP-E006: Framework package ApplicationService could not be "
                         "unpacked: ZIP entry 'Binaries/" +
                         c.entry + "' " + c.refused_part));
  EXPECT_EQ(ReadText(root / kProvenHost), host) << "the proven host stays";
  EXPECT_EQ(TreeContent(root, kRunRecords), before);
  EXPECT_THAT(FoldersStartingWith(root, ".staging-"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowsNamedPackageEntryProcessTest,
                         ::testing::ValuesIn(kWindowsNamedEntries), EntryLabel);

// ---- the install folder's length ----

// An online release is not on the machine before the run: its packages are judged once they
// are downloaded, before any is unpacked, and a path over the Windows limit refuses the
// release with nothing of it placed.
TEST_F(FrameworkAcquisitionProcessTest, OnlineAPackagePathOverTheLimitIsRefusedBeforeItIsPlaced) {
  // The offline road names how long the release's longest path is for a folder.
  const std::string probe_folder = "C:\\" + std::string(147, 'd');
  const ProcessOutcome probe = install_.Install({"--skip-services", "--install-dir", probe_folder});
  ASSERT_EQ(probe.exit_code, 2) << probe.out << probe.err;
  const std::string measured = RecordText(ResultRecord(probe), "error");
  const std::size_t at = measured.find("', is ");
  ASSERT_NE(at, std::string::npos) << measured;
  const std::size_t over = std::stoul(measured.substr(at + 6)) - 259;
  const std::string folder = "C:\\" + std::string(147 - over + 1, 'd');
  FakeReleaseStore store;
  const ServedRelease release(store, key_, "v1.04.2");
  install_.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

  const ProcessOutcome run =
      install_.InstallFromStore({"--skip-services", "--install-dir", folder});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"),
              StartsWith("SETUP-E006: Install directory '" + folder +
                         "' leaves too little room for the files the install writes below it: "
                         "the longest, '" +
                         folder + "\\Apps\\Instance\\Default\\Version\\.staging-pool-"));
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("', is 260 characters long, and Windows allows at most 259 in a path. "
                        "Measured over the install directory (" +
                        std::to_string(folder.size()) +
                        " characters), the folders and files of instance 'Default' and the "
                        "release's packages where the install unpacks and places them."));
  const fs::path root = install_.machine().machine().ToNativePath(folder);
  for (const char* host : {"Services/Application Service", "Services/Workflow Service", "Web"}) {
    EXPECT_FALSE(fs::exists(root / host)) << host;
  }
  EXPECT_FALSE(fs::exists(root / "Apps" / "Instance" / "Default" / "Version" / "Current"));
  EXPECT_THAT(FoldersStartingWith(root, ".staging-"), IsEmpty());
}

}  // namespace
}  // namespace morvantel::e2e
