// The host-folder swaps of reinstalls, as processes on fresh simulated machines: a run
// killed at each step of a swap (at the swap's fault point) converges at the first rerun
// with the operator's files in every host folder and nothing of the killed run left but the
// backups the road keeps; and normal runs are never taken for interrupted ones, whatever
// the times of the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/run_folder_names.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/process_holding_file.h"
#include "tests/support/process_in_folder.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
namespace names = common::instance_layout;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kFaultPoint = "MORVANTEL_TEST_KILL_AT_SWAP";

// Three free ports for the instance's hosts, so that reinstalls with services keep them.
std::vector<std::string> FreePortArguments() {
  return {"--app-port",           InstallRun::FreePort(), "--workflow-port",
          InstallRun::FreePort(), "--management-port",    InstallRun::FreePort()};
}

// The files an operator put into every host folder.
const std::vector<std::pair<std::string, std::string>> kOperatorsFiles = {
    {"Custom.config", "<configuration><custom operator=\"yes\" /></configuration>"},
    {"appsettings.Production.json", "{\"Operator\": {\"Tuned\": true}}"},
    {"notes.txt", "Tuned by the operator.\r\n"},
};

std::vector<fs::path> HostFolders(const fs::path& install_dir) {
  return {install_dir / "Services" / "Application Service",
          install_dir / "Services" / "Workflow Service", install_dir / "Web"};
}

void PutOperatorsFiles(const fs::path& install_dir) {
  for (const fs::path& host : HostFolders(install_dir)) {
    for (const auto& [name, content] : kOperatorsFiles) {
      std::ofstream(host / name, std::ios::binary) << content;
    }
  }
}

void ExpectOperatorsFiles(const fs::path& install_dir) {
  for (const fs::path& host : HostFolders(install_dir)) {
    for (const auto& [name, content] : kOperatorsFiles) {
      EXPECT_EQ(common::fs::TryReadWholeFile(host / name).value_or("(missing)"), content)
          << (host / name);
    }
  }
}

