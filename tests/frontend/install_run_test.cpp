// The install verb in process after its options: inputs, an existing install, the run
// and its result, over a small machine, scripted tools and fake install steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/errors/setup_exceptions.h"
#include "core/options/regional_install_defaults.h"
#include "frontend/console/markup.h"
#include "frontend/install_verb.h"
#include "frontend/run_lock.h"
#include "platform/file_lock/exclusive_file_lock.h"
#include "platform/machine_state/service_store.h"
#include "tests/core/orchestration/fake_install_steps.h"
#include "tests/frontend/install_verb_harness.h"
#include "tests/support/fake_peer.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using core::input::InstallInputError;
using core::orchestration::InstallationOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// The base of the run tests. It ties a simulated machine, fake install steps and the verb's
// harness together, so a test sets up the machine or the steps, calls Run once, and reads the exit
// code, the result record, the log and the steps that were called.
class InstallRunTest : public ::testing::Test {
 protected:
  InstallRunTest() {
    road_.with_continuation = false;
    // The verb finds the simulated machine through this variable of its environment; its paths
    // then lie below the test's root and not on the real machine.
    road_.environment["MORVANTEL_MACHINE_ROOT"] = machine_.Root().string();
    // A shared pointer without an owner: it points at the machine's tools but will not delete
    // them. machine_ has to outlive each harness that holds a copy.
    road_.tools = std::shared_ptr<platform::ToolRunner>(std::shared_ptr<void>(), &machine_.tools);
    // Waiting goes through the fake clock, so a run that waits for a lock takes no real seconds
    // and its sleeps can be added up.
    road_.install_clock = &machine_.clock;
    road_.shutdown_telemetry = [this] { ++telemetry_shutdowns_; };
    steps_.app_service_dir = machine_.InstallDir() / "Services" / "Application Service";
    // The bindings are fetched after the fake steps are set up. A test that changes steps_ later
    // fetches them again before it runs, or the run might still work with the earlier ones.
    road_.step_services = steps_.Services();
  }

