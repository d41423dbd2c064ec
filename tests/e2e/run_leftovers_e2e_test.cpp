// What a run leaves that is no record of anything, on fresh simulated machines with
// installs from the sample payload: the write probe a killed install left, the temporary of
// a queue save a killed retry-register left, and a queue a pass emptied. The next run of a
// verb sweeps them, and "uninstall --all" then leaves nothing of the installation, the
// installation folder included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_store.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Tree = std::map<std::string, std::string>;

constexpr std::string_view kProbeName = ".morvantel-write-probe-00112233445566778899aabbccddeeff";

class RunLeftoversProcessTest : public ::testing::Test {
 protected:
  fs::path Drive() const { return install_.machine().machine().SystemDrive(); }
  fs::path Root() const { return install_.InstallDir(); }
  fs::path Queue() const { return Root() / "Setup" / "register-queue.json"; }
  // The drive's files and folders but the saved session's folder, which reading the session
  // makes.
  Tree DriveTree() const {
    Tree tree = TreeContent(Drive());
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.find("/.morvantel-setup/") != std::string::npos;
    });
    return tree;
  }

  // A quick install (no services to start); having no store, it queues its registration.
  ProcessOutcome InstallInstance() { return install_.Install({"--skip-services"}); }
  ProcessOutcome UninstallAll() {
    return install_.Run({"uninstall", "--instance", "Default", "--all", "--yes", "--json"});
  }
  // The queue's entries due now, as they are once their back-off has passed.
  void MakeQueuedEntriesDue() {
    json::Value queue = json::Parse(common::fs::ReadWholeFile(Queue()));
    for (json::Value& entry : queue.FindLastExact("pendingWebhooks")->items()) {
      entry.Set("nextAt", json::Value::String("2020-01-01T00:00:00+00:00"));
    }
    platform::testing::WriteText(Queue(), json::Write(queue));
  }

  InstallRun install_;
};

// An install killed while it probed the installation folder left its probe there: the
// next install sweeps it, and the uninstall then takes the folder.
TEST_F(RunLeftoversProcessTest, AKilledInstallsWriteProbeGoesWithTheNextRunAndTheFolderWithIt) {
  const Tree before = DriveTree();
  const fs::path probe = Root() / std::string(kProbeName);
  platform::testing::WriteText(probe, "probe");

  const ProcessOutcome installed = InstallInstance();

  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_THAT(ProgressMessages(installed),
              Contains("Removed what an earlier, interrupted run left: " + probe.string()));

  const ProcessOutcome removed = UninstallAll();

  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(ProgressMessages(removed),
              Contains("Removed the now-empty install root " + Root().string()));
  EXPECT_EQ(DriveTree(), before);
}

// The same probe left beside an installed instance: the uninstall sweeps it itself.
TEST_F(RunLeftoversProcessTest, TheUninstallSweepsAWriteProbeItFinds) {
  const Tree before = DriveTree();
  ASSERT_EQ(InstallInstance().exit_code, 0);
  platform::testing::WriteText(Root() / std::string(kProbeName), "probe");

  const ProcessOutcome removed = UninstallAll();

  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(DriveTree(), before);
}

