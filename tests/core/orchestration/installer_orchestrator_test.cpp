/*
 * Runs whole installs against a simulated machine with scripted steps, then judges them by the
 * thrown message, the recorded step calls, the lines in the progress sink, and the manifest and
 * log left on disk. A test usually adjusts the request, the fake steps or the machine first and
 * then calls Run, which completes the request, runs the orchestrator and keeps its outcome for the
 * assertions. Failures are injected as stored exceptions, and hooks in the fake steps change the
 * surroundings while a run is under way. Near the end some fakes are exchanged for the production
 * steps, to show that these use the run's own clock, random source and environment. Derived
 * fixtures repeat the setup for stop requests and for a secondary instance.
 */
#include "core/orchestration/installer_orchestrator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/fs/file_write_error.h"
#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "core/errors/setup_exceptions.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "tests/core/orchestration/fake_install_steps.h"
#include "tests/support/fake_peer.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using errors::InstallationAbortedException;
using framework::FrameworkCategoryKind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

::morvantel::testing::PeerAnswer ConsolePage() {
  return {.body = std::string(5000, 'c'), .content_type = "text/html"};
}

// The starting point is a main instance named "Default" in prod mode, with steps that succeed, so
// a test states only what differs from a successful install.
class InstallerOrchestratorTest : public ::testing::Test {
 protected:
  InstallerOrchestratorTest() {
    options_.InstallDir = machine_.InstallDir().string();
    // The ports are looked up at run time because the installer checks them for real: fixed
    // numbers could collide with something listening on the machine that runs the tests, and equal
    // ones are refused with SETUP-E005.
    options_.AppPort = platform::testing::UnusedLoopbackPort();
    options_.WorkflowPort = platform::testing::UnusedLoopbackPort();
    options_.MgmtPort = platform::testing::UnusedLoopbackPort();
    // The deployed Application Service serves its console; the test's stand-in takes a
    // port of its own once the hosts are registered, and the instance's options follow it.
    steps_.hosts_started = [this] {
      // The console starts only here because a listener present from the beginning would already
      // hold the port during the port check. The new port is written into options_ in the middle
      // of the run, so it takes effect only as long as the orchestrator reads the port from this
      // same object afterwards.
      console_ = std::make_unique<::morvantel::testing::FakePeer>();
      console_->On("GET", "/", ConsolePage());
      options_.MgmtPort = console_->port();
    };
    steps_.app_service_dir = machine_.InstallDir() / "Services" / "Application Service";
    // This file makes the install folder exist before any run. Tests that expect nothing to be
    // written therefore look for "Logs" and "Setup" and not for the install folder itself.
    morvantel::testing::WriteFile(steps_.app_service_dir / "appsettings.json", "{}");
  }

  // The request completed as the front end completes it, then run.
  std::string Run(logging::ProgressSink* sink, std::stop_token cancellation = {}) {
    // Completion changes options_ in place, for example " None " for the web server becomes
    // "none", and tests may call it earlier themselves. It stands outside ThrownMessage, so an
    // exception from it would end the test and not come back as the returned text.
    CompleteInstallRequest(options_);
    InstallerOrchestrator orchestrator(options_, sink);
    const InstallStepServices services = steps_.Services();
    const InstallPlatform platform = machine_.Platform();
    std::string thrown = morvantel::testing::ThrownMessage(
        [&] { orchestrator.RunAsync(platform, services, cancellation); });
    // The outcome is copied after a failed run too, because ThrownMessage has already caught the
    // exception and the orchestrator is gone once this method returns.
    outcome_ = orchestrator.outcome();
    return thrown;
  }
  std::string Run() { return Run(&machine_.sink); }

  // Holds for the instance "Default" in the machine's own install folder. Tests that use another
  // instance name or another disk build their path themselves.
  fs::path ManifestPath() const {
    return machine_.InstallDir() / "Setup" / "instance-Default.json";
  }
  // The file is read and parsed again on each call, so the result is what the latest write left
  // there.
  common::json::Value Manifest() const {
    return common::json::Parse(morvantel::testing::ReadText(ManifestPath()));
  }
  // A missing member and a JSON null both give "(null)", so a test sees no difference between
  // them. The member pointer refers into the local manifest, which must stay alive until the text
  // has been copied out.
  std::string ManifestMember(std::string_view name) const {
    const common::json::Value manifest = Manifest();
    const common::json::Value* member = manifest.FindFirstExact(name);
    return member == nullptr || member->is_null() ? "(null)" : member->as_string();
  }
  // Gives the first file the folder yields. Directory order is unspecified, so the answer is
  // definite only while a run leaves a single log; an empty folder gives an empty text, and a
  // missing folder throws.
  std::string InstallLog() const {
    for (const auto& entry : fs::directory_iterator(machine_.InstallDir() / "Logs")) {
      return morvantel::testing::ReadText(entry.path());
    }
    return {};
  }
  // Where the line is among the reported ones; the end when it is not there.
  std::ptrdiff_t At(std::string_view line) const {
    // The whole line must match. A missing line gives the number of lines, so an EXPECT_LT with
    // the missing line on its left fails: among 40 lines, 40 < 12 is false.
    const auto& lines = machine_.sink.lines;
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  }
  bool Reported(std::string_view line) const { return machine_.sink.Has(line); }
  std::vector<std::string> ManifestWrites() const {
    // The prefix includes the opening bracket, so it matches "Install manifest written (partial)"
    // but not the closing "Install manifest written: " line that carries the path.
    return machine_.sink.StartingWith("Install manifest written (");
  }