  // A ready run on free ports without service registration (so no main-instance bootstrap).
  Args Ready(const Args& more = {}) const {
    Args args = {
        "--base-url", "http://example.test", "--accept-eula", "--skip-services",   "--app-port",
        Port(),       "--workflow-port",     Port(),          "--management-port", Port()};
    // The extra arguments go to the end, behind the options each run needs. Without "--json" among
    // them the run reports to the console.
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::string Port() { return std::to_string(platform::testing::UnusedLoopbackPort()); }

  // Another run on the same machine with the same step bindings, as a second process is.
  void LikeTheFirstRun(InstallVerbHarness& run) {
    // The second harness has its own output streams, console and stop source. The environment,
    // tools and clock come from the first, while the steps are bound afresh, so a binding that a
    // test replaced in road_ is not taken over. The telemetry counter is not connected either: it
    // counts road_'s shutdowns.
    run.with_continuation = false;
    run.environment = road_.environment;
    run.tools = road_.tools;
    run.install_clock = road_.install_clock;
    run.step_services = steps_.Services();
  }

  const common::json::Value& Result() {
    // The records are parsed anew at each call and kept in the member, so the reference given back
    // is good until the next call of Result or ResultMember.
    results_ = road_.ResultRecords();
    // A run has to write exactly one result record. None or two throw with the whole output, which
    // fails the test at the cause and not at some member that is not there.
    if (results_.size() != 1)
      throw std::runtime_error("not one result record:\n" + road_.out.str());
    return results_.front();
  }
  std::string ResultMember(std::string_view name) {
    const common::json::Value* member = Result().FindFirstExact(name);
    // An absent member and a JSON null both read as "(null)", so a test that has to tell them
    // apart asks Result() directly. A member of another type than string does not fit here.
    return member == nullptr || member->is_null() ? "(null)" : member->as_string();
  }
  // An instance of the same name that an earlier install left: its folder.
  void LeaveExistingInstance() const {
    // This one folder is enough for the verb to take the instance 'Default' as installed; no
    // manifest and no services are needed.
    fs::create_directories(machine_.InstallDir() / "Apps" / "Instance" / "Default");
  }

  // The order of these members matters: road_ holds pointers to the machine's tools and clock and
  // is declared after it, so it is destroyed first.
  core::orchestration::testing::InstallTestMachine machine_;
  core::orchestration::testing::FakeInstallSteps steps_;
  InstallVerbHarness road_;
  int telemetry_shutdowns_ = 0;
  std::vector<common::json::Value> results_;
};

TEST_F(InstallRunTest, ACompletedInstallReportsOkWithTheFrameworkVersionItInstalled) {
  // The version asked for differs from the one the fake steps install, so the check below shows
  // that the result reports what was installed and not what was requested.
  EXPECT_EQ(road_.Run(Ready({"--json", "--version", "9.9.9"})), 0) << road_.err.str();
  EXPECT_TRUE(Result().FindFirstExact("success")->as_bool());
  EXPECT_EQ(ResultMember("code"), "OK");
  // This reference points into results_, which the next ResultMember call fills anew; the checks
  // on data therefore come before the one on federationStatus.
  const common::json::Value& data = *Result().FindFirstExact("data");
  EXPECT_EQ(data.FindFirstExact("installedVersion")->as_string(), "2.0.1");
  // Services were skipped: nothing was started, so no portal address is offered.
  EXPECT_TRUE(data.FindFirstExact("portal")->is_null());
  EXPECT_EQ(ResultMember("federationStatus"), "n/a");
  // A completed install shuts telemetry down once; the failed run in the next test leaves the
  // count at zero.
  EXPECT_EQ(telemetry_shutdowns_, 1);
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[INFO] Install finished: ok=True, dir="));
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[INFO] Inputs resolved: dir="));
  // The result record is the last record.
  EXPECT_NE(road_.JsonLines().back().FindFirstExact("success"), nullptr);
}

TEST_F(InstallRunTest, AFailedInstallReportsInstallErrorAndLeavesTelemetryRunning) {
  // The exception's number 6 turns up in the message as SETUP-E006. The exit code does not follow
  // it: a failed install ends with 1 and the code INSTALL_ERROR.
  steps_.acquisition_failure = std::make_exception_ptr(
      core::errors::InstallationAbortedException(6, "Framework download orchestration failed: x"));
  // Bound again so that the run works with the failure just set.
  road_.step_services = steps_.Services();
  EXPECT_EQ(road_.Run(Ready({"--json"})), 1);
  EXPECT_EQ(ResultMember("code"), "INSTALL_ERROR");
  EXPECT_EQ(ResultMember("failureCode"), "INSTALL_ERROR");
  EXPECT_EQ(ResultMember("error"), "SETUP-E006: Framework download orchestration failed: x");
  EXPECT_TRUE(Result().FindFirstExact("data")->is_null());
  EXPECT_EQ(telemetry_shutdowns_, 0);
  EXPECT_THAT(
      road_.LogFileText(),
      HasSubstr("[ERROR] Install failed: SETUP-E006: Framework download orchestration failed: x"));
  EXPECT_NE(road_.JsonLines().back().FindFirstExact("success"), nullptr);
}

TEST_F(InstallRunTest, RejectedInputsEndWithTheFirstCodeAndExitCodeTwo) {
  // No valid instance name can be made of "+++". The run ends with 2, the exit code for a refusal
  // of what was asked, and not with the 1 of a failed install.
  EXPECT_EQ(road_.Run(Ready({"--json", "--instance-name", "+++"})), 2);
  EXPECT_EQ(ResultMember("code"), "INSTANCE_NAME_INVALID");
  EXPECT_EQ(ResultMember("failureCode"), "INSTANCE_NAME_INVALID");
  EXPECT_THAT(road_.LogFileText(),
              HasSubstr("[ERROR] Install inputs rejected (INSTANCE_NAME_INVALID): "));
  // No install step ran: the inputs are judged before the first of them.
  EXPECT_TRUE(steps_.calls.empty());
}

// Two runs in one installation folder would write one manifest, one set of services and
// one tree over each other; the later one waits a few seconds on the clock and stops.
TEST_F(InstallRunTest, AFolderAnotherRunHoldsIsRefusedBeforeAnythingIsResolvedOrWritten) {
  // The holder has a clock of its own; a sleep of its Take would otherwise count among the waits
  // added up below.
  common::time::FakeClock holder_clock;
  // The test itself plays the other run: the lock is held as long as this optional lives, which is
  // past the end of the run under test.
  std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
      common::instance_layout::RunLockFile(machine_.InstallDir()), holder_clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  // The refusal names its opponent from this text: the process id, the program and the verb come
  // back in the error checked below.
  held->WriteHolder("pid=777\r\nprogram=/other/morvantel-setup\r\nverb=uninstall\r\n");

  EXPECT_EQ(road_.Run(Ready({"--json"})), 1);

  EXPECT_EQ(ResultMember("code"), "RUN_IN_PROGRESS");
  EXPECT_EQ(ResultMember("failureCode"), "RUN_IN_PROGRESS");
  EXPECT_THAT(ResultMember("error"),
              HasSubstr("process 777 (/other/morvantel-setup), running uninstall"));
  const std::vector<std::chrono::milliseconds> sleeps = machine_.clock.Sleeps();
  // The waits on the fake clock add up to exactly the lock's limit, so the run neither gives up
  // early nor sleeps once more after it.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0ms), InstallFolderRunLock::kWait);
  EXPECT_TRUE(steps_.calls.empty());
  EXPECT_THAT(road_.LogFileText(), Not(HasSubstr("Inputs resolved")));
  // The holder's text is unchanged: the run that was refused has not written its own over it.
  EXPECT_EQ(platform::ExclusiveFileLock::ReadHolder(
                common::instance_layout::RunLockFile(machine_.InstallDir())),
            "pid=777\r\nprogram=/other/morvantel-setup\r\nverb=uninstall\r\n");
}

// The instance's services are named machine-wide: a run of the same name in any folder holds
// them, and this one stops before it takes its own folder's lock or resolves anything.
TEST_F(InstallRunTest, AnInstanceNameAnotherRunHoldsAnywhereIsRefusedBeforeTheFolderIsTouched) {
  common::time::FakeClock holder_clock;
  // The name's lock lies under the machine's ProgramData and not in an installation folder, which
  // is why runs in different folders meet at it. It is taken for "default", while the run reports
  // 'Default': both lead to the same file.
  const fs::path name_lock = common::instance_layout::InstanceRunLockFile(
      machine_.machine().ProgramDataFolder(), morvantel::testing::ParsedName("default"));
  std::optional<platform::ExclusiveFileLock> held =
      platform::ExclusiveFileLock::Take(name_lock, holder_clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  // The holder names its folder as well, since for this lock it can be another one than this
  // run's; the error repeats it after "running install in".
  held->WriteHolder("pid=778\r\nverb=install\r\ndir=/elsewhere/Branch\r\n");

  EXPECT_EQ(road_.Run(Ready({"--json"})), 1);

  EXPECT_EQ(ResultMember("code"), "RUN_IN_PROGRESS");
  // The full sentence is pinned, with the five seconds the run waited on its fake clock.
  EXPECT_EQ(ResultMember("error"),
            "Another setup run is working on instance 'Default': process 778, running install "
            "in '/elsewhere/Branch'. This run waited 5 seconds for it and changed nothing; run "
            "it again once that run has ended.");
  EXPECT_TRUE(steps_.calls.empty());
  EXPECT_THAT(road_.LogFileText(), Not(HasSubstr("Inputs resolved")));
  EXPECT_FALSE(fs::exists(machine_.InstallDir())) << "not even the folder's lock was taken";
}

// Once the name is free again, the run takes it with the folder's lock and lets go of both.
TEST_F(InstallRunTest, TheInstanceNameLockGoesWithTheRun) {
  // The name is given here, so the lock taken is that of 'Plant-7' and not of the default name.
  EXPECT_EQ(road_.Run(Ready({"--json", "--instance-name", "Plant-7"})), 0) << road_.err.str();
  EXPECT_FALSE(fs::exists(machine_.machine().ProgramDataFolder()))
      << "this machine had no ProgramData: the lock made it, and took it with it";
}

// The run lets go of its folder at the end; a refused input leaves no folder of the lock's.
TEST_F(InstallRunTest, TheRunLockGoesWithTheRun) {
  EXPECT_EQ(road_.Run(Ready({"--json"})), 0) << road_.err.str();
  // A completed run leaves its folder behind but not the lock file in it, so the file is what is
  // looked for, not the folder.
  EXPECT_FALSE(fs::exists(common::instance_layout::RunLockFile(machine_.InstallDir())));

  InstallVerbHarness refused;
  LikeTheFirstRun(refused);
  // A folder that does not exist yet: if it were there after the refusal, the lock would have made
  // it and left it.
  const fs::path fresh = machine_.InstallDir().parent_path() / "Fresh";
  EXPECT_EQ(refused.Run(Ready({"--json", "--install-dir", fresh.string(), "--instance-name", "+"})),
            2);
  EXPECT_FALSE(fs::exists(fresh));
}

// A killed run's offline staging lies in the temporary folder the run's environment names
// (the machine user's own), whatever the process's is; the next run removes it there.
TEST_F(InstallRunTest, AnEarlierRunsOfflineStagingIsRemovedFromTheRunsTemporaryFolder) {
  // The staging path depends on the temporary folder, the installation folder and the instance
  // name, so all three have to be those of the run below for it to find the leftovers.
  const fs::path staging = common::instance_layout::OfflineStagingFolder(
      machine_.machine().UserTempFolder(), machine_.InstallDir(), "Default");
  morvantel::testing::WriteFile(staging / "20261214070509123" / "payload.version", "v1.04.2");

  EXPECT_EQ(road_.Run(Ready({"--json"})), 0) << road_.err.str();

  EXPECT_FALSE(fs::exists(staging));
  // The removal is not silent: the folder's path is in what the run wrote to standard output.
  EXPECT_THAT(road_.out.str(), HasSubstr(staging.string()));
}

TEST_F(InstallRunTest, AnExistingInstallIsKeptWithoutForceAndInstalledOverWithIt) {
  LeaveExistingInstance();
  EXPECT_EQ(road_.Run(Ready({"--json"})), 2);
  EXPECT_EQ(ResultMember("code"), "ALREADY_INSTALLED");
  EXPECT_EQ(ResultMember("error"),
            "An instance named 'Default' is already installed in this directory. Pass --force to "
            "reinstall over it, or run `uninstall --instance Default --install-dir \"" +
                machine_.InstallDir().string() + "\" --all` first.");
  // The refusal came before the first step, so the calls looked at after the second run are all
  // from that run.
  EXPECT_TRUE(steps_.calls.empty());

  // A harness of its own for the second run: Result() accepts one result record, and the first
  // harness already holds one.
  InstallVerbHarness forced;
  LikeTheFirstRun(forced);
  EXPECT_EQ(forced.Run(Ready({"--json", "--force"})), 0) << forced.out.str();
  // With --force the install goes over the old one directly; taking the services away first
  // belongs to the interactive question.
  EXPECT_THAT(steps_.calls, Not(::testing::Contains("remove-services")));
}

// Service names are the machine's: an instance whose services run from another folder is
// installed there, and the refusal says which, as Windows names it; leftovers of the name in
// this folder change nothing about whose the services are.
TEST_F(InstallRunTest, AnInstanceInstalledInAnotherFolderIsRefusedNamingThatFolder) {
  // A folder beside the installation folder on the same simulated drive, so the refusal can name
  // it as C:\Branch.
  const fs::path branch = machine_.InstallDir().parent_path() / "Branch";
  fs::create_directories(branch / "Services" / "Application Service");
  platform::ServiceConfig service;
  service.name = "Morvantel.Default.ApplicationService";
  // The path is in quotation marks because it contains a blank, and it is where the refusal learns
  // the other folder from: the service's program lies below it.
  service.image_path =
      "\"" + (branch / "Services" / "Application Service" / "host.exe").string() + "\"";
  platform::ServiceStore(machine_.machine()).Save(service);

  EXPECT_EQ(road_.Run(Ready({"--json"})), 2);
  EXPECT_EQ(ResultMember("code"), "ALREADY_INSTALLED");
  // The expected text is kept once for the three runs, as neither --force nor leftovers in this
  // folder may change a word of it.
  const std::string elsewhere =
      "An instance named 'Default' is already installed in C:\\Branch: its services run from "
      "there. Its services are the machine's, so it is not reinstalled into another folder, "
      "--force or not: reinstall it into C:\\Branch, or run `uninstall --instance Default "
      "--install-dir \"C:\\Branch\"` first.";
  EXPECT_EQ(ResultMember("error"), elsewhere);
  EXPECT_TRUE(steps_.calls.empty());

  // --force reinstalls an instance where it is, never over another folder's.
  InstallVerbHarness forced;
  LikeTheFirstRun(forced);
  EXPECT_EQ(forced.Run(Ready({"--json", "--force"})), 2);
  const std::vector<common::json::Value> forced_results = forced.ResultRecords();
  ASSERT_EQ(forced_results.size(), 1u);
  EXPECT_EQ(forced_results.front().FindFirstExact("error")->as_string(), elsewhere);
  EXPECT_TRUE(steps_.calls.empty());

  // Now this folder has an instance of the name too. By itself that would let --force install over
  // it, as an earlier test shows; the service running from the other folder decides against it.
  LeaveExistingInstance();
  InstallVerbHarness here;
  LikeTheFirstRun(here);
  EXPECT_EQ(here.Run(Ready({"--json", "--force"})), 2);
  const std::vector<common::json::Value> results = here.ResultRecords();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().FindFirstExact("error")->as_string(), elsewhere);
  EXPECT_TRUE(steps_.calls.empty());
}

// The run gets the request completed once its inputs are settled: a dev run over the
// maker's public store works with the local development store, and the deploy settings name
// the web server the request names.
TEST_F(InstallRunTest, TheRunGetsTheRequestCompletedOnceItsInputsAreSettled) {
  // The settings hold the public store and a web server; the run below adds the dev mode, which
  // the store address has to give way to.
  road_.WriteSettings(R"({"Framework": {"StoreBaseUrl": "https://store.morvantel.com"},
                          "Deploy": {"WebServer": "none"}})");
  core::orchestration::InstallStepServices services = steps_.Services();
  std::vector<std::string> seen;
  // The wrapper looks at the options and then calls the step it replaces. The capture copies the
  // old step before the assignment happens; calling services.AcquireFramework from inside would
  // not reach it.
  services.AcquireFramework = [&seen, acquire = services.AcquireFramework](
                                  const InstallationOptions& o,
                                  core::logging::ProgressSink* progress, std::stop_token stop) {
    // The options are noted at the first use of them by a step, after the inputs were settled. The
    // web server is read in both places, since the request and the deploy settings have to agree.
    seen = {o.Framework.StoreBaseUrl, o.WebServer, o.Deploy.WebServer};
    return acquire(o, progress, std::move(stop));
  };
  road_.step_services = services;
  EXPECT_EQ(road_.Run(Ready({"--json", "--mode", "dev"})), 0) << road_.err.str();
  // The public address became the local one, and "none" from the settings stands both in the
  // request and in its deploy part.
  EXPECT_THAT(seen, ElementsAre("http://localhost:5055", "none", "none"));
}