// What a run of the program makes beside the host folders and leaves only when it is
// killed: build folders, swap records, staging folders and atomic writes' temporaries. The
// backups are the road's to keep.
std::vector<std::string> RunLeftovers(const fs::path& install_dir) {
  std::vector<std::string> found;
  for (const fs::path& folder : {install_dir, install_dir / "Services"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") && !names::IsSwapBackupFolderName(name)) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

void ExpectRunning(InstallRun& install, const std::string& role) {
  const std::string service = "Morvantel.Default." + role;
  EXPECT_THAT(install.machine().Run("sc.exe", "query \"" + service + "\"").standard_output,
              HasSubstr("RUNNING"))
      << service;
}

struct SwapKillCase {
  std::string name;
  std::string category;  // whose swap the kill ends
  std::string step;      // where
  std::string recorded;  // what the swap's record says then
};

class SwapKillProcessTest : public ::testing::TestWithParam<SwapKillCase> {};

// A --force reinstall killed at a step of one host folder's swap (the earlier hosts' swaps
// done, the later ones not begun), with the operator's files in every host folder: the
// next --force run settles the swap by its record and converges.
TEST_P(SwapKillProcessTest, ARerunConvergesAtOnceWithTheOperatorsFilesInEveryHostFolder) {
  const SwapKillCase& c = GetParam();
  InstallRun install;
  const std::vector<std::string> ports = FreePortArguments();
  ASSERT_EQ(install.Install(ports).exit_code, 0);
  PutOperatorsFiles(install.InstallDir());
  std::vector<std::string> forced = ports;
  forced.push_back("--force");

  install.environment()[std::string(kFaultPoint)] = c.category + ":" + c.step;
  const ProcessOutcome killed = install.Install(forced);
  install.environment().erase(std::string(kFaultPoint));

  ASSERT_EQ(killed.exit_code, -1) << killed.out << killed.err;
  const fs::path host = c.category == "Web" ? install.InstallDir() / "Web"
                        : c.category == "WorkflowService"
                            ? install.InstallDir() / "Services" / "Workflow Service"
                            : install.InstallDir() / "Services" / "Application Service";
  const fs::path record = install.InstallDir() /
                          names::SwapRecordFileName(names::SwapHostPart(host.filename().string()));
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(TextAt(ReadJson(record), {"step"}), c.recorded);

  const ProcessOutcome rerun = install.Install(forced);

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(ResultRecord(rerun), "code"), "OK");
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  EXPECT_THAT(ProgressMessages(rerun),
              Contains(StartsWith("Settled the swap of " + host.string() +
                                  " that an earlier, interrupted run left at its step '" +
                                  c.recorded + "': ")));
  ExpectOperatorsFiles(install.InstallDir());
  ExpectRunning(install, "ApplicationService");
  ExpectRunning(install, "WorkflowService");
  EXPECT_THAT(HttpGet(Loopback(std::stoi(ports[5])) + "/").value_or(""),
              HasSubstr("Morvantel Management Console"));
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SwapKillProcessTest,
    ::testing::Values(SwapKillCase{"BeforeTheMove", "ApplicationService", "begun", "begun"},
                      SwapKillCase{"WhileTheNewFolderIsBuilt", "Web", "building", "begun"},
                      SwapKillCase{"AfterItIsBuilt", "WorkflowService", "built", "built"},
                      SwapKillCase{"BetweenTheMoveAndTheNewFolder", "ApplicationService", "moved",
                                   "moved"},
                      SwapKillCase{"BeforeTheRecordGoes", "Web", "placed", "placed"}),
    [](const ::testing::TestParamInfo<SwapKillCase>& info) { return info.param.name; });

// Three installs without services (fresh, --force, --force) rewrite no host folder after
// their swaps, so each finished folder holds only files older than its newest backup; an
// operator's licence copied in with its old time before the third stays in the live
// folder, and no run takes another for an interrupted one.
TEST(SwapRecordProcessTest, ThreeInstallsWithoutServicesTakeEveryFinishedFolderForWhatItIs) {
  InstallRun install;
  const fs::path licence =
      install.InstallDir() / "Services" / "Application Service" / "licence.lic";
  std::vector<ProcessOutcome> runs;
  runs.push_back(install.Install({"--skip-services"}));
  runs.push_back(install.Install({"--skip-services", "--force"}));
  std::ofstream(licence, std::ios::binary) << "the operator's licence";
  morvantel::testing::SetWrittenAtUtc(
      licence, morvantel::testing::TicksWithMilliseconds(2020, 5, 4, 3, 2, 1, 0));
  runs.push_back(install.Install({"--skip-services", "--force"}));

  for (const ProcessOutcome& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const std::string& message : ProgressMessages(run)) {
      EXPECT_THAT(message, ::testing::Not(HasSubstr("the previous install is taken from")));
      EXPECT_THAT(message, ::testing::Not(HasSubstr("interrupted")));
    }
  }
  EXPECT_EQ(common::fs::TryReadWholeFile(licence).value_or("(missing)"), "the operator's licence");
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());
}

// The program the service's process runs, as the machine knows it: the pid of the service's
// record and that process's executable. Nothing when no process of the service lives.
std::optional<fs::path> ServiceProgram(InstallRun& install, const std::string& service) {
  const std::optional<platform::ServiceProcess> process =
      platform::ServiceStore(install.machine().machine()).LiveProcess(service);
  if (!process) return std::nullopt;
  std::error_code gone;
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(process->pid) + "/exe", gone);
  if (gone) return std::nullopt;
  return program;
}

// The host folders as they stand, file by file: what "nothing lost" is.
std::map<std::string, std::string> HostFolderContents(const fs::path& install_dir) {
  std::map<std::string, std::string> contents;
  for (const fs::path& host : HostFolders(install_dir)) {
    for (auto& [file, content] : TreeContent(host)) {
      contents.emplace((host.filename() / file).string(), std::move(content));
    }
  }
  return contents;
}