  testing::InstallTestMachine machine_;
  // Null until the hosts_started hook runs. The fixture owns it so that it goes on answering after
  // the hook has returned, while the run waits for the management UI.
  std::unique_ptr<::morvantel::testing::FakePeer> console_;
  InstallationOptions options_;
  // Set by Run alone; tests that build their own orchestrator ask that object for its outcome.
  InstallOutcome outcome_;
  testing::FakeInstallSteps steps_;
};

// Two steps appear twice on purpose. The second "layout 2.0.1" belongs to the main-instance
// bootstrap, and the second "store-base" to the base-app step, which asks for the address again
// after the deployment has used it.
TEST_F(InstallerOrchestratorTest, AMainInstallRunsEveryStepInItsOrder) {
  EXPECT_EQ(Run(), "(no error)");

  const std::string instance_dir =
      (machine_.InstallDir() / "Apps" / "Instance" / "Default").string();
  EXPECT_THAT(steps_.calls, ElementsAre("acquire", "layout 2.0.1", "portal", "store-base",
                                        "store-key https://store.test", "deploy",
                                        "provision Default localhost", "layout 2.0.1", "store",
                                        "federation", "store-base", "instance-id " + instance_dir,
                                        "base-apps https://store.test instance-jwt "));
  EXPECT_LT(At("Install mode: prod"), At("Registering instance (Store)"));
  EXPECT_LT(At("[warn] disk is slow"), At("Management UI still responding after 20s (stable)"));
  // The Store must not hear of an instance that does not answer yet, so the registration comes
  // after the management UI has proved stable.
  EXPECT_LT(At("Management UI still responding after 20s (stable)"),
            At("Registering instance (Store)"));
  // The restart follows the app installation because the running hosts have to load the new app,
  // and the closing manifest line waits until both hosts have been restarted.
  EXPECT_LT(At("Base app installed: MVPortal 1.0.3"),
            At("Restarting Morvantel.Default.ApplicationService (base-app install)"));
  EXPECT_LT(At("Restarting Morvantel.Default.WorkflowService (base-app install)"),
            At("Install manifest written: " + ManifestPath().string()));
  EXPECT_THAT(machine_.sink.lines.back(), StartsWith("[owner] gate skipped: windows"));
  EXPECT_THAT(machine_.sink.lines[machine_.sink.lines.size() - 2], HasSubstr("INSTALL COMPLETE"));

  EXPECT_EQ(ManifestMember("status"), "complete");
  EXPECT_EQ(outcome_.InstalledFrameworkVersion, "2.0.1");
  // For a main install the host binds to loopback only, and the main service address and node
  // fingerprint stay empty. The secondary fixture checks the opposite values.
  const deploy::FrameworkDeployOptions& d = steps_.deployed_with;
  EXPECT_EQ(d.InstallPath, options_.InstallDir);
  EXPECT_EQ(d.BindHost, "127.0.0.1");
  EXPECT_EQ(d.MainServiceUrl, "");
  EXPECT_EQ(d.NodeFingerprint, "");
  EXPECT_EQ(d.MainSite, "http://localhost");
  EXPECT_EQ(d.UpdateStoreBaseUrl, "https://store.test");
  EXPECT_EQ(d.UpdateStorePublicKeyBase64, "KEY");
}

TEST_F(InstallerOrchestratorTest, ThePerInstallLogTakesEveryLineFromTheInstallStartOn) {
  EXPECT_EQ(Run(), "(no error)");
  const std::string log = InstallLog();
  EXPECT_THAT(log,
              HasSubstr("  === Install start: instance='Default' dir='" + options_.InstallDir));
  EXPECT_THAT(log, HasSubstr("  Base app installed: MVPortal 1.0.3\r\n"));
  EXPECT_THAT(log, HasSubstr("  [owner] gate skipped: windows"));
  // Preflight lines come before the log is opened, so they are absent from it. The next check is
  // about secrecy: the instance token that the base-app step receives must not reach the log.
  EXPECT_THAT(log, Not(HasSubstr("[preflight]")));
  EXPECT_THAT(log, Not(HasSubstr("instance-jwt")));
}

// The log has to be fed by the orchestrator itself: if its lines travelled through the caller's
// sink, a null sink would leave the log empty.
TEST_F(InstallerOrchestratorTest, WithoutACallerSinkTheInstallLogStillGetsTheLines) {
  EXPECT_EQ(Run(nullptr), "(no error)");
  EXPECT_THAT(InstallLog(), HasSubstr("  Install manifest written: " + ManifestPath().string()));
}

TEST_F(InstallerOrchestratorTest, EachServiceOrHostRegistrationRewritesTheManifest) {
  EXPECT_EQ(Run(), "(no error)");
  const std::ptrdiff_t host = At("[host] create: name=Morvantel.Default.ApplicationService");
  const std::ptrdiff_t iis = At("[svc] starting IIS: Morvantel.Default.WebPortal");
  // Stops the test when the line is missing, because At then gives the number of lines and the
  // index used below would lie past the end. The checkpoint is expected on the very next line,
  // with nothing reported in between.
  ASSERT_LT(iis, static_cast<std::ptrdiff_t>(machine_.sink.lines.size()));
  EXPECT_THAT(machine_.sink.lines[host + 1], StartsWith("Install manifest written (partial)"));
  EXPECT_THAT(machine_.sink.lines[iis + 1], StartsWith("Install manifest written (partial)"));
  // Start, two checkpoints, after provisioning, the end.
  EXPECT_EQ(ManifestWrites().size(), 5u);
}