class InteractiveInstallRunTest : public InstallRunTest {
 protected:
  InteractiveInstallRunTest() {
    // The console answers from a queue, so the answers have to be queued before Run and in the
    // order of the questions. The existing instance makes the question about the removal come up.
    road_.MakeInteractive();
    LeaveExistingInstance();
  }
  // The answers to the main-instance question and the instance name, then to the removal.
  void AnswerRemoval(std::string answer) {
    road_.console.QueueAnswer("y");
    // An empty answer is Enter: it takes the name offered, which is 'Default', the name of the
    // instance that is already there.
    road_.console.QueueAnswer("");
    road_.console.QueueAnswer(std::move(answer));
  }
  Args InteractiveReady() const {
    // Environment and folder are given as options so that they are not asked for; their questions
    // would otherwise use up the answers queued for the removal.
    return Ready({"--environment", "Production", "--install-dir", machine_.InstallDir().string()});
  }
};

TEST_F(InteractiveInstallRunTest, DecliningTheRemovalKeepsTheInstallAndWritesNoResult) {
  AnswerRemoval("n");
  // A declined removal ends with the same exit code 2 as the refusal without a console, and
  // nothing was touched in either case.
  EXPECT_EQ(road_.Run(InteractiveReady()), 2);
  EXPECT_THAT(road_.console.Prompts(),
              ::testing::Contains(HasSubstr(
                  "An instance named 'Default' is already installed. Remove and reinstall?")));
  EXPECT_THAT(road_.err.str(),
              HasSubstr("An installation with this name already exists and was kept."));
  EXPECT_THAT(
      road_.LogFileText(),
      HasSubstr("Operator declined to remove the existing installation; nothing was changed."));
  EXPECT_TRUE(steps_.calls.empty());
}

