// An install whose run stopped part-way, as processes on a fresh simulated machine: the
// plain retry is told that run did not finish and how to finish it, and --force does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
            "`uninstall --instance Default --install-dir \"" +
                install.InstallDir().string() + "\" --all` to remove what it left.");
  EXPECT_EQ(TreeContent(install.machine().root()), before);

  const ProcessOutcome forced = install.Install({"--skip-services", "--force"});

  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
}

// The words of the command a message names between backquotes, a quoted word as one.
std::vector<std::string> NamedCommand(const std::string& message) {
  const std::size_t start = message.find('`');
  const std::size_t end = message.find('`', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : message.substr(start + 1, end - start - 1)) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

struct LeftInstallCase {
  const char* label;
  // The payload of the first run: the sample, or one whose digest the install refuses.
  bool damaged;
};

class ToldRemovalProcessTest : public ::testing::TestWithParam<LeftInstallCase> {};

// The plain retry over an install, finished or not, is refused naming the uninstall that
// removes it: run as told (confirmed, as at a terminal), it leaves nothing the same plain
// install is refused over.
TEST_P(ToldRemovalProcessTest, TheNamedUninstallLetsThePlainInstallGoOn) {
  InstallRun install;
  std::vector<std::string> first = {"--skip-services"};
  if (GetParam().damaged) {
    first.push_back("--payload");
    first.push_back(install.MakePayloadVariant("bad-digest", {"--bad-digest"}).string());
  }
  const ProcessOutcome earlier = install.Install(first);
  ASSERT_EQ(earlier.exit_code, GetParam().damaged ? 1 : 0) << earlier.out << earlier.err;
  const ProcessOutcome retry = install.Install({"--skip-services"});
  ASSERT_EQ(retry.exit_code, 2) << retry.out << retry.err;
  ASSERT_EQ(RecordText(ResultRecord(retry), "code"), "ALREADY_INSTALLED");
  std::vector<std::string> told = NamedCommand(RecordText(ResultRecord(retry), "error"));
  ASSERT_FALSE(told.empty()) << RecordText(ResultRecord(retry), "error");
  told.push_back("--yes");

  const ProcessOutcome removal = install.Run(told);

  EXPECT_EQ(removal.exit_code, 0) << removal.out << removal.err;
  EXPECT_FALSE(fs::exists(install.ManifestPath()));
  const ProcessOutcome again = install.Install({"--skip-services"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
}

INSTANTIATE_TEST_SUITE_P(Installs, ToldRemovalProcessTest,
                         ::testing::Values(LeftInstallCase{"Finished", false},
                                           LeftInstallCase{"Unfinished", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