// The number 6 carried by the exception shows up twice, as the "SETUP-E006" prefix of the message
// and as failureCode in the manifest. The manifest stays "partial", and the Store is not told
// about an instance that was not deployed.
TEST_F(InstallerOrchestratorTest, AFailedDeploymentLeavesAManifestWithItsCode) {
  steps_.deploy_failure = std::make_exception_ptr(InstallationAbortedException(
      6, "sc.exe create failed for Morvantel.Default.WorkflowService"));
  EXPECT_EQ(Run(), "SETUP-E006: sc.exe create failed for Morvantel.Default.WorkflowService");
  EXPECT_EQ(ManifestMember("status"), "partial");
  EXPECT_EQ(ManifestMember("failureCode"), "SETUP-E006");
  EXPECT_THAT(steps_.calls, Not(Contains("store")));
}

// The first manifest is written before the acquisition starts, and a failure there does not
// rewrite it. That is why there is one write and no failure code, unlike after a failed
// deployment.
TEST_F(InstallerOrchestratorTest, AFailedAcquisitionKeepsTheEarlyPartialManifest) {
  steps_.acquisition_failure = std::make_exception_ptr(
      InstallationAbortedException(6, "--offline specified but payload.zip not found at /x"));
  EXPECT_EQ(Run(), "SETUP-E006: --offline specified but payload.zip not found at /x");
  EXPECT_EQ(ManifestMember("status"), "partial");
  EXPECT_EQ(ManifestMember("failureCode"), "(null)");
  EXPECT_EQ(ManifestWrites().size(), 1u);
  EXPECT_THAT(steps_.calls, ElementsAre("acquire"));
}

// A stop request that comes while a step works, which that step ends without failing,
// ends the run before the next step's first change: the instance folders are not laid out
// after the acquisition, the instance is not provisioned after the deployment.
class StopDuringAStepTest : public InstallerOrchestratorTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(StopDuringAStepTest, EndsTheRunBeforeTheNextStep) {
  std::stop_source stop;
  // Both hooks are installed for either parameter, and the one whose name matches makes the
  // request. The parameter is also the text that the step records, so for "deploy" the last
  // recorded call must be "deploy".
  steps_.acquiring = [&] {
    if (GetParam() == "acquire") stop.request_stop();
  };
  steps_.deploy_reports = [&](logging::ProgressSink*) {
    if (GetParam() == "deploy") stop.request_stop();
  };

  EXPECT_EQ(Run(&machine_.sink, stop.get_token()), "The run was cancelled.");
  // Calling back() on an empty vector is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(steps_.calls.empty());
  EXPECT_EQ(steps_.calls.back(), GetParam());
  EXPECT_THAT(steps_.calls, Not(Contains(HasSubstr("provision"))));
}

INSTANTIATE_TEST_SUITE_P(Steps, StopDuringAStepTest, ::testing::Values("acquire", "deploy"));

// The run's last record is what an uninstall goes by: a run that cannot write it has not
// succeeded, although its instance stays installed, and its message says how to finish.
TEST_F(InstallerOrchestratorTest, AFinalManifestThatCannotBeWrittenFailsTheRunAndRollsNothingBack) {
  // The checkpoints have already put a manifest file at this path, and a directory of that name
  // cannot be made until the file is gone.
  steps_.registering = [this] {
    // Something the replacing move cannot take the place of.
    fs::remove(ManifestPath());
    fs::create_directories(ManifestPath() / "kept");
  };

  EXPECT_EQ(Run(), "SETUP-E006: The install manifest " + ManifestPath().string() +
                       " could not be written: filesystem error: cannot replace: Is a "
                       "directory [" +
                       ManifestPath().string() +
                       "]. The instance is installed and nothing of it was rolled back, but the "
                       "record an uninstall goes by is not complete. Once the cause is gone, run "
                       "the same install again with --force to complete it.");

  // The failure belongs to the very end of the run: the base apps were still installed, and the
  // deployed files and the obstacle itself are left in place.
  EXPECT_THAT(steps_.calls, Contains(StartsWith("base-apps ")));
  EXPECT_TRUE(fs::is_directory(ManifestPath() / "kept"));
  EXPECT_TRUE(fs::exists(steps_.app_service_dir / "appsettings.json"));
  EXPECT_THAT(machine_.sink.lines, Not(Contains(StartsWith("Install manifest written: "))));
  EXPECT_THAT(machine_.sink.lines, Not(Contains(HasSubstr("INSTALL COMPLETE"))));
}