// An install that would change the host folders other instances' hosts run from is refused
// before the question, whose yes would remove the instance's services: nothing was changed.
TEST_F(InteractiveInstallRunTest, ASharedHostFolderRefusalComesBeforeTheRemovalQuestion) {
  core::orchestration::InstallStepServices services = steps_.Services();
  std::vector<std::string> judged;
  // The fake judge notes what it was asked about and refuses. It stands in for the check of the
  // folders, so the test is about when the refusal comes and not how it is found.
  services.JudgeSharedHostFolders =
      [&judged](const InstallationOptions& o) -> std::optional<core::errors::Refusal> {
    judged.push_back(o.InstanceName.Text() + " in " + o.InstallDir);
    return core::errors::Refusal::Of("HOST_FOLDERS_SHARED", "Install directory is shared.");
  };
  road_.step_services = services;
  // The yes is queued although the question must not come: were it asked too early, this answer
  // would let the removal go ahead, and the checks on the services below would fail.
  AnswerRemoval("y");

  EXPECT_EQ(road_.Run(InteractiveReady()), 2);

  // Judged once, and with the name and folder already settled by the earlier answers.
  EXPECT_THAT(judged, ElementsAre("Default in " + machine_.InstallDir().string()));
  EXPECT_THAT(road_.console.Prompts(),
              Not(::testing::Contains(HasSubstr("Remove and reinstall?"))));
  EXPECT_THAT(road_.err.str(), HasSubstr("Install directory is shared."));
  EXPECT_THAT(road_.LogFileText(),
              HasSubstr("[INFO] Install refused (HOST_FOLDERS_SHARED): Install directory is "
                        "shared."));
  EXPECT_TRUE(steps_.removed_services.empty());
  EXPECT_TRUE(steps_.calls.empty());
}