// A retry-register killed while it saved the queue left the save's temporary; the rerun
// sweeps it, delivers the queued registration and takes the emptied queue with it, so the
// uninstall leaves nothing.
TEST_F(RunLeftoversProcessTest, AKilledQueueSaveAndTheQueueItEmptiedGoWithTheRerun) {
  const Tree before = DriveTree();
  ASSERT_EQ(InstallInstance().exit_code, 0);
  ASSERT_TRUE(fs::exists(Queue()));
  MakeQueuedEntriesDue();
  const fs::path temporary = Queue().string() + ".tmp-0123456789abcdef";
  platform::testing::WriteText(temporary, common::fs::ReadWholeFile(Queue()));
  testing::FakeStore store;
  store.AcceptRegistrations("inst.jwt");
  json::Value settings = json::Value::Object();
  json::Value section = json::Value::Object();
  section.Set("RegisterUrl", json::Value::String(store.RegisterUrl()));
  settings.Set("Store", std::move(section));
  install_.WriteSettings(std::move(settings));

  const ProcessOutcome pushed = install_.Run({"retry-register"});

  EXPECT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  EXPECT_THAT(pushed.out, HasSubstr("[retry-register] Removed what an earlier, interrupted run "
                                    "left: " +
                                    temporary.string()));
  EXPECT_THAT(pushed.out, HasSubstr("[retry-register] Every queued registration was delivered: "
                                    "removed " +
                                    Queue().string() + "."));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(Queue()));

  const ProcessOutcome removed = UninstallAll();

  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(DriveTree(), before);
}

// A queue a pass emptied before passes removed it holds nothing: the uninstall takes it, and
// the installation folder with it. A queue that still holds anything stays.
TEST_F(RunLeftoversProcessTest, AnEmptiedQueueGoesWithTheUninstallAndAnyOtherStays) {
  const Tree before = DriveTree();
  ASSERT_EQ(InstallInstance().exit_code, 0);
  platform::testing::WriteText(Queue(), "{\r\n  \"pendingWebhooks\": []\r\n}");

  const ProcessOutcome removed = UninstallAll();

  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(ProgressMessages(removed),
              Contains("Removed the registration queue " + Queue().string() +
                       ": it holds no registration any more."));
  EXPECT_EQ(DriveTree(), before);

  ASSERT_EQ(InstallInstance().exit_code, 0);
  const std::string kept = R"({"note": "the operator's", "pendingWebhooks": []})";
  platform::testing::WriteText(Queue(), kept);

  const ProcessOutcome again = UninstallAll();

  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(common::fs::ReadWholeFile(Queue()), kept);
}

// ---- A folder that holds nothing of the instance ------------------------------------------

// What a first install killed before it wrote any record left in its new folder, and
// whether an operator's file lies beside it.
struct KilledFirstInstallCase {
  const char* name;
  const char* left;  // relative to the installation folder
  bool operators_file;
};

class KilledFirstInstallProcessTest : public RunLeftoversProcessTest,
                                      public ::testing::WithParamInterface<KilledFirstInstallCase> {
};

// The uninstall finds no instance there, and says so; it still sweeps what the killed run
// left, and the folder that alone kept goes with it. An operator's file stays, and with it
// the folder.
TEST_P(KilledFirstInstallProcessTest, TheUninstallOfNothingSweepsItAndTheFolderItAloneKept) {
  const fs::path operators = Root() / "notes.txt";
  if (GetParam().operators_file) platform::testing::WriteText(operators, "the operator's");
  const Tree before = DriveTree();
  const fs::path left = Root() / GetParam().left;
  platform::testing::WriteText(left, "left");

  const ProcessOutcome removed = UninstallAll();

  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  const std::vector<std::string> messages = ProgressMessages(removed);
  EXPECT_THAT(messages, Contains("Instance 'Default' is not installed here: nothing was removed."));
  EXPECT_THAT(messages,
              Contains("Removed what an earlier, interrupted run left: " + left.string()));
  EXPECT_EQ(fs::exists(Root()), GetParam().operators_file);
  EXPECT_EQ(DriveTree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, KilledFirstInstallProcessTest,
    ::testing::Values(
        KilledFirstInstallCase{"AWriteProbe", kProbeName.data(), false},
        KilledFirstInstallCase{"AQueueTemporary", "Setup/register-queue.json.tmp-0123456789abcdef",
                               false},
        KilledFirstInstallCase{"AManifestTemporary",
                               "Setup/instance-Default.json.tmp-0123456789abcdef", false},
        KilledFirstInstallCase{"AWriteProbeBesideAnOperatorsFile", kProbeName.data(), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::e2e