// A disk that fills once the instance is up: the checkpoints before kept the manifest
// "partial" and whole; the final write names the full disk and fails the run, and the same
// install run again once there is room completes the record.
TEST_F(InstallerOrchestratorTest, ADiskThatFillsBeforeTheFinalManifestFailsTheRunUntilARerun) {
  // The small disk becomes the install folder, while the fake's application service folder stays
  // where the fixture put it, on the machine's ordinary disk. Where no such disk can be set up,
  // the test is skipped.
  morvantel::testing::SmallDisk disk(machine_.Root() / "D", 1024 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  options_.InstallDir = disk.path().string();
  const fs::path manifest = disk.path() / "Setup" / "instance-Default.json";
  steps_.registering = [&disk] { disk.Fill(); };

  const std::string failure = Run();

  EXPECT_THAT(failure, StartsWith("SETUP-E006: The install manifest " + manifest.string() +
                                  " could not be written: The disk holding " +
                                  disk.path().string() + " is full (filesystem error: "));
  EXPECT_THAT(failure, HasSubstr("No space left on device [" + manifest.string() + "])."));
  EXPECT_THAT(failure, HasSubstr("run the same install again with --force"));
  // Parsing the kept file shows that it is still complete JSON: the failed write did not cut short
  // the earlier "partial" record.
  const common::json::Value kept = common::json::Parse(morvantel::testing::ReadText(manifest));
  EXPECT_EQ(kept.FindFirstExact("status")->as_string(), "partial");
  EXPECT_THAT(morvantel::testing::ListFiles(disk.path() / "Setup"),
              ElementsAre("instance-Default.json"))
      << "no temporary file of the failed write is left";

  disk.Free();
  // Without this the hook would fill the disk again during the second run. The lines are cleared
  // as well, so that the last check can be met only by what the second run reports.
  steps_.registering = [] {};
  machine_.sink.lines.clear();
  options_.Framework.OverwriteExisting = true;
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_EQ(common::json::Parse(morvantel::testing::ReadText(manifest))
                .FindFirstExact("status")
                ->as_string(),
            "complete");
  EXPECT_TRUE(Reported("Install manifest written: " + manifest.string()));
}

// The checkpoints before the end stay warnings: a disk full from the start lets the run
// go on to its end, where the final write fails.
TEST_F(InstallerOrchestratorTest, TheCheckpointsOnAFullDiskOnlyWarnUntilTheFinalManifest) {
  morvantel::testing::SmallDisk disk(machine_.Root() / "D", 256 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  options_.InstallDir = disk.path().string();
  // Filled before the run begins, so that not even the first manifest finds room.
  disk.Fill();

  const std::string failure = Run();

  EXPECT_THAT(failure, StartsWith("SETUP-E006: The install manifest "));
  EXPECT_THAT(failure, HasSubstr(" could not be written: The disk holding " + disk.path().string() +
                                 " is full ("));
  const std::vector<std::string> warnings =
      machine_.sink.StartingWith("[warn] install manifest could not be written: The disk holding " +
                                 disk.path().string() + " is full (");
  // At the start, the two registrations, after provisioning.
  EXPECT_EQ(warnings.size(), 4u);
  EXPECT_THAT(steps_.calls, Contains(StartsWith("base-apps ")));
  // With an error code, exists gives false when the path cannot be examined; the other overload
  // would throw. The code itself is not looked at.
  std::error_code none;
  EXPECT_FALSE(fs::exists(disk.path() / "Setup" / "instance-Default.json", none));
}

TEST_F(InstallerOrchestratorTest, DuplicatePortsStopTheRunBeforeAnythingIsWritten) {
  options_.WorkflowPort = options_.AppPort;
  EXPECT_THAT(Run(), StartsWith("SETUP-E005: Duplicate port configuration"));
  EXPECT_FALSE(fs::exists(machine_.InstallDir() / "Logs"));
  EXPECT_FALSE(fs::exists(machine_.InstallDir() / "Setup"));
  EXPECT_TRUE(steps_.calls.empty());
}

TEST_F(InstallerOrchestratorTest, AMissingRuntimeStopsTheRunBeforeAnythingIsWritten) {
  // The listing has the form printed by dotnet --list-runtimes, and its single entry does not
  // satisfy the prerequisite check.
  machine_.runtimes = "Microsoft.NETCore.App 11.0.0 [x]\n";
  EXPECT_THAT(Run(), StartsWith("SETUP-E017: Missing shared runtime(s): "));
  EXPECT_FALSE(fs::exists(machine_.InstallDir() / "Logs"));
  EXPECT_FALSE(fs::exists(machine_.InstallDir() / "Setup"));
}

TEST_F(InstallerOrchestratorTest, AHostThatNeverComesUpFailsWithNineAndTheDiagnostics) {
  // Replaces the fixture's hook, so no console ever starts and the management port stays silent
  // until the wait gives up. The pauses move the machine's fake clock, so the 60 seconds are not
  // spent in real time.
  steps_.hosts_started = [] {};
  const std::string message = Run();
  EXPECT_THAT(message, StartsWith("SETUP-E009: Management UI did not respond on port " +
                                  std::to_string(options_.MgmtPort) + " within 60 seconds ("));
  EXPECT_THAT(message, HasSubstr("\r\n=== INSTALL DIAGNOSTICS (SETUP-E009) ===\r\n"));
  // The diagnostics put a placeholder where the real install path would stand, so the path does
  // not appear on this line of the message.
  EXPECT_THAT(message, HasSubstr("Install directory: <installdir>\r\n"));
  EXPECT_EQ(ManifestMember("status"), "partial");
  EXPECT_EQ(ManifestMember("failureCode"), "SETUP-E009");
  EXPECT_THAT(InstallLog(), HasSubstr("  === Management readiness diagnostics ===\r\n"));
}

TEST_F(InstallerOrchestratorTest, UnmetRuntimePrerequisitesStopTheRunWithCodeSix) {
  // These failures come back in the deployment's result and are not thrown by the step. The
  // orchestrator turns them into the error itself, with one "  - " line per entry, and records the
  // code in the manifest.
  steps_.deployment.WebPortalFailures = {"a", "b"};
  EXPECT_EQ(Run(),
            "SETUP-E006: Instance runtime prerequisites are missing, so the affected host(s) were "
            "NOT registered or started (starting them would only produce a crash loop):\r\n  - "
            "a\r\n  - b");
  EXPECT_EQ(ManifestMember("failureCode"), "SETUP-E006");
}

TEST_F(InstallerOrchestratorTest, AFailedProvisioningOnlyWarns) {
  // By this point the hosts are deployed and running, so a provisioning error is reported and the
  // run still ends with a "complete" manifest.
  steps_.provision_failure = std::make_exception_ptr(std::runtime_error("seed tree missing"));
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(Reported("[provision] failed (non-fatal): seed tree missing"));
  EXPECT_EQ(ManifestMember("status"), "complete");
}

TEST_F(InstallerOrchestratorTest, AProvisioningThatRanOutOfRoomWarnsNamingTheFullDisk) {
  // No file is touched here: the error is made by hand with the system's "no space" code. That
  // code is what adds the sentence about the full disk, which names the install folder, while the
  // brackets keep the path of the file that failed.
  const fs::path site = machine_.InstallDir() / "Apps/Instance/Default/Sites/localhost/x.dll";
  steps_.provision_failure = std::make_exception_ptr(common::fs::FileWriteError(
      "cannot copy", site, std::error_code(ENOSPC, std::generic_category()), 10));
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(Reported(
      "[provision] failed (non-fatal): The disk holding " + machine_.InstallDir().string() +
      " is full (filesystem error: cannot copy: No space left on device [" + site.string() + "])"));
}

TEST_F(InstallerOrchestratorTest, SkippedServicesDeployNothingAndBootstrapNothing) {
  options_.SkipServices = true;
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(Reported("Service registration skipped (dev bypass: --skip-services)"));
  EXPECT_THAT(steps_.calls, Not(Contains("deploy")));
  // Without registered services there is nothing to create through sc.exe and no owner step to
  // report, yet the manifest still ends as "complete".
  EXPECT_TRUE(machine_.RequestsTo("sc.exe").empty());
  EXPECT_TRUE(machine_.sink.StartingWith("[owner]").empty());
  EXPECT_EQ(ManifestMember("status"), "complete");
}

TEST_F(InstallerOrchestratorTest, ADevModeInAnyCaseAndWithBlanksSkipsTheStoreSilently) {
  // The mode has to be trimmed and compared without regard to case before it counts as dev. Such a
  // run is Skipped, not Deferred, and so it does not print the advice about installing the base
  // apps later.
  options_.Mode = " DEV ";
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_EQ(outcome_.Registration.Status, RegistrationStatus::Skipped);
  EXPECT_THAT(steps_.calls, Not(Contains("store")));
  EXPECT_FALSE(Reported("Registering instance (Store)"));
  EXPECT_TRUE(machine_.sink.StartingWith("Base app install skipped").empty());
  EXPECT_TRUE(
      machine_.sink.StartingWith("Restarting Morvantel.Default.ApplicationService (").empty());
}

TEST_F(InstallerOrchestratorTest, ADeferredRegistrationSkipsTheBaseAppsAndTheRestart) {
  steps_.registration = {false, std::nullopt};
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(
      Reported("Base app install skipped - Store registration deferred; install MVPortal from "
               "the management UI, or run the install again with --force once the Store "
               "answers."));
  EXPECT_TRUE(
      machine_.sink.StartingWith("Restarting Morvantel.Default.ApplicationService (").empty());
}

// The queue's timer re-sends a deferred registration while the run goes on: accepted then,
// it is the run's registration, with its binding, its base applications and the manifest's
// record, as if the first attempt had been accepted.
TEST_F(InstallerOrchestratorTest, ARegistrationTheRetryDeliversMeanwhileIsFinishedByTheRun) {
  // The first attempt is not accepted, and the delivery set below arrives while the run is still
  // busy. The token then has to reach the base-app step and the account binding file, but not the
  // log.
  steps_.registration = {false, std::nullopt};
  serialization::InstanceRegistrationPayload payload;
  payload.InstanceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  payload.TenantId = "acme";
  steps_.late_delivery = registration::DeliveredRegistration{
      .InstanceId = payload.InstanceId, .InstanceJwt = "late.instance.jwt", .Payload = payload};

  EXPECT_EQ(Run(), "(no error)");

  EXPECT_THAT(steps_.calls,
              ::testing::Contains("take-delivered 0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_THAT(steps_.calls, ::testing::Contains("base-apps https://store.test late.instance.jwt "));
  EXPECT_LT(At("Store registration accepted on a retry while the install went on"),
            At("Base app installed: MVPortal 1.0.3"));
  EXPECT_TRUE(Reported("Restarting Morvantel.Default.ApplicationService (base-app install)"));
  EXPECT_EQ(outcome_.Registration.Status, RegistrationStatus::Registered);
  // Manifest() returns a temporary, so the member is copied out within this statement; a pointer
  // kept from it would dangle on the next line.
  const common::json::Value registration = *Manifest().FindFirstExact("registration");
  EXPECT_EQ(registration.FindFirstExact("status")->as_string(), "registered");
  EXPECT_EQ(registration.FindFirstExact("instanceId")->as_string(),
            "0f8fad5b-d9cb-469f-a165-70867728950e");
  const fs::path binding =
      machine_.InstallDir() / "Apps" / "Instance" / "Default" / "Cache" / "account-binding.json";
  EXPECT_THAT(morvantel::testing::ReadText(binding), HasSubstr("\"late.instance.jwt\""));
  EXPECT_THAT(InstallLog(), Not(HasSubstr("late.instance.jwt")));
}

TEST_F(InstallerOrchestratorTest, ARegistrationThatFailsNeverFailsADeployedInstall) {
  steps_.store_failure =
      std::make_exception_ptr(std::runtime_error("Store register URL is not configured."));
  EXPECT_EQ(Run(), "(no error)");
  const auto warnings =
      machine_.sink.StartingWith("[warn] Store registration failed (non-fatal): ");
  // The single warning is indexed below, so any other count must stop the test first.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Store register URL is not configured."));
  EXPECT_EQ(outcome_.Registration.Status, RegistrationStatus::Deferred);
  // An exception from the step is recorded under the general code "error", in contrast to a
  // registration without a register address, which has the code "no-register-url".
  EXPECT_EQ(outcome_.Registration.FailureCode, "error");
  EXPECT_TRUE(
      Reported("Base app install skipped - Store registration deferred; install MVPortal from "
               "the management UI, or run the install again with --force once the Store "
               "answers."));
  EXPECT_EQ(ManifestMember("status"), "complete");
}

TEST_F(InstallerOrchestratorTest, ABaseAppInstallThatFailsOnlyWarns) {
  steps_.base_apps = {false, "catalog unavailable", {}};
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(Reported("[warn] Base app install failed (non-fatal): catalog unavailable"));
  EXPECT_EQ(ManifestMember("status"), "complete");
}

TEST_F(InstallerOrchestratorTest, ApplicationsInstalledBeforeAFailureAreReportedAndLoaded) {
  // The result says failed but lists one installed app. That app is reported before the warning,
  // and both hosts are still restarted so that they load it.
  steps_.base_apps = {
      false, "App 'Reports' failed at step 'extract': no room", {{"MVPortal", "1.0.3"}}};
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_LT(At("Base app installed: MVPortal 1.0.3"),
            At("[warn] Base app install failed (non-fatal): App 'Reports' failed at step "
               "'extract': no room"));
  EXPECT_LT(At("[warn] Base app install failed (non-fatal): App 'Reports' failed at step "
               "'extract': no room"),
            At("Restarting Morvantel.Default.ApplicationService (base-app install)"));
  EXPECT_TRUE(Reported("Restarting Morvantel.Default.WorkflowService (base-app install)"));
  EXPECT_EQ(ManifestMember("status"), "complete");
}

TEST_F(InstallerOrchestratorTest, NoApplicationInstalledMeansNoRestart) {
  // The counterpart of a partial failure: the list of installed apps is empty, and that list, not
  // the success flag, decides whether the hosts are restarted.
  steps_.base_apps = {false, "App 'MVPortal' failed at step 'verify-signature': forged", {}};
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(
      machine_.sink.StartingWith("Restarting Morvantel.Default.ApplicationService (").empty());
  EXPECT_TRUE(machine_.sink.StartingWith("Base app installed: ").empty());
}

TEST_F(InstallerOrchestratorTest, AStoreWithoutABaseAddressLeavesTheUpdateBlockWithoutOne) {
  steps_.store_base_failure = std::make_exception_ptr(std::runtime_error("not configured"));
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_TRUE(
      Reported("[warn] Store base URL not configured (not configured) \u2014 "
               "Update:StoreBaseUrl omitted; the instance will fall back to the host "
               "default."));
  EXPECT_EQ(steps_.deployed_with.UpdateStoreBaseUrl, "");
  // The signing key is still requested, with an empty address after the blank: a missing Store
  // address empties that one setting and does not stop the deployment.
  EXPECT_THAT(steps_.calls, Contains("store-key "));
  // The base-app step asks for the base address again, and its failure only warns there.
  EXPECT_TRUE(Reported("[warn] Base app install failed (non-fatal): not configured"));
}

TEST_F(InstallerOrchestratorTest, TheDefaultInstanceNameWorksOnTheDefaultInstanceFolder) {
  options_.InstanceName = common::instance_layout::InstanceName::Default();
  EXPECT_EQ(Run(), "(no error)");
  const std::string default_dir =
      (machine_.InstallDir() / "Apps" / "Instance" / "Default").string();
  EXPECT_THAT(steps_.calls, Contains("instance-id " + default_dir));
  EXPECT_TRUE(Reported("Desktop shortcut created for 'Default': " +
                       (machine_.Desktop() / "Default.url").string()));
}

// What the run's steps used to write into the request (the framework and deploy settings,
// the web server) stays as the completed request had it; the run's own deploy settings
// carry the install's values to the deployment, the federation and the host restarts.
TEST_F(InstallerOrchestratorTest, TheRunLeavesTheRequestAsItWasGiven) {
  options_.InstanceName = morvantel::testing::ParsedName("East");
  options_.WebServer = " None ";
  options_.SetupCrypto.StorePublicKeyBase64 = "PINNED";
  options_.Framework.StoreBaseUrl = "https://store.test";
  // Completed before the copies are taken, because Run completes the request again. Otherwise
  // changes made by the completion, such as " None " turning into "none", would look like changes
  // made by the run.
  CompleteInstallRequest(options_);
  const deploy::FrameworkDeployOptions deploy = options_.Deploy;
  const framework::FrameworkInstallOptions framework = options_.Framework;
  const SetupCryptoOptions crypto = options_.SetupCrypto;

  EXPECT_EQ(Run(), "(no error)");

  EXPECT_EQ(options_.Deploy, deploy);
  EXPECT_EQ(options_.Framework, framework);
  EXPECT_EQ(options_.SetupCrypto, crypto);
  EXPECT_EQ(options_.WebServer, "none");
  EXPECT_EQ(options_.InstanceName.Text(), "East");
  // The request's nested deploy settings keep their own defaults even though the instance is
  // called "East"; the values for this install exist only in the copy that the deployment
  // received.
  EXPECT_EQ(options_.Deploy.InstanceName.Text(), "Default");
  EXPECT_EQ(options_.Deploy.InstallPath, "");
  EXPECT_EQ(options_.Framework.InstallPath, "");
  const deploy::FrameworkDeployOptions& run = steps_.deployed_with;
  EXPECT_EQ(run.InstanceName.Text(), "East");
  EXPECT_EQ(run.InstallPath, options_.InstallDir);
  EXPECT_EQ(run.WebServer, "none");
  // The deployed key is the one the store-key step returned, not the "PINNED" value in the
  // request, which stays untouched.
  EXPECT_EQ(run.UpdateStorePublicKeyBase64, "KEY");
  EXPECT_EQ(steps_.federated_with, run);
  EXPECT_TRUE(Reported("Restarting Morvantel.East.ApplicationService"));
  EXPECT_TRUE(Reported("Restarting Morvantel.East.ApplicationService (base-app install)"));
  EXPECT_TRUE(Reported("Restarting Morvantel.East.WorkflowService (base-app install)"));
  // The manifest's file name follows the instance name, so the fixture's helper, which reads the
  // one for "Default", does not serve here.
  const common::json::Value manifest = common::json::Parse(
      morvantel::testing::ReadText(machine_.InstallDir() / "Setup" / "instance-East.json"));
  EXPECT_EQ(manifest.FindFirstExact("status")->as_string(), "complete");
}

// Without services the deployment fills nothing: the federation and the access summary get
// the request's deploy settings as they are, as they always did.
TEST_F(InstallerOrchestratorTest, SkippedServicesHandTheRequestsDeploySettingsOnUnfilled) {
  options_.SkipServices = true;
  options_.InstanceName = morvantel::testing::ParsedName("East");
  options_.Deploy.BindHost = "0.0.0.0";
  CompleteInstallRequest(options_);
  const deploy::FrameworkDeployOptions deploy = options_.Deploy;

  EXPECT_EQ(Run(), "(no error)");

  EXPECT_EQ(options_.Deploy, deploy);
  EXPECT_EQ(steps_.federated_with, deploy);
  // Nothing listens, whatever the bind: the summary offers no address.
  EXPECT_THAT(machine_.sink.lines.back(), HasSubstr("none - services were skipped"));
  EXPECT_THAT(machine_.sink.lines.back(), Not(HasSubstr("listens on")));
}

// The store registration bound by the program pauses and stamps through the run's own
// clock: with no register address configured it defers at once, at the clock's time.
TEST_F(InstallerOrchestratorTest, TheBoundStoreRegistrationTakesTheRunsClock) {
  const InstallPlatform platform = machine_.Platform();
  steps_.registration = {false, std::nullopt};
  InstallStepServices services = steps_.Services();
  // Only the Store step is the production one; the others stay fake. The orchestrator is built
  // here and not through Run, because Run takes its services from the fake steps.
  services.NotifyStore = ProductionInstallStepServices(platform).NotifyStore;
  CompleteInstallRequest(options_);
  InstallerOrchestrator orchestrator(options_, &machine_.sink);
  EXPECT_EQ(morvantel::testing::ThrownMessage([&] { orchestrator.RunAsync(platform, services); }),
            "(no error)");
  EXPECT_EQ(orchestrator.outcome().Registration.FailureCode, "no-register-url");
  const common::json::Value manifest = Manifest();
  const common::json::Value* registration = manifest.FindFirstExact("registration");
  ASSERT_NE(registration, nullptr);
  const common::json::Value* attempted = registration->FindFirstExact("attemptedAt");
  ASSERT_NE(attempted, nullptr);
  // The fake clock's day, moved on only by the bootstrap's pauses before the registration.
  EXPECT_EQ(attempted->as_string(), common::time::FormatManifestTime(machine_.clock.UtcNowTicks()));
  EXPECT_EQ(attempted->as_string(), "2026-12-14T07:05:31.123Z");
  EXPECT_EQ(registration->FindFirstExact("status")->as_string(), "deferred");
}

// A fresh install's instance id is drawn from the run's random source: a seeded one gives
// a known id, which both fingerprint copies and the store registration carry.
TEST_F(InstallerOrchestratorTest, AFreshInstallDrawsItsInstanceIdFromTheRunsRandomSource) {
  const InstallPlatform platform = machine_.Platform();
  steps_.registration = {false, std::nullopt};
  InstallStepServices services = steps_.Services();
  const InstallStepServices bound = ProductionInstallStepServices(platform);
  // Both production steps are bound to the same platform, so the id that is drawn, the files it is
  // stored in and the registration that carries it can be compared.
  services.ResolveOrCreateInstanceId = bound.ResolveOrCreateInstanceId;
  services.NotifyStore = bound.NotifyStore;
  InstallerOrchestrator orchestrator(options_, &machine_.sink);
  EXPECT_EQ(morvantel::testing::ThrownMessage([&] { orchestrator.RunAsync(platform, services); }),
            "(no error)");

  // The value depends on the seed and on the order of draws: another draw from the same source
  // before this one would change it.
  constexpr std::string_view kSeededId = "3ee6db35-14d6-496a-bac2-acf5f8194112";
  const fs::path instance_dir = machine_.InstallDir() / "Apps" / "Instance" / "Default";
  EXPECT_EQ(morvantel::testing::ReadText(machine_.InstallDir() / "Cache" / "instance.fingerprint"),
            kSeededId);
  EXPECT_EQ(morvantel::testing::ReadText(instance_dir / "Cache" / "instance.fingerprint"),
            kSeededId);
  // The registration could not be delivered, so its payload waits in the queue file, and the id
  // that would be sent can be read from there.
  const common::json::Value queue = common::json::Parse(
      morvantel::testing::ReadText(machine_.InstallDir() / "Setup" / "register-queue.json"));
  const auto& entries = queue.FindFirstExact("pendingWebhooks")->items();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FindFirstExact("payload")->FindFirstExact("instanceId")->as_string(),
            kSeededId);
}

// The bound acquisition looks a drive payload path up on the machine the run's environment
// names, not on one the environment of the process running it might name.
TEST_F(InstallerOrchestratorTest, TheBoundAcquisitionMapsADrivePayloadPathOntoTheRunsMachine) {
  machine_.environment["MORVANTEL_MACHINE_ROOT"] = machine_.Root().string();
  options_.Offline = true;
  options_.PayloadPath = "C:\\Media\\payload.zip";
  const InstallPlatform platform = machine_.Platform();
  const InstallStepServices bound = ProductionInstallStepServices(platform);

  // The step is called directly, without an orchestrator. The payload does not exist, so the error
  // text reveals where the step looked: drive C: becomes the folder "C" under the machine's root.
  EXPECT_EQ(morvantel::testing::ThrownMessage(
                [&] { bound.AcquireFramework(options_, &machine_.sink, {}); }),
            "SETUP-E006: --offline specified but payload.zip not found at " +
                (machine_.Root() / "C" / "Media" / "payload.zip").string());
}

class SecondaryInstallTest : public InstallerOrchestratorTest {
 protected:
  SecondaryInstallTest() {
    options_.IsMainInstance = false;
    options_.InstanceName = morvantel::testing::ParsedName("East");
    options_.MainInstanceUrl = "  http://main.test:5005  ";
  }
};

TEST_F(SecondaryInstallTest, ItsManagementPortIsNotCheckedAndItsHostBindsEveryInterface) {
  // The port stays occupied for the whole test, because the holder lives until the end of this
  // scope. A main install would check this port, and a secondary must get past it.
  const platform::testing::HeldPort held(/*listen=*/true);
  options_.MgmtPort = held.port();
  EXPECT_EQ(Run(), "(no error)");
  const deploy::FrameworkDeployOptions& d = steps_.deployed_with;
  EXPECT_EQ(d.BindHost, "0.0.0.0");
  EXPECT_EQ(d.MainServiceUrl, "http://main.test:5005");
  EXPECT_EQ(d.NodeFingerprint, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(d.InstanceName.Text(), "East");
  // The version layout runs once: a secondary has no main-instance bootstrap.
  EXPECT_EQ(std::count(steps_.calls.begin(), steps_.calls.end(), "layout 2.0.1"), 1);
  EXPECT_TRUE(machine_.sink.StartingWith("Writing MAIN instance configuration").empty());
  EXPECT_EQ(outcome_.Federation.Status, FederationStatus::Pending);
  EXPECT_THAT(
      machine_.sink.lines[machine_.sink.lines.size() - 2],
      HasSubstr("app (" + std::to_string(options_.AppPort) + ") listens on all interfaces;"));
}

TEST_F(SecondaryInstallTest, AFederationRegistrationThatFailsIsRecordedAndOnlyWarns) {
  steps_.federation_failure = std::make_exception_ptr(std::runtime_error("MAIN unreachable"));
  EXPECT_EQ(Run(), "(no error)");
  EXPECT_EQ(outcome_.Federation.Status, FederationStatus::Failed);
  // The outcome keeps the bare reason, while the reported line adds the federation code in front
  // of it.
  EXPECT_EQ(outcome_.Federation.FailureDetail, "MAIN unreachable");
  EXPECT_TRUE(Reported("[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN unreachable"));
}

TEST_F(SecondaryInstallTest, ItsManagementPortHeldByAnotherProcessStopsAMainInstall) {
  const platform::testing::HeldPort held(/*listen=*/true);
  // The simulated machine has to be told who listens on the port, since the listener is this test
  // process itself. Turning the request back into a main install is what brings the management
  // port into the check.
  machine_.NameThisProcessAsListenerOf(held.port());
  options_.MgmtPort = held.port();
  options_.IsMainInstance = true;
  EXPECT_THAT(Run(), StartsWith("SETUP-E005: Port " + std::to_string(held.port()) +
                                " (management) is already in use by another process."));
}

}  // namespace
}  // namespace morvantel::core::orchestration