void ExpectEveryHostRunsFromItsLiveFolder(InstallRun& install, const std::string& when) {
  const std::vector<std::pair<std::string, fs::path>> hosts = {
      {"Morvantel.Default.ApplicationService", install.InstallDir() / "Services" /
                                                   "Application Service" /
                                                   "Morvantel.Application.Service.exe"},
      {"Morvantel.Default.WorkflowService",
       install.InstallDir() / "Services" / "Workflow Service" / "Morvantel.Workflow.Service.exe"}};
  for (const auto& [service, live_program] : hosts) {
    EXPECT_THAT(install.machine().Run("sc.exe", "query \"" + service + "\"").standard_output,
                HasSubstr("RUNNING"))
        << service << " " << when;
    const std::optional<fs::path> program = ServiceProgram(install, service);
    ASSERT_TRUE(program.has_value()) << service << " " << when;
    EXPECT_EQ(*program, fs::canonical(live_program)) << service << " " << when;
  }
}

// Three --force reinstalls with services in a row, then one without: before each moves a
// host folder aside, the hosts that run from it stop, and each host then runs the new build
// from its live folder, never from a backup of an earlier run.
TEST(SwapServicesProcessTest, EachReinstallRunsEveryHostFromItsLiveFolder) {
  InstallRun install;
  const std::vector<std::string> ports = FreePortArguments();
  ASSERT_EQ(install.Install(ports).exit_code, 0);
  std::vector<std::string> forced = ports;
  forced.push_back("--force");
  // The fourth registers no services: the hosts it stopped start again from their new
  // folders all the same.
  for (int reinstall = 1; reinstall <= 4; ++reinstall) {
    std::vector<std::string> arguments = forced;
    if (reinstall == 4) arguments.push_back("--skip-services");
    const ProcessOutcome run = install.Install(arguments);

    ASSERT_EQ(run.exit_code, 0) << "reinstall " << reinstall << "\n" << run.out << run.err;
    EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
    ExpectEveryHostRunsFromItsLiveFolder(install, "after reinstall " + std::to_string(reinstall));
    EXPECT_THAT(ProgressMessages(run),
                Contains("Stopping Morvantel.Default.WorkflowService before " +
                         (install.InstallDir() / "Services" / "Workflow Service").string() +
                         " is moved aside: its program runs from that folder"));
  }
}

