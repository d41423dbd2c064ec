#include "core/orchestration/install_run_undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::InstallTestMachine;
using ::testing::Not;

constexpr std::string_view kMadeApp = "Morvantel.Plant.ApplicationService";
constexpr std::string_view kMadeWorkflow = "Morvantel.Plant.WorkflowService";
constexpr std::string_view kFoundUpdate = "Morvantel.Plant.UpdateService";

// The instance "Plant" of C:\Morvantel, whose folder held the operator's notes, a "Logs"
// folder and the Update Service before the run; the run then registers the two hosts and
// makes its host and instance folders. The service manager will not delete the Workflow
// Service.
class InstallRunUndoTest : public ::testing::Test {
 protected:
  InstallRunUndoTest() {
    morvantel::testing::WriteFile(Root() / "notes.txt", "the operator's");
    fs::create_directories(Layout().InstallLogsDir());
    Register(kFoundUpdate, "Update Service\\Morvantel.Application.Service.exe");
    machine_.answer_first =
        [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
      if (request.arguments == "delete \"" + std::string(kMadeWorkflow) + "\"") {
        return Answer(5, "", "[SC] DeleteService FAILED 5:\r\n\r\nAccess is denied.");
      }
      return std::nullopt;
    };
  }

  fs::path Root() const { return machine_.InstallDir(); }
  common::instance_layout::InstanceLayout Layout() const {
    return {Root(), morvantel::testing::ParsedName("Plant")};
  }
  void Register(std::string_view name, const std::string& program) {
    platform::ServiceConfig config;
    config.name = std::string(name);
    config.image_path = "\"C:\\Morvantel\\Services\\" + program + "\"";
    platform::ServiceStore(machine_.machine()).Save(config);
  }
  // What the run did before it was refused.
  void RunPartWay() {
    Register(kMadeApp, "Application Service\\Morvantel.Application.Service.exe");
    Register(kMadeWorkflow, "Workflow Service\\Morvantel.Workflow.Service.exe");
    morvantel::testing::WriteFile(Layout().ApplicationServiceDir() / "appsettings.json", "{}");
    morvantel::testing::WriteFile(Layout().InstanceDir() / "Cache" / "instance.fingerprint", "id");
    morvantel::testing::WriteFile(Layout().InstallLogsDir() / "setup-install-1.log", "run");
  }
  std::vector<std::string> Deletes() const {
    std::vector<std::string> found;
    for (const auto& request : machine_.RequestsTo("sc.exe")) {
      if (request.arguments.starts_with("delete")) found.push_back(request.arguments);
    }
    return found;
  }

  InstallTestMachine machine_;
};

// The undo takes back the services and folders the run made and names what it could not;
// what was there before the run stays, the Update Service among it.
TEST_F(InstallRunUndoTest, TakesBackWhatTheRunMadeAndNamesTheServiceThatWouldNotGo) {
  const InstallPlatform platform = machine_.Platform();
  const InstallRunUndo undo = InstallRunUndo::Record(platform, Layout());
  RunPartWay();

  const std::vector<std::string> left = undo.Undo(platform, &machine_.sink);

  EXPECT_THAT(left, ElementsAre("service " + std::string(kMadeWorkflow)));
  EXPECT_EQ(DescribeNotTakenBack(left), " What this run made and could not take back: service " +
                                            std::string(kMadeWorkflow) + ".");
  EXPECT_THAT(Deletes(), ElementsAre("delete \"" + std::string(kMadeApp) + "\"",
                                     "delete \"" + std::string(kMadeWorkflow) + "\""));
  EXPECT_THAT(machine_.sink.lines, Contains("Removed service " + std::string(kMadeApp) +
                                            ", which this run registered."));
  EXPECT_THAT(machine_.sink.lines,
              Contains(HasSubstr("[warn] Could not remove service " + std::string(kMadeWorkflow) +
                                 ", which this run registered: ")));
  EXPECT_THAT(machine_.sink.lines, Not(Contains(HasSubstr(std::string(kFoundUpdate)))));
  EXPECT_FALSE(fs::exists(Root() / "Services"));
  EXPECT_FALSE(fs::exists(Root() / "Apps"));
  EXPECT_TRUE(fs::exists(Root() / "notes.txt"));
  EXPECT_TRUE(fs::exists(Layout().InstallLogsDir() / "setup-install-1.log"))
      << "a folder that was there keeps what the run wrote into it";
}

// A reinstall refused part way: the manifest it rewrote ("partial") gets back the text it
// had, so that it tells what is installed as before the run; one the run made goes.
TEST_F(InstallRunUndoTest, AManifestThatWasThereGetsBackItsTextAndOneTheRunMadeGoes) {
  const std::string installed = "{\"instanceName\": \"Plant\", \"status\": \"complete\"}";
  morvantel::testing::WriteFile(Layout().ManifestPath(), installed);
  const InstallPlatform platform = machine_.Platform();
  const InstallRunUndo reinstall = InstallRunUndo::Record(platform, Layout());
  morvantel::testing::WriteFile(Layout().ManifestPath(), "{\"status\": \"partial\"}");

  reinstall.Undo(platform, &machine_.sink);

  EXPECT_EQ(morvantel::testing::ReadText(Layout().ManifestPath()), installed);
  EXPECT_THAT(machine_.sink.lines, Contains("Put back " + Layout().ManifestPath().string() +
                                            " as it was before this run."));

  fs::remove(Layout().ManifestPath());
  const InstallRunUndo first_install = InstallRunUndo::Record(platform, Layout());
  morvantel::testing::WriteFile(Layout().ManifestPath(), "{\"status\": \"partial\"}");
  first_install.Undo(platform, &machine_.sink);
  EXPECT_FALSE(fs::exists(Layout().ManifestPath()));
}

TEST(DescribeNotTakenBackTest, SaysNothingWhenNothingWasLeft) {
  EXPECT_EQ(DescribeNotTakenBack({}), "");
}

}  // namespace
}  // namespace morvantel::core::orchestration