// The question stays the usual one; before it, the operator learns that this install never
// finished, which a plain "already installed" would hide.
TEST_F(InteractiveInstallRunTest, AnUnfinishedInstallIsSaidToBeUnfinishedBeforeTheQuestion) {
  // A manifest that is not complete is what the verb goes by to call the install unfinished; its
  // status appears as "partial" in the line to the operator.
  morvantel::testing::WriteInstanceManifest(machine_.InstallDir(),
                                            {.name = "Default", .complete = false});
  AnswerRemoval("n");
  EXPECT_EQ(road_.Run(InteractiveReady()), 2);
  // The remark is a line of its own on the console and not part of the prompt, so it is looked for
  // among the markup lines.
  EXPECT_THAT(road_.console.MarkupLines(),
              ::testing::Contains(HasSubstr("The install of 'Default' in this directory did not "
                                            "finish (status partial): yes removes what it left "
                                            "and installs it again.")));
  EXPECT_THAT(road_.console.Prompts(),
              ::testing::Contains(HasSubstr("is already installed. Remove and reinstall?")));
  EXPECT_TRUE(steps_.calls.empty());
}

TEST_F(InteractiveInstallRunTest, ConfirmingTheRemovalRemovesTheServicesThenInstallsOverThem) {
  AnswerRemoval("y");
  EXPECT_EQ(road_.Run(InteractiveReady()), 0) << road_.err.str() << road_.console.Transcript();
  // The removal is asked for once, with the name and the folder of this instance, so no other
  // instance's services are affected by the yes.
  EXPECT_THAT(steps_.removed_services, ElementsAre(std::pair<std::string, std::string>{
                                           "Default", machine_.InstallDir().string()}));
  // The order is the point: the services are gone before the first install step runs.
  EXPECT_EQ(steps_.calls.front(), "remove-services");
  EXPECT_THAT(road_.console.MarkupLines(),
              ::testing::Contains("[green]Installation successful[/]"));
}

TEST_F(InteractiveInstallRunTest, ARemovalThatFailsStopsTheInstallWithItsReason) {
  steps_.removal_failure = std::make_exception_ptr(std::runtime_error("sc.exe delete failed (5)"));
  road_.step_services = steps_.Services();
  AnswerRemoval("y");
  // A removal that throws counts as a failed install, with exit code 1 and INSTALL_ERROR, and not
  // as a refusal with 2. The exception's text becomes the end of the reason.
  EXPECT_EQ(road_.Run(InteractiveReady()), 1);
  EXPECT_THAT(road_.err.str(), HasSubstr("The existing installation could not be removed: sc.exe "
                                         "delete failed (5)"));
  EXPECT_THAT(road_.err.str(), HasSubstr("  code   : INSTALL_ERROR\r\n"));
  // The removal is the one step in the list, so the install did not go on over services in an
  // unknown state.
  EXPECT_THAT(steps_.calls, ElementsAre("remove-services"));
}

TEST_F(InteractiveInstallRunTest, ARemovalThatLeavesServicesRegisteredStopsTheInstall) {
  // This removal does not throw but reports two services that are still there. The run has to read
  // the result too; catching exceptions alone would let the install go on.
  steps_.removal_result = core::uninstall::UninstallResult{
      .Ok = false,
      .Incomplete = true,
      .Survivors = {"service Morvantel.Default.UpdateService",
                    "service Morvantel.Default.ApplicationService"},
      .Refused = {},
      .Kept = {}};
  road_.step_services = steps_.Services();
  AnswerRemoval("y");
  EXPECT_EQ(road_.Run(InteractiveReady()), 1);
  // The survivors are listed in the order the removal gave them, parted by semicolons and closed
  // with a full stop.
  EXPECT_THAT(road_.err.str(),
              HasSubstr("The existing installation could not be removed: still there: service "
                        "Morvantel.Default.UpdateService; service "
                        "Morvantel.Default.ApplicationService."));
  EXPECT_THAT(road_.err.str(), HasSubstr("  code   : INSTALL_ERROR\r\n"));
  // Nothing of the old instance is replaced: the install never started.
  EXPECT_THAT(steps_.calls, ElementsAre("remove-services"));
}

TEST_F(InstallRunTest, ASecondaryWhoseFederationFailedIsNotReportedPending) {
  ::morvantel::testing::FakePeer main;
  // A secondary asks the main instance who it is; the fake peer has to answer as this product in
  // the main role, or the run might end before it comes to the federation step.
  main.On("POST", "/gate/runtimeservice/Federation.Identity",
          ::morvantel::testing::PeerAnswer{.body = R"({"Product":"morvantel","Role":"main"})",
                                           .content_type = "application/json"});
  steps_.federation_status = core::orchestration::FederationStatus::Failed;
  road_.step_services = steps_.Services();
  // The exit code is 0 all the same: a federation that failed does not undo a completed install,
  // so the result record is where it shows.
  EXPECT_EQ(road_.Run(Ready(
                {"--json", "--secondary", "--instance-name", "East", "--main-url", main.Url("")})),
            0)
      << road_.out.str();
  // The status is what the step reported, "failed"; "pending" would tell the reader to wait for
  // something that is not coming.
  EXPECT_EQ(ResultMember("federationStatus"), "failed");
  EXPECT_EQ(ResultMember("mainInstanceUrl"), main.Url(""));
}

// A run whose store registration waits in the queue and that warned once.
class ClosingLinesRunTest : public InstallRunTest {
 protected:
  ClosingLinesRunTest() {
    core::orchestration::InstallStepServices services = steps_.Services();
    // The fake step leaves its outcome in the state it gets by reference: the closing lines take
    // the reason and the queue path from there. The empty outcome returned is not what they are
    // built from.
    services.NotifyStore = [this](const InstallationOptions&,
                                  core::orchestration::InstallRegistrationState& state,
                                  core::logging::ProgressSink* progress, std::stop_token) {
      state.Status = core::orchestration::RegistrationStatus::Deferred;
      state.FailureCode = "no-identity";
      state.QueuePath = (machine_.InstallDir() / "Setup" / "register-queue.json").string();
      // Reported with the "[warn]" mark, so that it is kept as a warning and comes back as the
      // "Needs attention" line.
      ReportTo(progress, "[warn] Store register token mint failed (will queue for retry): x");
      return core::registration::RegisterOutcome{};
    };
    road_.step_services = services;
  }
  // To be called after the run: the install log's name is read from the folder, which has no log
  // before that.
  std::vector<std::string> ClosingLines() const {
    const std::string dir = machine_.InstallDir().string();
    return {"Setup log: " + road_.LogFile().string(), "Install log: " + InstallLogFile().string(),
            "Needs attention: Store register token mint failed (will queue for retry): x",
            "Deferred: store registration (no-identity) and the base applications \u2014 run: "
            "morvantel-setup retry-register --install-dir \"" +
                dir +
                "\" (it sends the registration again; once the Store accepts it, it keeps the "
                "instance token and installs the base applications)"};
  }
  // The run's one per-install log.
  fs::path InstallLogFile() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(machine_.InstallDir() / "Logs")) {
      files.push_back(entry.path());
    }
    // Checked by an exception because the function returns the path and cannot use a fatal
    // assertion; a second log would make "the" install log a matter of chance.
    if (files.size() != 1) throw std::runtime_error("not one per-install log");
    return files.front();
  }
};

