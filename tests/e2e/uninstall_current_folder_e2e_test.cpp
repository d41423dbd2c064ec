// The uninstall verb against a shell left in the instance's Logs folder (`cd
// C:\Morvantel\Logs`), on a fresh simulated machine: Windows holds a process's current
// folder, so that folder stays and the install manifest with it; the refusal names the folder
// the shell stands in, and once the shell has left the same uninstall finishes the job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/process_in_folder.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

TEST(UninstallCurrentFolderProcessTest, AShellInLogsKeepsTheFolderAndTheManifestUntilItLeaves) {
  InstallRun install;
  ASSERT_EQ(install.Install({"--skip-services"}).exit_code, 0);
  const fs::path logs = install.InstallDir() / "Logs";
  const fs::path manifest = InstallRun::ManifestPath(install.InstallDir(), "Default");
  std::optional<morvantel::testing::ProcessInFolder> shell(logs);
  ASSERT_TRUE(shell->standing());
  const std::vector<std::string> uninstall = {"uninstall", "--instance", "Default",
                                              "--all",     "--yes",      "--json"};

  const ProcessOutcome first = install.Run(uninstall);

  EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
  EXPECT_EQ(RecordText(ResultRecord(first), "code"), "UNINSTALL_FAILED");
  EXPECT_THAT(ProgressMessages(first),
              Contains(HasSubstr("a process has " + logs.string() + " as its current folder")));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(fs::exists(manifest));

  shell.reset();
  const ProcessOutcome rerun = install.Run(uninstall);

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(ResultRecord(rerun), "code"), "OK");
  EXPECT_FALSE(fs::exists(logs));
  EXPECT_FALSE(fs::exists(manifest));
}

}  // namespace
}  // namespace morvantel::e2e
