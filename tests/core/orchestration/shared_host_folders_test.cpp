#include "core/orchestration/shared_host_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/payload_host_categories.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/process_tree.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using framework::FrameworkCategoryKind;
using morvantel::testing::ListFiles;
using testing::InstallTestMachine;

constexpr FrameworkCategoryKind kJudgedHostKinds[] = {FrameworkCategoryKind::ApplicationService,
                                                      FrameworkCategoryKind::WorkflowService,
                                                      FrameworkCategoryKind::Web};

// The instance "Beta" of C:\Morvantel installed offline, beside "Alpha", whose hosts run from
// the host folders, which hold the sample payload v1.04.2 as its install left them (the
// Workflow Service's from a recipe).
class SharedHostFoldersTest : public ::testing::Test {
 protected:
  SharedHostFoldersTest() {
    options_.InstallDir = machine_.InstallDir().string();
    options_.InstanceName = morvantel::testing::ParsedName("Beta");
    options_.Offline = true;
    const fs::path live = machine_.Root() / "live";
    for (const auto& [kind, source] : framework::UnpackPayloadHostCategories(Payload(), live)) {
      fs::create_directories(Paths().CategoryDirectory(kind).parent_path());
      fs::copy(source, Paths().CategoryDirectory(kind), fs::copy_options::recursive);
    }
    fs::remove_all(live);
  }

  framework::InstanceFrameworkPaths Paths() const {
    return framework::InstanceFrameworkPaths::For(machine_.InstallDir(), options_.InstanceName);
  }
  fs::path Payload(const std::string& version = "v1.04.2") {
    const fs::path file = machine_.Root() / "payloads" / version / "payload.zip";
    if (!fs::exists(file)) {
      tools::sample_payload::SamplePayloadOptions options;
      options.version = version;
      tools::sample_payload::SamplePayloadBuilder(options, key_).WritePayload(file);
    }
    return file;
  }
  // Alpha's hosts, registered from the host folders; those named run, as this test's process.
  void AlphaRuns(const std::vector<std::string>& running) {
    const std::map<std::string, FrameworkCategoryKind> hosts = {
        {"Morvantel.Alpha.ApplicationService", FrameworkCategoryKind::ApplicationService},
        {"Morvantel.Alpha.WorkflowService", FrameworkCategoryKind::WorkflowService}};
    const std::optional<platform::ProcessStat> self = platform::ReadProcessStat(::getpid());
    ASSERT_TRUE(self);
    for (const auto& [name, kind] : hosts) {
      platform::ServiceConfig config;
      config.name = name;
      config.image_path =
          "\"" +
          machine_.machine().ToWindowsPath(
              Paths().CategoryDirectory(kind) /
              std::string(framework::InstanceFrameworkPaths::HostExecutableName(kind))) +
          "\"";
      platform::ServiceStore(machine_.machine()).Save(config);
      if (std::find(running.begin(), running.end(), name) == running.end()) continue;
      platform::ServiceProcess process;
      process.pid = self->pid;
      process.start_time = self->start_time;
      platform::ServiceStore(machine_.machine()).SetProcess(name, process);
    }
  }
  std::optional<core::errors::Refusal> Judge(const fs::path& payload) {
    parents_removed_ = 0;
    const InstallPlatform platform = machine_.Platform();
    return JudgeSharedHostFolders(
        platform, options_, payload,
        {.folder = Unpacked(), .remove_emptied_parents = [this] { ++parents_removed_; }});
  }
  fs::path Unpacked() const { return machine_.Root() / "tmp" / "judge" / "20261214070509123"; }
  std::vector<std::string> HostFolderFiles() const {
    std::vector<std::string> files;
    for (FrameworkCategoryKind kind : kJudgedHostKinds) {
      for (const std::string& file : ListFiles(Paths().CategoryDirectory(kind))) {
        files.push_back(file + "=" +
                        morvantel::testing::ReadText(Paths().CategoryDirectory(kind) / file));
      }
    }
    return files;
  }

  InstallTestMachine machine_;
  InstallationOptions options_;
  tools::package_builders::SigningKey key_ = tools::package_builders::SigningKey::Generate("P-256");
  int parents_removed_ = 0;
};