TEST_F(ClosingLinesRunTest, AJsonRunEndsWithTheClosingRecordsThenTheResult) {
  EXPECT_EQ(road_.Run(Ready({"--json"})), 0) << road_.err.str();
  std::vector<std::string> messages;
  for (const common::json::Value& record : road_.JsonLines()) {
    // The progress records are told by their "message" member. The result record at the end has
    // none, so the last messages are the closing lines.
    if (const common::json::Value* message = record.FindFirstExact("message")) {
      messages.push_back(message->as_string());
    }
  }
  const std::vector<std::string> expected = ClosingLines();
  // Checked first, since the iterator arithmetic below would otherwise go back past the beginning
  // of the list.
  ASSERT_GE(messages.size(), expected.size());
  EXPECT_EQ(
      std::vector<std::string>(messages.end() - static_cast<long>(expected.size()), messages.end()),
      expected);
  EXPECT_NE(road_.JsonLines().back().FindFirstExact("success"), nullptr);
}

TEST_F(ClosingLinesRunTest, AConsoleRunEndsWithTheClosingLines) {
  EXPECT_EQ(road_.Run(Ready()), 0) << road_.err.str();
  std::vector<std::string> expected;
  for (const std::string& line : ClosingLines()) {
    // The lines are shown as markup, and brackets in a path or warning would be taken for tags, so
    // the expected text is escaped in the same way.
    expected.push_back("[blue]" + console::EscapeMarkup(line) + "[/]");
  }
  const std::vector<std::string>& lines = road_.console.MarkupLines();
  // One more than the closing lines, because the line before them is read as well.
  ASSERT_GE(lines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
            expected);
  // The success message comes directly before the closing lines, with nothing in between.
  EXPECT_EQ(*(lines.end() - static_cast<long>(expected.size()) - 1),
            "[green]Installation successful[/]");
  // The setup log's last line comes before them on standard output.
  EXPECT_THAT(road_.OutLines().back(), HasSubstr("[INFO] Install finished: ok=True, dir="));
}

TEST_F(ClosingLinesRunTest, AFailedRunNamesBothLogsAndItsLogHoldsTheFailure) {
  steps_.acquisition_failure = std::make_exception_ptr(
      core::errors::InstallationAbortedException(6, "Framework download orchestration failed: x"));
  // Fresh bindings take the place of those set in the fixture's constructor, and with them its
  // deferred registration: this run has neither the warning nor a "Deferred" line.
  core::orchestration::InstallStepServices services = steps_.Services();
  road_.step_services = services;
  EXPECT_EQ(road_.Run(Ready({"--json"})), 1);
  std::vector<std::string> messages;
  for (const common::json::Value& record : road_.JsonLines()) {
    if (const common::json::Value* message = record.FindFirstExact("message")) {
      messages.push_back(message->as_string());
    }
  }
  // Three closing lines are expected here, the two logs and the unfinished install, so there have
  // to be at least that many messages to look at.
  ASSERT_GE(messages.size(), 3u);
  // The early manifest says the run did not finish: the last line says how to go on.
  EXPECT_THAT(std::vector<std::string>(messages.end() - 3, messages.end()),
              ElementsAre("Setup log: " + road_.LogFile().string(),
                          "Install log: " + InstallLogFile().string(),
                          ::testing::StartsWith("Unfinished: ")));
  // The install log holds the cause itself, so the path in the closing line leads the operator to
  // it.
  EXPECT_THAT(common::fs::ReadWholeFile(InstallLogFile()),
              HasSubstr("  Install failed: SETUP-E006: Framework download orchestration "
                        "failed: x\r\n"));
  EXPECT_NE(road_.JsonLines().back().FindFirstExact("success"), nullptr);
}

