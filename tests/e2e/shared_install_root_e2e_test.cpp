// Several instances in one installation folder, installed by the program as an operator
// runs it: they share its host folders, so an install never moves a host folder from under
// a running neighbour that already holds the payload's files, and one that would change such
// a folder is refused before it writes anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kHostRoles[] = {"ApplicationService", "WorkflowService"};

// The settings of an install from the release store, whose packages the key signs.
common::json::Value ReleaseStoreSettings(const testing::FakeReleaseStore& store,
                                         const tools::package_builders::SigningKey& key) {
  common::json::Value framework = common::json::Value::Object();
  framework.Set("StoreBaseUrl", common::json::Value::String(store.BaseUrl()));
  framework.Set("FeedBaseUrl", common::json::Value::String(store.FeedBaseUrl()));
  framework.Set("FeedApiKey", common::json::Value::String("feed-read-key"));
  common::json::Value crypto = common::json::Value::Object();
  crypto.Set("StorePublicKeyBase64", common::json::Value::String(key.SpkiBase64()));
  common::json::Value settings = common::json::Value::Object();
  settings.Set("Framework", std::move(framework));
  settings.Set("SetupCrypto", std::move(crypto));
  return settings;
}

class SharedInstallRootProcessTest : public ::testing::Test {
 protected:
  // A secondary of the fake MAIN gate (no main-instance bootstrap wait) in the default
  // installation folder, with its services, on ports of its own.
  std::vector<std::string> Secondary(const std::string& name,
                                     const std::vector<std::string>& more = {}) {
    if (!ports_.contains(name)) {
      ports_[name] = {"--app-port",           InstallRun::FreePort(), "--workflow-port",
                      InstallRun::FreePort(), "--management-port",    InstallRun::FreePort()};
    }
    std::vector<std::string> args = {"--secondary", "--instance-name", name, "--main-url",
                                     gate_.ServiceUrl()};
    args.insert(args.end(), ports_[name].begin(), ports_[name].end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The process each host of the instance runs as; nothing for a host not running.
  std::map<std::string, std::optional<int>> HostProcesses(const std::string& name) const {
    std::map<std::string, std::optional<int>> processes;
    for (const char* role : kHostRoles) {
      const std::string service = "Morvantel." + name + "." + role;
      const std::optional<platform::ServiceProcess> process =
          platform::ServiceStore(install_.machine().machine()).LiveProcess(service);
      processes[service] = process ? std::optional<int>(process->pid) : std::nullopt;
    }
    return processes;
  }
  void ExpectRunningFromTheLiveFolders(const std::string& name) const {
    for (const auto& [service, pid] : HostProcesses(name)) {
      ASSERT_TRUE(pid) << service << " is not running";
      const fs::path program = fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe");
      EXPECT_EQ(program.parent_path().parent_path(),
                fs::canonical(install_.InstallDir() / "Services"))
          << service << " runs " << program;
    }
  }
  // The backups of the host folders the instances' hosts run from.
  std::vector<std::string> HostBackups() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(install_.InstallDir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".backup-Application_Service-") ||
          name.starts_with(".backup-Workflow_Service-")) {
        found.push_back(name);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  InstallRun install_;
  testing::FakeMainGate gate_;
  std::map<std::string, std::vector<std::string>> ports_;
};

// The first instance without services, two with them: each later install meets host folders
// that hold the payload's files and the running hosts of the instances before it, and leaves
// them as they are; the second's reinstall with the same payload completes the same way.
TEST_F(SharedInstallRootProcessTest, ThreeInstancesCompleteAndTheRunningOnesRunThroughout) {
  const ProcessOutcome first = install_.Install({"--skip-services"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const ProcessOutcome alpha = install_.Install(Secondary("Alpha"));
  ASSERT_EQ(alpha.exit_code, 0) << alpha.out << alpha.err;
  const std::map<std::string, std::optional<int>> alpha_hosts = HostProcesses("Alpha");
  const std::vector<std::string> backups = HostBackups();

  const ProcessOutcome beta = install_.Install(Secondary("Beta"));

  ASSERT_EQ(beta.exit_code, 0) << beta.out << beta.err;
  EXPECT_EQ(RecordText(ResultRecord(beta), "code"), "OK");
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  const fs::path application_service = install_.InstallDir() / "Services" / "Application Service";
  EXPECT_THAT(ProgressMessages(beta),
              Contains("deploy[ApplicationService]: " + application_service.string() +
                       " already holds this release's files (each with its SHA-256 digest), and "
                       "hosts of other instances run from it "
                       "(Morvantel.Alpha.ApplicationService): it stays as it is, nothing moved "
                       "and no host stopped"));
  for (const std::string& message : ProgressMessages(beta)) {
    EXPECT_THAT(message, Not(HasSubstr("is moved aside")));
  }
  const std::map<std::string, std::optional<int>> beta_hosts = HostProcesses("Beta");

  const ProcessOutcome reinstall = install_.Install(Secondary("Alpha", {"--force"}));

  ASSERT_EQ(reinstall.exit_code, 0) << reinstall.out << reinstall.err;
  EXPECT_EQ(RecordText(ResultRecord(reinstall), "code"), "OK");
  EXPECT_EQ(HostProcesses("Beta"), beta_hosts) << "Beta's hosts were stopped";
  ExpectRunningFromTheLiveFolders("Alpha");
  ExpectRunningFromTheLiveFolders("Beta");
  for (const char* name : {"Default", "Alpha", "Beta"}) {
    EXPECT_EQ(RecordText(install_.Manifest(name), "status"), "complete") << name;
  }
  // No host folder was moved aside while a neighbour's hosts ran from it.
  EXPECT_EQ(HostBackups(), backups);
}

// Beta reinstalled from another build would change the host folders Alpha's hosts run from,
// which would then start again there with Beta's configuration and ports: the install is
// refused before its first write, naming Alpha and the ways out, with Alpha's hosts running
// on their own ports throughout and every file of the installation folder as it was. The
// ways out work: Beta reinstalled from the build the folders hold, and the other build in an
// installation folder of its own.
TEST_F(SharedInstallRootProcessTest, AnotherBuildUnderTheNeighboursHostsIsRefusedBeforeAnyWrite) {
  ASSERT_EQ(install_.Install({"--skip-services"}).exit_code, 0);
  const ProcessOutcome alpha = install_.Install(Secondary("Alpha"));
  ASSERT_EQ(alpha.exit_code, 0) << alpha.out << alpha.err;
  const ProcessOutcome beta = install_.Install(Secondary("Beta"));
  ASSERT_EQ(beta.exit_code, 0) << beta.out << beta.err;
  const std::map<std::string, std::optional<int>> alpha_hosts = HostProcesses("Alpha");
  const std::map<std::string, std::optional<int>> beta_hosts = HostProcesses("Beta");
  const std::string alpha_console = Loopback(std::stoi(ports_["Alpha"][1])) + "/";
  ASSERT_TRUE(HttpGet(alpha_console)) << "Alpha's Application Service does not answer";
  const std::map<std::string, std::string> files = TreeContent(install_.InstallDir());
  const fs::path other_build = install_.MakePayloadVariant("v1.05.0", {"--version", "v1.05.0"});

  const ProcessOutcome refused =
      install_.Install(Secondary("Beta", {"--force", "--payload", other_build.string()}));

  ASSERT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const common::json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "HOST_FOLDERS_SHARED");
  EXPECT_EQ(RecordText(result, "error"),
            "Install directory C:\\Morvantel is shared with the instance Alpha, whose hosts run "
            "from host folders this install would change: C:\\Morvantel\\Services\\Application "
            "Service (Morvantel.Alpha.ApplicationService); C:\\Morvantel\\Services\\Workflow "
            "Service (Morvantel.Alpha.WorkflowService) do not hold this install's files. A host "
            "reads the appsettings.json beside its program, which this install writes for "
            "'Beta': stopped for the swap and started again from the new folder, the hosts of "
            "Alpha would run on the ports of 'Beta'. Nothing was changed: install 'Beta' from "
            "the build those folders hold (the payload Alpha was installed from), or into an "
            "installation folder of its own with --install-dir (an instance installed here is "
            "uninstalled from C:\\Morvantel first).");
  EXPECT_THAT(ProgressMessages(refused), Not(Contains(HasSubstr("=== Install start"))));
  EXPECT_EQ(TreeContent(install_.InstallDir()), files) << "a file of the folder changed";
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  EXPECT_EQ(HostProcesses("Beta"), beta_hosts) << "Beta's hosts were stopped";
  EXPECT_TRUE(HttpGet(alpha_console)) << "Alpha's Application Service stopped answering";

  const ProcessOutcome same_build = install_.Install(Secondary("Beta", {"--force"}));

  ASSERT_EQ(same_build.exit_code, 0) << same_build.out << same_build.err;
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  EXPECT_TRUE(HttpGet(alpha_console)) << "Alpha's Application Service stopped answering";
  ExpectRunningFromTheLiveFolders("Beta");
  for (const char* name : {"Default", "Alpha", "Beta"}) {
    EXPECT_EQ(RecordText(install_.Manifest(name), "status"), "complete") << name;
  }

  const ProcessOutcome own_folder = install_.Install(
      Secondary("Gamma", {"--payload", other_build.string(), "--install-dir", "C:\\Gamma"}));

  ASSERT_EQ(own_folder.exit_code, 0) << own_folder.out << own_folder.err;
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  EXPECT_TRUE(HttpGet(Loopback(std::stoi(ports_["Gamma"][1])) + "/"))
      << "Gamma's Application Service does not answer";
}

// An online release is not on the machine before the run downloads it: its swap meets the
// shared folder that must change and refuses there, before it stops or moves anything, with
// the same code; the run takes back what it made, Alpha's hosts run throughout, the host
// folders stay as they were, and the build the folders hold reinstalls Beta.
TEST_F(SharedInstallRootProcessTest, AnotherOnlineBuildIsRefusedByTheSwapBeforeAnythingMoves) {
  const ProcessOutcome alpha = install_.Install(Secondary("Alpha"));
  ASSERT_EQ(alpha.exit_code, 0) << alpha.out << alpha.err;
  const ProcessOutcome beta = install_.Install(Secondary("Beta"));
  ASSERT_EQ(beta.exit_code, 0) << beta.out << beta.err;
  const std::map<std::string, std::optional<int>> alpha_hosts = HostProcesses("Alpha");
  const std::string alpha_console = Loopback(std::stoi(ports_["Alpha"][1])) + "/";
  const fs::path root = install_.InstallDir();
  const std::map<std::string, std::string> services = TreeContent(root / "Services");
  const std::map<std::string, std::string> web = TreeContent(root / "Web");
  const std::vector<std::string> backups = HostBackups();
  testing::FakeReleaseStore store;
  const tools::package_builders::SigningKey key =
      tools::package_builders::SigningKey::Generate("P-256");
  const ::morvantel::testing::TempDir release_folder;
  tools::sample_payload::SamplePayloadOptions options;
  options.version = "v1.05.0";
  options.host_binary = platform::testing::BuildFolder() / "sample-host";
  store.ServeRelease(tools::sample_payload::SamplePayloadBuilder(options, key)
                         .WriteStoreRelease(release_folder.path()));
  install_.WriteSettings(ReleaseStoreSettings(store, key));

  const ProcessOutcome refused = install_.InstallFromStore(Secondary("Beta", {"--force"}));

  ASSERT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const common::json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "HOST_FOLDERS_SHARED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("is shared with the instance Alpha, whose hosts run from host folders "
                        "this install would change: C:\\Morvantel\\Services\\Application "
                        "Service (Morvantel.Alpha.ApplicationService) does not hold this "
                        "install's files."));
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("No host of Alpha was stopped and no file of theirs changed"));
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  EXPECT_TRUE(HttpGet(alpha_console)) << "Alpha's Application Service stopped answering";
  EXPECT_EQ(TreeContent(root / "Services"), services);
  EXPECT_EQ(TreeContent(root / "Web"), web);
  EXPECT_EQ(HostBackups(), backups);
  EXPECT_EQ(RecordText(install_.Manifest("Beta"), "status"), "complete")
      << "Beta's manifest no longer tells what is installed";

  install_.WriteSettings(common::json::Value::Object());
  const ProcessOutcome same_build = install_.Install(Secondary("Beta", {"--force"}));

  ASSERT_EQ(same_build.exit_code, 0) << same_build.out << same_build.err;
  EXPECT_EQ(HostProcesses("Alpha"), alpha_hosts) << "Alpha's hosts were stopped";
  ExpectRunningFromTheLiveFolders("Beta");
  EXPECT_EQ(RecordText(install_.Manifest("Beta"), "status"), "complete");
}

}  // namespace
}  // namespace morvantel::e2e
