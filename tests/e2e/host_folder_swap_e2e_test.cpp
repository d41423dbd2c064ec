// The host-folder swaps of reinstalls, as processes on fresh simulated machines: a run
// killed at each step of a swap (at the swap's fault point) converges at the first rerun
// with the operator's files in every host folder and nothing of the killed run left but the
// backups the road keeps; and normal runs are never taken for interrupted ones, whatever
// the times of the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/run_folder_names.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/civil_ticks.h"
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
  const std::vector<std::string> ports = {"--app-port",        InstallRun::FreePort(),
                                          "--workflow-port",   InstallRun::FreePort(),
                                          "--management-port", InstallRun::FreePort()};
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

}  // namespace
}  // namespace morvantel::e2e