// A stop request once the install began: the run stops at the next step, as a failed step
// leaves it, its locks released, and tells how to finish it.
TEST_F(InstallRunTest, AStopRequestDuringTheInstallEndsItAsCancelledWithTheWayToFinishIt) {
  // The request comes from inside a step, which puts it after the start of the install without any
  // timing between threads.
  steps_.registering = [this] { road_.stop_requests.request_stop(); };
  road_.step_services = steps_.Services();
  // 130 is the usual exit code for an end by Ctrl-C, 128 plus the signal number 2; it keeps a
  // cancelled run apart from a failed one with 1.
  EXPECT_EQ(road_.Run(Ready({"--json"})), 130) << road_.err.str();
  EXPECT_EQ(ResultMember("code"), "CANCELLED");
  EXPECT_EQ(ResultMember("failureCode"), "CANCELLED");
  const fs::path manifest = machine_.InstallDir() / "Setup" / "instance-Default.json";
  EXPECT_EQ(ResultMember("error"),
            "The install was cancelled by Ctrl-C before it finished. Its install manifest " +
                manifest.string() +
                " records what it left (status partial): run the same command with --force to "
                "finish the install, or run `uninstall --instance Default --install-dir \"" +
                machine_.InstallDir().string() + "\" --all` to remove what it left.");
  // Here the member itself has to be there, whatever it holds; ResultMember would read an absent
  // one and a null alike.
  EXPECT_NE(Result().FindFirstExact("ports"), nullptr);
  EXPECT_NE(road_.JsonLines().back().FindFirstExact("success"), nullptr) << "the result is last";
  EXPECT_TRUE(fs::exists(manifest));
  // No step after the one the request came in.
  EXPECT_EQ(std::count(steps_.calls.begin(), steps_.calls.end(), "federation"), 0)
      << ::testing::PrintToString(steps_.calls);
  // Both locks are looked for by their written-out paths, the folder's file and the name's folder
  // under ProgramData, so this check does not lean on the helpers that make those paths.
  EXPECT_FALSE(fs::exists(machine_.InstallDir() / "Setup" / "setup-run.lock"));
  EXPECT_FALSE(fs::exists(machine_.Root() / "C" / "ProgramData" / "morvantel-setup"));
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[WARN] Install cancelled (CANCELLED): "));
  const std::vector<std::string> logs =
      ::morvantel::testing::ListFiles(machine_.InstallDir() / "Logs");
  // The list must not be empty when its first entry is read, and one run writes one log.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(common::fs::ReadWholeFile(machine_.InstallDir() / "Logs" / logs.front()),
              ::testing::EndsWith("Install cancelled: The run was cancelled.\r\n"));
}

TEST_F(InstallRunTest, AStopRequestBeforeTheInstallBeganEndsItWithNothingInstalled) {
  // The request is made before Run, so the run meets it before it has taken anything or made its
  // folder.
  road_.stop_requests.request_stop();
  EXPECT_EQ(road_.Run(Ready({"--json"})), 130);
  EXPECT_EQ(ResultMember("code"), "CANCELLED");
  EXPECT_EQ(ResultMember("error"),
            "The install was cancelled by Ctrl-C before it began; nothing was installed.");
  EXPECT_TRUE(steps_.calls.empty());
  EXPECT_FALSE(fs::exists(machine_.InstallDir()));

  // The same for a console run. The stop source belongs to the harness, so the request has to be
  // made again on the new one.
  InstallVerbHarness console;
  LikeTheFirstRun(console);
  console.stop_requests.request_stop();
  EXPECT_EQ(console.Run(Ready()), 130);
  EXPECT_THAT(console.err.str(),
              HasSubstr("  reason : The install was cancelled by Ctrl-C before it began; nothing "
                        "was installed.\r\n  code   : CANCELLED\r\n"));
}

// The prompts of an interactive run, answered through the scripted console.
class PromptingRunTest : public InstallRunTest {
 protected:
  PromptingRunTest() { road_.MakeInteractive(); }
};

TEST_F(PromptingRunTest, EnterAfterARefusedFolderTakesTheFolderFirstOffered) {
  road_.console.QueueAnswer("C:\\bad|name");
  // Each of the four answers below belongs to one question in turn. The empty one must bring back
  // the folder of the first offer, which the last check on the log finds in the resolved inputs.
  road_.console.QueueAnswer("");   // the folder first offered
  road_.console.QueueAnswer("y");  // the main installation
  road_.console.QueueAnswer("");   // its name
  EXPECT_EQ(road_.Run(Ready({"--environment", "Production"})), 0)
      << road_.err.str() << road_.console.Transcript();
  const std::vector<std::string>& prompts = road_.console.Prompts();
  ASSERT_GE(prompts.size(), 2u);
  EXPECT_THAT(prompts[0], ::testing::StartsWith("Install directory: ("));
  // The two prompts are the same text including the offered folder, so the refused one did not
  // become the new default.
  EXPECT_EQ(prompts[1], prompts[0]) << "the refused folder is not offered back";
  EXPECT_THAT(road_.console.Transcript(), HasSubstr("C:\\bad|name"));
  EXPECT_THAT(road_.LogFileText(),
              HasSubstr("Inputs resolved: dir=" + machine_.InstallDir().string() + ","));
  // The resolution's line about the refused folder is shown once, with the progress, and
  // kept in the setup log's file; the log's console copy does not show it again.
  const std::string refused = "[input] Install directory 'C:\\bad|name': ";
  // Both places where the operator could see the line are joined, so a copy in either of them
  // counts.
  const std::string shown = road_.console.Transcript() + road_.out.str();
  // The first and the last place found are the same, so the line is there at most once; the next
  // check rules out that it is missing.
  EXPECT_EQ(shown.find(refused), shown.rfind(refused)) << shown;
  EXPECT_NE(shown.find(refused), std::string::npos) << shown;
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[INFO] " + refused));
}

TEST_F(PromptingRunTest, APortIsAskedForPastThreeRefusedAnswersUntilTheInputEnds) {
  // The port is held by the test for the whole run, so it is refused both as the option and when
  // it is typed in again.
  const platform::testing::HeldPort foreign(/*listen=*/true);
  ASSERT_TRUE(foreign.ok());
  const std::string held = std::to_string(foreign.port());
  // "y" and the empty answer go to the main question and the name. The other four are all refused
  // at the port question: "abc" and "x" are no numbers, and the fourth of the list's ports is the
  // one held.
  for (const std::string& answer : std::vector<std::string>{"y", "", "abc", "80", held, "x"}) {
    road_.console.QueueAnswer(answer);
  }
  Args args =
      Ready({"--environment", "Production", "--install-dir", machine_.InstallDir().string()});
  // The application port the foreign program holds.
  args[std::find(args.begin(), args.end(), "--app-port") - args.begin() + 1] = held;
  EXPECT_EQ(road_.Run(args), 2) << road_.console.Transcript();
  // The main question, the name, four refused answers, and the question the end of input met.
  EXPECT_EQ(road_.console.Prompts().size(), 7u) << road_.console.Transcript();
  // The reason carries the question together with the last refusal, so the operator sees why the
  // port was asked for again.
  EXPECT_THAT(road_.err.str(),
              HasSubstr("  reason : input ended at Application port ('x' is not a number.); "
                        "nothing was installed\r\n  code   : INPUT_ENDED\r\n"));
  EXPECT_TRUE(steps_.calls.empty());
}