// A program that runs from a host folder and that no service of the instance stands for (a
// tool the operator started from it): the stop before the move knows nothing of it, and the
// machine, as Windows, refuses to move a folder whose program runs. The reinstall fails with
// the swap's own message, and the live folder stays whole where it is, nothing of the run
// left beside it.
TEST(SwapBusyFolderProcessTest, AProgramNoServiceStandsForKeepsItsHostFolderInPlace) {
  InstallRun install;
  ASSERT_EQ(install.Install({"--skip-services"}).exit_code, 0);
  const fs::path host = install.InstallDir() / "Services" / "Application Service";
  const morvantel::testing::RunningProgram tool(host / "Tools" / "watcher.exe");
  ASSERT_TRUE(tool.running());
  const std::map<std::string, std::string> before = TreeContent(host);

  const ProcessOutcome run = install.Install({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string error = RecordText(ResultRecord(run), "error");
  EXPECT_THAT(error, HasSubstr("Failed to back up existing " + host.string() + ": "));
  EXPECT_THAT(error, HasSubstr("being used by another process"));
  EXPECT_EQ(TreeContent(host), before);
  // The first install made no backup; the hosts swapped before this one are back in place.
  EXPECT_THAT(FoldersStartingWith(install.InstallDir(), ".backup-"), IsEmpty());
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());
}

// An operator's process holds a log in Web open, without a lock (`sleep 300 <Web/app.log`):
// the machine, as Windows, moves no folder above a file open without shared delete. A
// --force reinstall with services fails naming the held file, the hosts run again from the
// live build, and no file of a host folder is lost or changed; once the holder has ended,
// the same command completes and the log stays.
TEST(SwapHeldFileProcessTest, AFileOpenInWebFailsTheReinstallCleanlyUntilItsHolderEnds) {
  InstallRun install;
  const std::vector<std::string> ports = FreePortArguments();
  ASSERT_EQ(install.Install(ports).exit_code, 0);
  std::vector<std::string> forced = ports;
  forced.push_back("--force");
  const fs::path web = install.InstallDir() / "Web";
  const fs::path log = web / "app.log";
  std::ofstream(log, std::ios::binary) << "the operator's log\r\n";
  PutOperatorsFiles(install.InstallDir());
  std::optional<morvantel::testing::ProcessHoldingFile> holder(log);
  ASSERT_TRUE(holder->holding());
  const std::map<std::string, std::string> before = HostFolderContents(install.InstallDir());

  const ProcessOutcome refused = install.Install(forced);

  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  const std::string error = RecordText(ResultRecord(refused), "error");
  EXPECT_THAT(error, HasSubstr("Failed to back up existing " + web.string() + ": "));
  EXPECT_THAT(error, HasSubstr("another process holds " + log.string()));
  EXPECT_THAT(error, HasSubstr("being used by another process"));
  EXPECT_EQ(HostFolderContents(install.InstallDir()), before);
  ExpectEveryHostRunsFromItsLiveFolder(install, "after the refused reinstall");
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());

  holder.reset();
  const ProcessOutcome completed = install.Install(forced);

  EXPECT_EQ(completed.exit_code, 0) << completed.out << completed.err;
  EXPECT_EQ(RecordText(ResultRecord(completed), "code"), "OK");
  EXPECT_EQ(common::fs::TryReadWholeFile(log).value_or("(missing)"), "the operator's log\r\n");
  ExpectOperatorsFiles(install.InstallDir());
  ExpectEveryHostRunsFromItsLiveFolder(install, "after the holder ended");
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());
}

// An operator's shell left in Web (`cd C:\Morvantel\Web`): Windows holds a process's current
// folder, so the swap cannot move Web aside. A --force reinstall with services fails naming
// the folder the shell stands in, the hosts run again from the live build, and no file of a
// host folder is lost or changed; once the shell has left, the same command completes.
TEST(SwapCurrentFolderProcessTest, AShellStandingInWebFailsTheReinstallCleanlyUntilItLeaves) {
  InstallRun install;
  const std::vector<std::string> ports = FreePortArguments();
  ASSERT_EQ(install.Install(ports).exit_code, 0);
  std::vector<std::string> forced = ports;
  forced.push_back("--force");
  const fs::path web = install.InstallDir() / "Web";
  PutOperatorsFiles(install.InstallDir());
  std::optional<morvantel::testing::ProcessInFolder> shell(web);
  ASSERT_TRUE(shell->standing());
  const std::map<std::string, std::string> before = HostFolderContents(install.InstallDir());

  const ProcessOutcome refused = install.Install(forced);

  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  const std::string error = RecordText(ResultRecord(refused), "error");
  EXPECT_THAT(error, HasSubstr("Failed to back up existing " + web.string() + ": "));
  EXPECT_THAT(error, HasSubstr("a process has " + web.string() + " as its current folder"));
  EXPECT_THAT(error, HasSubstr("being used by another process"));
  EXPECT_EQ(HostFolderContents(install.InstallDir()), before);
  ExpectEveryHostRunsFromItsLiveFolder(install, "after the refused reinstall");
  EXPECT_THAT(FoldersStartingWith(install.InstallDir(), ".backup-Web-"), IsEmpty());
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());

  shell.reset();
  const ProcessOutcome completed = install.Install(forced);

  EXPECT_EQ(completed.exit_code, 0) << completed.out << completed.err;
  EXPECT_EQ(RecordText(ResultRecord(completed), "code"), "OK");
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  ExpectOperatorsFiles(install.InstallDir());
  ExpectEveryHostRunsFromItsLiveFolder(install, "after the shell left");
  EXPECT_THAT(RunLeftovers(install.InstallDir()), IsEmpty());
}