// Without another instance's host running from a host folder there is nothing to compare:
// nothing is unpacked, whatever the payload, a host registered there but stopped included.
TEST_F(SharedHostFoldersTest, NoOtherInstancesHostRunningLeavesTheSwapsAsTheyAre) {
  AlphaRuns({});

  EXPECT_EQ(Judge(Payload("v1.05.0")), std::nullopt);

  EXPECT_FALSE(fs::exists(Unpacked().parent_path()));
  EXPECT_EQ(parents_removed_, 0);
}

// Folders that already hold the payload's files stay as they are under the running hosts:
// the install goes on, and what was unpacked to tell is gone.
TEST_F(SharedHostFoldersTest, TheBuildTheFoldersHoldGoesOn) {
  AlphaRuns({"Morvantel.Alpha.ApplicationService", "Morvantel.Alpha.WorkflowService"});
  const std::vector<std::string> before = HostFolderFiles();

  EXPECT_EQ(Judge(Payload()), std::nullopt);

  EXPECT_FALSE(fs::exists(Unpacked()));
  EXPECT_EQ(parents_removed_, 1);
  EXPECT_EQ(HostFolderFiles(), before);
}

// Another build would change the folders the hosts run from: refused, naming the instance,
// each folder with its hosts, and the ways out; only the folders a running host uses are
// named, and nothing of them changed.
TEST_F(SharedHostFoldersTest, AnotherBuildIsRefusedNamingTheInstanceItsHostsAndTheWaysOut) {
  AlphaRuns({"Morvantel.Alpha.ApplicationService", "Morvantel.Alpha.WorkflowService"});
  const std::vector<std::string> before = HostFolderFiles();

  const std::optional<core::errors::Refusal> refusal = Judge(Payload("v1.05.0"));

  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, errors::result_codes::kHostFoldersShared);
  EXPECT_EQ(refusal->message,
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
  EXPECT_FALSE(fs::exists(Unpacked()));
  EXPECT_EQ(HostFolderFiles(), before);

  // One host running: only its folder is named.
  AlphaRuns({"Morvantel.Alpha.WorkflowService"});
  platform::ServiceStore(machine_.machine()).ClearProcess("Morvantel.Alpha.ApplicationService");
  const std::optional<core::errors::Refusal> one = Judge(Payload("v1.05.0"));
  ASSERT_TRUE(one);
  EXPECT_THAT(one->message,
              ::testing::HasSubstr("would change: C:\\Morvantel\\Services\\Workflow Service "
                                   "(Morvantel.Alpha.WorkflowService) does not hold"));
}

// An online release is not on the machine before the run downloads it, and a template
// install swaps no host folder: neither is judged here (the swap refuses an online release
// that would change such a folder).
TEST_F(SharedHostFoldersTest, OnlineAndTemplateInstallsAreLeftToTheirSwaps) {
  AlphaRuns({"Morvantel.Alpha.ApplicationService", "Morvantel.Alpha.WorkflowService"});
  options_.Offline = false;
  EXPECT_EQ(Judge(Payload("v1.05.0")), std::nullopt);
  options_.Offline = true;
  options_.TemplateDir = (machine_.Root() / "template").string();
  EXPECT_EQ(Judge(Payload("v1.05.0")), std::nullopt);
  EXPECT_FALSE(fs::exists(Unpacked().parent_path()));
}

// The swap's own refusal, raised part way through an online install: the run's refusal
// with the same code, which says what it did not touch instead of "Nothing was changed".
TEST_F(SharedHostFoldersTest, TheSwapsRefusalIsTheRunsWithTheSameCode) {
  const InstallPlatform platform = machine_.Platform();
  const fs::path folder = Paths().CategoryDirectory(FrameworkCategoryKind::ApplicationService);
  try {
    RefuseSharedHostFolderChange(platform, options_)(folder,
                                                     {"Morvantel.Alpha.ApplicationService"});
    ADD_FAILURE() << "not refused";
  } catch (const errors::InstanceOwnershipRefusal& refusal) {
    EXPECT_EQ(refusal.ResultCode(), errors::result_codes::kHostFoldersShared);
    EXPECT_THAT(refusal.Message(),
                ::testing::HasSubstr("C:\\Morvantel\\Services\\Application Service "
                                     "(Morvantel.Alpha.ApplicationService) does not hold"));
    EXPECT_THAT(refusal.Message(),
                ::testing::HasSubstr("'Beta'. No host of Alpha was stopped and no file of "
                                     "theirs changed: install 'Beta' from the build"));
  }
}

}  // namespace
}  // namespace morvantel::core::orchestration