// The end of input at any question ends the run there: no later question is asked with its
// default, nothing is installed, and the run's locks and probes leave nothing behind.
struct EndOfInputCase {
  std::string name;
  Args more;                         // beyond a ready run's
  std::vector<std::string> answers;  // before the input ends
  // Serves twice: as the start of the last prompt, and as the name of the question in the reason.
  std::string question;
};

// The fixture gets its parameter through the interface alone, because TestWithParam would bring in
// a second Test base beside the one of InstallRunTest.
class EndOfInputTest : public InstallRunTest, public ::testing::WithParamInterface<EndOfInputCase> {
 protected:
  EndOfInputTest() { road_.MakeInteractive(); }
};

TEST_P(EndOfInputTest, EndsTheRunAtTheQuestionWithNothingInstalled) {
  const EndOfInputCase& c = GetParam();
  for (const std::string& answer : c.answers) road_.console.QueueAnswer(answer);
  Args args = Ready(c.more);
  // Ready accepts the agreement for every run. It is taken out here and put back unless the case
  // is about the agreement, whose question would not come otherwise.
  std::erase(args, "--accept-eula");
  if (c.name != "Agreement") args.push_back("--accept-eula");
  EXPECT_EQ(road_.Run(args), 2) << road_.console.Transcript();
  // Looking at the last prompt shows both that the run came as far as this question and that it
  // asked nothing after it.
  EXPECT_THAT(road_.console.Prompts().back(), ::testing::StartsWith(c.question))
      << "the question the input ended at is the last one asked";
  EXPECT_THAT(road_.err.str(), HasSubstr("  reason : input ended at " + c.question +
                                         "; nothing was installed\r\n  code   : INPUT_ENDED\r\n"));
  EXPECT_THAT(road_.LogFileText(),
              HasSubstr("[INFO] Install ended (INPUT_ENDED): input ended at "));
  EXPECT_TRUE(steps_.calls.empty());
  // The folder's lock was taken in this folder while the questions ran, so its absence also shows
  // that the lock removed what it had made.
  EXPECT_FALSE(fs::exists(machine_.InstallDir())) << "nothing written in the folder";
  EXPECT_FALSE(fs::exists(machine_.Root() / "C" / "ProgramData" / "morvantel-setup"))
      << "the name's lock is gone with its folders";
}

// The number of answers decides where the input ends. None ends it at the folder, or at the
// agreement, which comes before it; one empty answer takes the folder and leads to the main
// question; a "y" after that leads to the name. The environment is given in the last case because
// its question would come before the name.
INSTANTIATE_TEST_SUITE_P(
    Questions, EndOfInputTest,
    ::testing::Values(EndOfInputCase{"FirstQuestion", {}, {}, "Install directory"},
                      EndOfInputCase{"Agreement", {}, {}, "Do you accept the agreement?"},
                      EndOfInputCase{"MainQuestion", {}, {""}, "Is this the MAIN installation?"},
                      EndOfInputCase{
                          "InstanceName", {"--environment", "Test"}, {"", "y"}, "Instance name"}),
    [](const auto& info) { return info.param.name; });

TEST(DescribeInputErrorsTest, OneMessageStaysAsItIsAndSeveralEachEndWithAFullStop) {
  // Without a single message the reader still gets a sentence. With several, the full stop is
  // added where it is missing, so "second one." does not end up with two.
  EXPECT_EQ(DescribeInputErrors({}), "The supplied installation values are not valid.");
  EXPECT_EQ(DescribeInputErrors({{"a", "X", "first problem"}}), "first problem");
  EXPECT_EQ(DescribeInputErrors({{"a", "X", "first problem"}, {"b", "Y", "second one."}}),
            "first problem. second one.");
}

struct FederationCase {
  std::string name;
  bool is_main;
  bool skipped;
  bool completed;
  // What the run noted down, against the word the result shows for it; the two differ where the
  // note alone would mislead.
  core::orchestration::FederationStatus recorded;
  std::string reported;
};

using core::orchestration::FederationStatus;

class DescribeFederationStatusTest : public ::testing::TestWithParam<FederationCase> {};

TEST_P(DescribeFederationStatusTest, TheResultCarriesWhatTheRunReallyDid) {
  // The options carry just the two values the answer depends on here; the rest stays at its
  // defaults.
  InstallationOptions options;
  options.IsMainInstance = GetParam().is_main;
  options.SkipFederationRegister = GetParam().skipped;
  EXPECT_EQ(DescribeFederationStatus(options, GetParam().recorded, GetParam().completed),
            GetParam().reported);
}

// A main instance has nothing to register and gives "n/a". For a secondary the note counts only if
// the run completed: "Pending" becomes "failed" when it did not. NotApplicable on a completed
// secondary means that no step noted anything, so it is reported as "failed" and not as the "n/a"
// of a main instance.
INSTANTIATE_TEST_SUITE_P(
    Runs, DescribeFederationStatusTest,
    ::testing::Values(
        FederationCase{"Main", true, false, true, FederationStatus::NotApplicable, "n/a"},
        FederationCase{"SkippedByTheOperator", false, true, true, FederationStatus::Skipped,
                       "skipped"},
        FederationCase{"NotCompleted", false, false, false, FederationStatus::Pending, "failed"},
        FederationCase{"Pending", false, false, true, FederationStatus::Pending, "pending"},
        FederationCase{"RegistrationFailed", false, false, true, FederationStatus::Failed,
                       "failed"},
        FederationCase{"NoMainUrl", false, false, true, FederationStatus::Skipped, "skipped"},
        FederationCase{"NothingRecorded", false, false, true, FederationStatus::NotApplicable,
                       "failed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::frontend
