// An install whose run stopped part-way, as processes on a fresh simulated machine: the
// plain retry is told that run did not finish and how to finish it, and --force does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/json/json_value.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;

// A run that failed after its manifest was written left status "partial": the plain retry
// is told that run did not finish and how to finish it, changes nothing, and --force
// finishes the install.
TEST(UnfinishedInstallProcessTest, ThePlainRetryNamesTheUnfinishedRunAndForceFinishesIt) {
  InstallRun install;
  const fs::path damaged = install.MakePayloadVariant("bad-digest", {"--bad-digest"});
  const ProcessOutcome failed = install.Install({"--skip-services", "--payload", damaged.string()});
  ASSERT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  ASSERT_EQ(RecordText(install.Manifest(), "status"), "partial");
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());

  const ProcessOutcome retry = install.Install({"--skip-services"});

  EXPECT_EQ(retry.exit_code, 2) << retry.out << retry.err;
  const json::Value refusal = ResultRecord(retry);
  EXPECT_EQ(RecordText(refusal, "code"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(refusal, "error"),
            "An instance named 'Default' was installed into this directory by a run that did not "
            "finish (status partial). Run the same command with --force to finish it, or run "
            "`uninstall --instance Default` to remove what it left.");
  EXPECT_EQ(TreeContent(install.machine().root()), before);

  const ProcessOutcome forced = install.Install({"--skip-services", "--force"});

  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
}

}  // namespace
}  // namespace morvantel::e2e
