// The built program on a machine whose drive D: is a real small disk (a tmpfs the test
// mounts on the drive's folder): the disk runs out of room while the offline payload is
// unpacked, while the framework pool is filled, while the hosts are deployed, and while a
// main instance's console is proven stable. Each run names the full disk with its setup
// code, leaves no JSON file torn, and the last one, which fills the disk after the instance
// stands, does not report success; run again with room and --force, it completes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_run.h"
#include "tests/support/small_disk.h"
#include "tests/support/time_scale.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr std::uintmax_t kMiB = 1024 * 1024;

// Every JSON file below the folder that does not read back whole (read as the hosts read
// their settings), and every temporary file of a write that was cut short.
std::vector<std::string> TornOrLeftOver(const fs::path& folder) {
  std::vector<std::string> found;
  json::ReadOptions tolerant;
  tolerant.allow_comments = true;
  tolerant.allow_trailing_commas = true;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
    if (!name.ends_with(".json")) continue;
    try {
      json::Parse(common::fs::ReadWholeFile(entry.path()), tolerant);
    } catch (const std::exception& failure) {
      found.push_back(entry.path().string() + ": " + failure.what());
    }
  }
  return found;
}

// The pool ledger's placements, each its record's text by its target; the ledger reads whole,
// as the ledger of this schema.
std::map<std::string, std::string> LedgerPlacements(const fs::path& ledger) {
  const json::Value read = json::Parse(common::fs::ReadWholeFile(ledger));
  EXPECT_EQ(RecordText(read, "schema"), "morvantel.instance.pool-ledger@1") << ledger;
  std::map<std::string, std::string> placements;
  for (const json::Value& record : read.FindLastExact("placements")->items()) {
    placements[RecordText(record, "target")] = json::Write(record);
  }
  return placements;
}

