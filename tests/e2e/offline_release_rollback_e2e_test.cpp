// An offline payload never takes an instance back to an older release than it has unless
// the operator names that release, as processes on fresh simulated machines: a --force
// reinstall from an older payload over an instance whose hosts run, and the online road's
// fall-back to an older payload when the store cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/served_release.h"
#include "tools/package_builders/signing_key.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What a run of the installer writes of its own whatever its outcome: the per-install log
// and the install manifest.
const std::set<std::string> kRecordsOfEveryRun = {"Setup", "Logs"};

std::string OlderPayloadRefusal(const std::string& release, const std::string& installed) {
  return "SETUP-E006: Framework release " + release + " is older than the installed " + installed +
         ": the offline payload's release would take this instance back to an earlier version, "
         "which is refused, since an old release can bring back what a later one fixed. Nothing "
         "of it was unpacked, and the installed release stays in place. To install " +
         release + " over " + installed + " on purpose, run the same command with --version " +
         release + ".";
}

class OfflineReleaseRollbackProcessTest : public ::testing::Test {
 protected:
  // Three free ports for the instance's hosts, so that the reinstalls keep them.
  static std::vector<std::string> PortArguments() {
    return {"--app-port",           InstallRun::FreePort(), "--workflow-port",
            InstallRun::FreePort(), "--management-port",    InstallRun::FreePort()};
  }
  // The state of the instance's hosts as the service control manager tells it, their
  // process ids included: all running.
  std::map<std::string, std::string> RunningHosts() {
    std::map<std::string, std::string> hosts;
    for (const char* role : {"ApplicationService", "WorkflowService"}) {
      const std::string service = "Morvantel.Default." + std::string(role);
      hosts[service] =
          install_.machine().Run("sc.exe", "queryex \"" + service + "\"").standard_output;
      EXPECT_THAT(hosts[service], HasSubstr("RUNNING")) << service;
    }
    return hosts;
  }
  std::vector<std::string> With(std::vector<std::string> args,
                                const std::vector<std::string>& more) const {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  InstallRun install_;
};

// Installed from a payload of v1.05.0 with its hosts running, a --force reinstall from a
// payload of v1.04.2 is refused naming both, before anything is unpacked: the instance's
// files and its running hosts stay as they were. Asked for by name, v1.04.2 is installed.
TEST_F(OfflineReleaseRollbackProcessTest, AnOlderPayloadIsRefusedUnlessAskedForByName) {
  const std::vector<std::string> ports = PortArguments();
  const fs::path newer = install_.MakePayloadVariant("v1.05.0", {"--version", "v1.05.0"});
  const fs::path older = install_.MakePayloadVariant("v1.04.2", {"--version", "v1.04.2"});
  const ProcessOutcome first = install_.Install(With(ports, {"--payload", newer.string()}));
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::map<std::string, std::string> hosts = RunningHosts();
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRecordsOfEveryRun);

  const ProcessOutcome refused =
      install_.Install(With(ports, {"--force", "--payload", older.string()}));

  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  const common::json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_EQ(RecordText(result, "error"), OlderPayloadRefusal("v1.04.2", "v1.05.0"));
  EXPECT_THAT(ProgressMessages(refused), Not(Contains("Extracting offline payload.zip")));
  EXPECT_EQ(TreeContent(root, kRecordsOfEveryRun), before);
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.05.0", "offline-installed", kAllCategories);
  EXPECT_EQ(RunningHosts(), hosts) << "the hosts were neither stopped nor restarted";
  EXPECT_FALSE(fs::exists(fs::path(install_.environment().at("TEMP")) / "morvantel-setup" /
                          "offline-staging"));

  const ProcessOutcome asked = install_.Install(
      With(ports, {"--force", "--payload", older.string(), "--version", "v1.04.2"}));

  ASSERT_EQ(asked.exit_code, 0) << asked.out << asked.err;
  EXPECT_EQ(TextAt(ResultRecord(asked), {"data", "installedVersion"}), "v1.04.2");
  EXPECT_THAT(ProgressMessages(asked),
              Contains("Installing framework v1.04.2 over the newer v1.05.0: asked for by name "
                       "(--version v1.04.2)."));
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
  RunningHosts();
}

// The same reinstall of the release the instance has, the common --force, goes on as it
// always has; so does a payload without a "payload.version", whose release cannot be
// shown to be older (it installs under the default version).
TEST_F(OfflineReleaseRollbackProcessTest, TheSameReleaseAndAPayloadOfUnknownVersionInstall) {
  const fs::path newer = install_.MakePayloadVariant("v1.05.0", {"--version", "v1.05.0"});
  const fs::path unversioned =
      install_.MakePayloadVariant("unversioned", {"--version", "v1.04.2", "--no-payload-version"});
  ASSERT_EQ(install_.Install({"--skip-services", "--payload", newer.string()}).exit_code, 0);

  const ProcessOutcome again =
      install_.Install({"--skip-services", "--force", "--payload", newer.string()});

  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.05.0", "offline-installed", kAllCategories);

  const ProcessOutcome unknown =
      install_.Install({"--skip-services", "--force", "--payload", unversioned.string()});

  ASSERT_EQ(unknown.exit_code, 0) << unknown.out << unknown.err;
  EXPECT_EQ(TextAt(ResultRecord(unknown), {"data", "installedVersion"}), "v0.00.0");
  ExpectFrameworkLayout(install_.InstanceDir(), "v0.00.0", "offline-installed", kAllCategories);
}

// A store that cannot be reached sends the online install to the offline payload, and the
// payload's release is judged as on the offline road: older than the installed one, it is
// refused naming both, unless --version names it.
TEST_F(OfflineReleaseRollbackProcessTest, TheFallBackToAnOlderPayloadIsRefusedUnlessAskedFor) {
  const fs::path newer = install_.MakePayloadVariant("v1.05.0", {"--version", "v1.05.0"});
  const fs::path older = install_.MakePayloadVariant("v1.04.2", {"--version", "v1.04.2"});
  ASSERT_EQ(install_.Install({"--skip-services", "--payload", newer.string()}).exit_code, 0);
  const std::string nowhere = "http://127.0.0.1:" + InstallRun::FreePort();
  const tools::package_builders::SigningKey key =
      tools::package_builders::SigningKey::Generate("P-256");
  install_.WriteSettings(StoreSettings(nowhere, nowhere, key));
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> before = TreeContent(root, kRecordsOfEveryRun);

  const ProcessOutcome refused =
      install_.InstallFromStore({"--skip-services", "--force", "--payload", older.string()});

  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_THAT(ProgressMessages(refused), Contains(StartsWith("Store unreachable (")));
  EXPECT_EQ(RecordText(ResultRecord(refused), "error"), OlderPayloadRefusal("v1.04.2", "v1.05.0"));
  EXPECT_EQ(TreeContent(root, kRecordsOfEveryRun), before);

  const ProcessOutcome asked = install_.InstallFromStore(
      {"--skip-services", "--force", "--payload", older.string(), "--version", "1.4.2"});

  ASSERT_EQ(asked.exit_code, 0) << asked.out << asked.err;
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed", kAllCategories);
}

}  // namespace
}  // namespace morvantel::e2e
