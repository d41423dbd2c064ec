// The uninstall verb against a file in use, on a fresh simulated machine: a program that
// runs from the instance's folder keeps that folder as Windows keeps it (the sharing
// violation), and so does a file another process holds open; the uninstall names the folder
// as still there and removes the rest, and once the program has ended the same uninstall finishes
// the job (the folder's copy of the instance id, kept with it, proves the instance to the next
// run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/process_holding_file.h"
#include "tests/support/running_program.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

class UninstallFilesInUseProcessTest : public ::testing::Test {
 protected:
  fs::path Drive() const { return install_.machine().machine().SystemDrive(); }
  fs::path Root() const { return install_.InstallDir(); }
  ProcessOutcome Uninstall() {
    return install_.Run({"uninstall", "--instance", "Default", "--all", "--yes", "--json"});
  }

  InstallRun install_;
};

TEST_F(UninstallFilesInUseProcessTest, AFolderAProgramRunsFromStaysUntilTheProgramEnds) {
  const std::map<std::string, std::string> before = TreeContent(Drive());
  const ProcessOutcome installed = install_.Install({"--skip-services"});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path instance = install_.InstanceDir();
  ASSERT_TRUE(fs::is_directory(instance));
  testing::RunningProgram program(instance / "Busy.exe");
  const std::map<std::string, std::string> instance_before = TreeContent(instance);

  const ProcessOutcome first = Uninstall();

  EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
  EXPECT_EQ(RecordText(ResultRecord(first), "code"), "UNINSTALL_FAILED");
  EXPECT_THAT(RecordText(ResultRecord(first), "error"), HasSubstr(instance.string()));
  EXPECT_THAT(ProgressMessages(first),
              Contains(AllOf(HasSubstr("[warn] Could not delete " + instance.string() + ": "),
                             HasSubstr("The process cannot access the file because it is being "
                                       "used by another process."))));
  // The folder stays whole: the machine refuses its removal before any of it goes.
  EXPECT_EQ(TreeContent(instance), instance_before);
  EXPECT_FALSE(fs::exists(Root() / "Web"));
  EXPECT_FALSE(fs::exists(Root() / "Services" / "Application Service"));

  program.End();
  const ProcessOutcome rerun = Uninstall();

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(ResultRecord(rerun), "code"), "OK");
  EXPECT_EQ(ProgressMessages(rerun).back(), "Uninstall of 'Default' complete.");
  EXPECT_THAT(ProgressMessages(rerun), Contains("Deleting " + instance.string()));
  EXPECT_EQ(TreeContent(Drive()), before);
}

// What keeps a file of a folder the manifest records in use: a program that runs from a host
// folder (one in Logs would be no file of this program's, kept as an operator's), or another
// process that holds one of the Logs' log files open, as an operator's
// `sleep 300 <setup-install-….log` does.
struct LogsInUseCase {
  const char* name;
  bool program_runs;
};

class LogsInUseProcessTest : public UninstallFilesInUseProcessTest,
                             public ::testing::WithParamInterface<LogsInUseCase> {};

// The first file the install wrote to the folder.
fs::path FirstFileIn(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) return entry.path();
  }
  return {};
}

// A file in use in a folder the manifest records: the manifest outlives the run that could
// not remove that folder, and the same uninstall finishes the job by it once the file is
// free, saying what it removed.
TEST_P(LogsInUseProcessTest, TheManifestStaysUntilEveryFolderItRecordsIsGone) {
  const std::map<std::string, std::string> before = TreeContent(Drive());
  const ProcessOutcome installed = install_.Install({"--skip-services", "--instance-name", "Lk"});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path logs =
      GetParam().program_runs ? Root() / "Services" / "Workflow Service" : Root() / "Logs";
  const fs::path manifest = InstallRun::ManifestPath(Root(), "Lk");
  std::optional<testing::RunningProgram> program;
  std::optional<testing::ProcessHoldingFile> holder;
  if (GetParam().program_runs) {
    program.emplace(logs / "Tail.exe");
  } else {
    const fs::path log = FirstFileIn(logs);
    ASSERT_FALSE(log.empty()) << "the install wrote no log to " << logs;
    holder.emplace(log);
    ASSERT_TRUE(holder->holding());
  }
  const std::vector<std::string> uninstall = {"uninstall", "--instance", "Lk",
                                              "--all",     "--yes",      "--json"};

  const ProcessOutcome first = install_.Run(uninstall);

  EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
  EXPECT_EQ(RecordText(ResultRecord(first), "code"), "UNINSTALL_FAILED");
  EXPECT_THAT(RecordText(ResultRecord(first), "error"),
              HasSubstr("still there: " + logs.string() + "."));
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_THAT(ProgressMessages(first),
              Contains(HasSubstr("Kept the install manifest " + manifest.string() + ": ")));
  EXPECT_THAT(ProgressMessages(first),
              ::testing::Not(Contains(HasSubstr("Deleted install manifest"))));
  EXPECT_FALSE(fs::exists(InstallRun::InstanceDir(Root(), "Lk")));

  if (program) program->End();
  if (holder) holder->End();
  const ProcessOutcome rerun = install_.Run(uninstall);

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(ResultRecord(rerun), "code"), "OK");
  EXPECT_THAT(ProgressMessages(rerun), Contains("Using install manifest for instance 'Lk'."));
  EXPECT_THAT(ProgressMessages(rerun), Contains("Deleting " + logs.string()));
  EXPECT_THAT(ProgressMessages(rerun), Contains("Deleted install manifest " + manifest.string()));
  EXPECT_EQ(ProgressMessages(rerun).back(), "Uninstall of 'Lk' complete.");
  EXPECT_EQ(TreeContent(Drive()), before);
}

INSTANTIATE_TEST_SUITE_P(Holders, LogsInUseProcessTest,
                         ::testing::Values(LogsInUseCase{"AProgramRunsFromAHostFolder", true},
                                           LogsInUseCase{"ALogFileIsHeldOpen", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::e2e