// Links an operator put into a host folder are the operator's: a reinstall carries them
// over as links, a dangling one too, and never copies through them.
TEST(SwapLinksProcessTest, ADanglingLinkAndAFolderLinkInWebSurviveAReinstallAsLinks) {
  InstallRun install;
  ASSERT_EQ(install.Install({"--skip-services"}).exit_code, 0);
  const fs::path web = install.InstallDir() / "Web";
  const fs::path shared = install.InstallDir().parent_path() / "Shared";
  fs::create_directories(shared);
  std::ofstream(shared / "logo.png", std::ios::binary) << "the operator's logo";
  const fs::path nowhere = install.InstallDir() / "gone" / "nothing.txt";
  fs::create_symlink(nowhere, web / "dangling.txt");
  fs::create_directory_symlink(shared, web / "shared");

  const ProcessOutcome run = install.Install({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_TRUE(fs::is_symlink(web / "dangling.txt"));
  EXPECT_EQ(fs::read_symlink(web / "dangling.txt"), nowhere);
  ASSERT_TRUE(fs::is_symlink(web / "shared"));
  EXPECT_EQ(fs::read_symlink(web / "shared"), shared);
  std::vector<std::string> in_shared;
  for (const auto& entry : fs::directory_iterator(shared)) {
    in_shared.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(in_shared, std::vector<std::string>{"logo.png"});
  EXPECT_EQ(common::fs::TryReadWholeFile(shared / "logo.png").value_or("(missing)"),
            "the operator's logo");
}

// A live host folder whose executable was deleted is built from its newest backup, with
// the live folder's own files laid over it: the operator's recent edits stay live. An
// operator's copy named like a backup but stamped in the future, or with no stamp, is not
// taken for one.
TEST(SwapLiveEditsProcessTest, TheLiveFoldersEditsStayWhenItsExecutableWasDeleted) {
  InstallRun install;
  const fs::path host = install.InstallDir() / "Services" / "Application Service";
  ASSERT_EQ(install.Install({"--skip-services"}).exit_code, 0);
  std::ofstream(host / "operator.config", std::ios::binary) << "<operator version=\"1\" />";
  ASSERT_EQ(install.Install({"--skip-services", "--force"}).exit_code, 0);
  for (const std::string stamp : {"29991231235959999", "notastamp"}) {
    const fs::path copy = install.InstallDir() / (".backup-Application_Service-" + stamp);
    fs::create_directories(copy);
    std::ofstream(copy / "Morvantel.Application.Service.exe", std::ios::binary) << "copy";
    std::ofstream(copy / ("only-in-" + stamp + ".txt"), std::ios::binary) << "copy";
  }
  std::ofstream(host / "operator.config", std::ios::binary) << "<operator version=\"2\" />";
  std::ofstream(host / "new-by-operator.txt", std::ios::binary) << "added by the operator";
  fs::remove(host / "Morvantel.Application.Service.exe");

  const ProcessOutcome run = install.Install({"--skip-services", "--force"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(common::fs::TryReadWholeFile(host / "operator.config").value_or("(missing)"),
            "<operator version=\"2\" />");
  EXPECT_EQ(common::fs::TryReadWholeFile(host / "new-by-operator.txt").value_or("(missing)"),
            "added by the operator");
  EXPECT_TRUE(fs::is_regular_file(host / "Morvantel.Application.Service.exe"));
  EXPECT_FALSE(fs::exists(host / "only-in-29991231235959999.txt"));
  EXPECT_FALSE(fs::exists(host / "only-in-notastamp.txt"));
  EXPECT_THAT(
      ProgressMessages(run),
      Contains(HasSubstr("laid the host directory's own files over the backup: " + host.string())));
}

}  // namespace
}  // namespace morvantel::e2e