// Waits (really: the installer is a process) until its output so far holds the text.
bool WaitForOutput(const ProgramCopy::Started& run, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + testing::Scaled(180s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (run.OutSoFar().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class FullDiskProcessTest : public ::testing::Test {
 protected:
  // Drive D: exists as winsim makes a drive: a folder, here the small disk's mount point.
  FullDiskProcessTest() { fs::create_directories(DriveD()); }

  fs::path DriveD() const { return install_.machine().root() / "D"; }
  fs::path InstallDir() const { return DriveD() / "Morvantel"; }
  fs::path Manifest() const { return InstallRun::ManifestPath(InstallDir(), "Default"); }
  fs::path Ledger() const {
    return InstallDir() / "Apps" / "Instance" / "Default" / "Version" / "Current" /
           "pool-manifest.json";
  }

  // The install's arguments: drive D:, the ports of this test, and the extra ones.
  std::vector<std::string> OnDriveD(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--install-dir", "D:\\Morvantel"};
    args.insert(args.end(), ports_.begin(), ports_.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The user's temporary folder, where the offline payload is unpacked.
  fs::path TemporaryFolder() { return install_.environment().at("TEMP"); }

  // The result of a failed run: INSTALL_ERROR with exit code 1; its error text.
  static std::string FailureOf(const ProcessOutcome& run) {
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const json::Value result = ResultRecord(run);
    EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
    return RecordText(result, "error");
  }

  // The Application Service's registration held for a while, so that the test can fill the
  // disk once the run has got that far.
  void HoldTheApplicationServicesRegistration() {
    HoldTheRegistrationOf("ApplicationService", std::chrono::milliseconds(10000));
  }
  // The registration of the service whose name holds the text, held for that long.
  void HoldTheRegistrationOf(std::string_view service, std::chrono::milliseconds held) {
    install_.machine().EditSettings([service, held](json::Value& settings) {
      json::Value fault = json::Value::Object();
      fault.Set("tool", json::Value::String("sc.exe"));
      fault.Set("verb", json::Value::String("create"));
      fault.Set("argumentsContain", json::Value::String(std::string(service)));
      fault.Set("delayMs", json::Value::Integer(testing::Scaled(held).count()));
      settings.FindLastExact("faults")->PushBack(std::move(fault));
    });
  }

  std::string ManifestStatus() const {
    return RecordText(json::Parse(common::fs::ReadWholeFile(Manifest())), "status");
  }

  InstallRun install_;
  const std::vector<std::string> ports_ = {"--app-port",        InstallRun::FreePort(),
                                           "--workflow-port",   InstallRun::FreePort(),
                                           "--management-port", InstallRun::FreePort()};
};

// The user's temporary folder is a small disk of its own, mounted on its folder of drive C:.
TEST_F(FullDiskProcessTest, AnExtractionThatFillsTheTemporaryDiskNamesItWithItsCode) {
  morvantel::testing::SmallDisk disk(TemporaryFolder(), 8 * kMiB);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path payload = install_.MakePayloadVariant("filler", {"--filler-mb", "24"});

  const std::string error = FailureOf(install_.Install(OnDriveD({"--payload", payload.string()})));

  EXPECT_THAT(error, StartsWith("SETUP-E006: The disk holding " + TemporaryFolder().string() +
                                "/morvantel-setup/offline-staging/Default-"));
  EXPECT_THAT(error, HasSubstr(" is full (Offline payload extract failed: filesystem error: "
                               "cannot write the file: No space left on device ["));
  EXPECT_EQ(ManifestStatus(), "partial");
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
  EXPECT_THAT(TornOrLeftOver(TemporaryFolder()), IsEmpty());
  EXPECT_FALSE(fs::exists(InstallDir() / "Services")) << "nothing reached the install folder";
}

TEST_F(FullDiskProcessTest, APoolThatFillsTheInstallDiskNamesItWithItsCode) {
  morvantel::testing::SmallDisk disk(DriveD(), 16 * kMiB);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  const fs::path payload = install_.MakePayloadVariant("filler", {"--filler-mb", "24"});

  const std::string error = FailureOf(install_.Install(OnDriveD({"--payload", payload.string()})));

  EXPECT_THAT(error, StartsWith("SETUP-E006: The disk holding " + InstallDir().string() +
                                " is full (filesystem error: "));
  EXPECT_THAT(error, HasSubstr("No space left on device [" +
                               InstallRun::InstanceDir(InstallDir(), "Default").string() +
                               "/Version/.staging-pool-"));
  EXPECT_EQ(ManifestStatus(), "partial");
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
}

// The disk fills while the Application Service registers (its registration waits in the
// simulated service manager meanwhile): the Workflow Service's configuration is the next
// write, and the deployment ends there; its failure code reaches the manifest as far as a
// full disk lets it, which is not at all.
TEST_F(FullDiskProcessTest, ADeploymentThatFillsTheInstallDiskNamesItWithItsCode) {
  morvantel::testing::SmallDisk disk(DriveD(), 64 * kMiB);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  HoldTheApplicationServicesRegistration();
  ProgramCopy::Started run = install_.StartInstall(OnDriveD(), "-deploy");
  ASSERT_TRUE(WaitForOutput(run, "Registering Application.Service")) << run.OutSoFar();
  disk.Fill();

  const ProcessOutcome outcome = run.Wait();

  const fs::path workflow_settings =
      InstallDir() / "Services" / "Workflow Service" / "appsettings.json";
  EXPECT_EQ(FailureOf(outcome),
            "SETUP-E006: The disk holding " + InstallDir().string() +
                " is full (filesystem error: cannot write the temporary file for: No space left "
                "on device [" +
                workflow_settings.string() + "])");
  EXPECT_THAT(ProgressMessages(outcome),
              Contains(StartsWith("[warn] install manifest could not be written: The disk "
                                  "holding " +
                                  InstallDir().string() + " is full (")));
  EXPECT_EQ(ManifestStatus(), "partial");
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
}

// The disk fills in the pause between the two probes of the console: the instance is up,
// the registration's files cannot be written and say so, and the final manifest cannot
// be either, so the run fails naming both the manifest and the full disk. Nothing is
// rolled back; with room again, the same install with --force completes the record.
TEST_F(FullDiskProcessTest, ADiskThatFillsDuringTheStabilityWaitFailsTheRunUntilARerun) {
  morvantel::testing::SmallDisk disk(DriveD(), 64 * kMiB);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  ProgramCopy::Started run = install_.StartInstall(OnDriveD(), "-stability");
  ASSERT_TRUE(WaitForOutput(run, "re-probing after 20s")) << run.OutSoFar();
  disk.Fill();

  const ProcessOutcome outcome = run.Wait();

  const std::string error = FailureOf(outcome);
  EXPECT_THAT(error, StartsWith("SETUP-E006: The install manifest " + Manifest().string() +
                                " could not be written: The disk holding " + InstallDir().string() +
                                " is full (filesystem error: "));
  EXPECT_THAT(error, HasSubstr("run the same install again with --force"));
  const std::vector<std::string> messages = ProgressMessages(outcome);
  EXPECT_THAT(messages, Contains("Management UI still responding after 20s (stable)"));
  // What the run wrote after the disk filled is either written or its absence named.
  EXPECT_THAT(messages, Contains(AllOf(StartsWith("[warn] Instance fingerprint could not be "
                                                  "written to '"),
                                       HasSubstr("The disk holding "), HasSubstr(" is full ("))));
  EXPECT_THAT(messages,
              Contains(AllOf(StartsWith("[warn] Store registration deferred"),
                             HasSubstr("could not be queued at '" +
                                       (InstallDir() / "Setup" / "register-queue.json").string() +
                                       "' (The disk holding "))));
  EXPECT_THAT(messages, ::testing::Not(Contains(StartsWith("Install manifest written: "))));
  EXPECT_EQ(ManifestStatus(), "partial");
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
  // Nothing was rolled back: the instance's hosts are there.
  EXPECT_TRUE(fs::exists(InstallDir() / "Services" / "Application Service" /
                         "Morvantel.Application.Service.exe"));

  disk.Free();
  const ProcessOutcome rerun = install_.Install(OnDriveD({"--force"}));

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(ManifestStatus(), "complete");
  EXPECT_TRUE(fs::exists(InstallDir() / "Setup" / "register-queue.json"));
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
}

// The same fill with no small disk at all: drive D:'s capacity in machine.json, set below
// what the drive holds at the moment the Application Service registers (below, so that a
// temporary file that goes meanwhile leaves no room either). The Windows disk-full error is
// a full disk as much as the system's own.
TEST_F(FullDiskProcessTest, ADriveWhoseCapacityIsReachedNamesTheFullDiskWithItsCode) {
  HoldTheApplicationServicesRegistration();
  ProgramCopy::Started run = install_.StartInstall(OnDriveD(), "-capacity");
  ASSERT_TRUE(WaitForOutput(run, "Registering Application.Service")) << run.OutSoFar();
  // The run's temporary files come and go while the drive is measured.
  std::uintmax_t held = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(DriveD(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code vanished;
    const std::uintmax_t size = it->is_symlink(vanished) ? 0 : it->file_size(vanished);
    if (!vanished) held += size;
  }
  install_.machine().EditSettings([held](json::Value& settings) {
    json::Value drive = json::Value::Object();
    drive.Set("capacityBytes", json::Value::Integer(static_cast<std::int64_t>(held / 2)));
    json::Value drives = json::Value::Object();
    drives.Set("D", std::move(drive));
    settings.Set("drives", std::move(drives));
  });

  const ProcessOutcome outcome = run.Wait();

  const fs::path workflow_settings =
      InstallDir() / "Services" / "Workflow Service" / "appsettings.json";
  EXPECT_EQ(FailureOf(outcome), "SETUP-E006: The disk holding " + InstallDir().string() +
                                    " is full (filesystem error: cannot write the temporary file "
                                    "for: There is not enough space on the disk. [" +
                                    workflow_settings.string() + "])");
  EXPECT_EQ(ManifestStatus(), "partial");
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
}

// A reinstall with services whose drive fills once its host folders are swapped, as the
// Update Service is registered: the hosts the swap stopped run again before the failure is
// reported (or the failure says they are stopped, and how to start them); the new host
// folders and the ledger describing them stay as the finished framework step left them. The
// framework step stood, and the host folders it replaced are no longer in place (a backup at
// most): a ledger put back to its old text would describe folders that are not the ones the
// hosts run from. So the ledger reads, holds every placement
// it held before (the same release places the same files), and every file it says is placed
// is there; what it adds is what the swap kept of the running hosts' folders. Not the same
// bytes: it is the reinstall's, with its own time.
TEST_F(FullDiskProcessTest, AFailureAfterTheSwapBringsTheStoppedHostsBack) {
  const ProcessOutcome installed = install_.Install(OnDriveD());
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const std::vector<std::string> hosts = {"Morvantel.Default.ApplicationService",
                                          "Morvantel.Default.WorkflowService"};
  const auto running = [this](const std::string& service) {
    return platform::ServiceStore(install_.machine().machine()).State(service) ==
           platform::ServiceState::Running;
  };
  for (const std::string& host : hosts) ASSERT_TRUE(running(host)) << host;
  const std::map<std::string, std::string> placed = LedgerPlacements(Ledger());
  ASSERT_THAT(placed, Not(IsEmpty()));
  HoldTheRegistrationOf("UpdateService", std::chrono::milliseconds(5000));
  ProgramCopy::Started run = install_.StartInstall(OnDriveD({"--force"}), "-after-swap");
  ASSERT_TRUE(WaitForOutput(run, "[host] create: name=Morvantel.Default.UpdateService"))
      << run.OutSoFar();
  install_.machine().EditSettings([](json::Value& settings) {
    json::Value drive = json::Value::Object();
    drive.Set("capacityBytes", json::Value::Integer(1));
    json::Value drives = json::Value::Object();
    drives.Set("D", std::move(drive));
    settings.Set("drives", std::move(drives));
  });

  const ProcessOutcome outcome = run.Wait();

  const std::string error = FailureOf(outcome);
  EXPECT_THAT(error,
              StartsWith("SETUP-E006: The disk holding " + InstallDir().string() + " is full ("));
  for (const std::string& host : hosts) {
    EXPECT_TRUE(running(host) || error.find("sc.exe start " + host) != std::string::npos)
        << host << ": neither running nor said to be stopped\n"
        << error;
    if (running(host)) {
      EXPECT_THAT(ProgressMessages(outcome), Contains(StartsWith("Starting " + host +
                                                                 " again: it was running when this "
                                                                 "run began")));
    }
  }
  EXPECT_THAT(TornOrLeftOver(DriveD()), IsEmpty());
  const std::map<std::string, std::string> ledger = LedgerPlacements(Ledger());
  for (const auto& [target, record] : placed) {
    EXPECT_THAT(ledger, Contains(Pair(target, record)));
  }
  for (const auto& [target, record] : ledger) {
    if (record.find("purged-not-in-payload") != std::string::npos) continue;
    EXPECT_TRUE(fs::is_regular_file(target)) << record;
  }
  // The reinstall's own ledger, not the first install's: it names the file the running
  // Application Service had left beside its program, which the swap kept.
  const fs::path kept = InstallDir() / "Services" / "Application Service" / "sample-host.started";
  ASSERT_TRUE(ledger.contains(kept.string())) << common::fs::ReadWholeFile(Ledger());
  EXPECT_THAT(ledger.at(kept.string()), HasSubstr("retained-not-in-payload"));
  EXPECT_FALSE(placed.contains(kept.string()));
}

}  // namespace
}  // namespace morvantel::e2e
