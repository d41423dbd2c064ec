#include "core/orchestration/host_folder_stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "platform/process/process_tree.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::InstallTestMachine;

// The instance "Plant" of C:\Morvantel, its services and another instance's registered as
// the install registers them, some with their program in the Application Service's folder.
class HostFolderStopTest : public ::testing::Test {
 protected:
  HostFolderStopTest() {
    Register("Morvantel.Plant.ApplicationService",
             "C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe");
    // A folder whose name only begins like the host folder's.
    Register("Morvantel.Plant.WorkflowService",
             "C:\\Morvantel\\Services\\Application Service Old\\Morvantel.Workflow.Service.exe");
    Register("Morvantel.Plant.UpdateService",
             "C:\\Morvantel\\Services\\Update Service\\Morvantel.Application.Service.exe");
    // Another instance's, in the same folder: not the instance's to stop.
    Register("Morvantel.Other.ApplicationService",
             "C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe");
    options_.InstallDir = machine_.InstallDir().string();
    options_.InstanceName = morvantel::testing::ParsedName("Plant");
  }

  void Register(const std::string& name, const std::string& program) {
    platform::ServiceConfig config;
    config.name = name;
    config.image_path = "\"" + program + "\"";
    platform::ServiceStore(machine_.machine()).Save(config);
  }
  // The service's process is this test's own, which lives as long as the test.
  void MarkRunning(const std::string& name) {
    const std::optional<platform::ProcessStat> self = platform::ReadProcessStat(::getpid());
    ASSERT_TRUE(self);
    platform::ServiceProcess process;
    process.pid = self->pid;
    process.start_time = self->start_time;
    platform::ServiceStore(machine_.machine()).SetProcess(name, process);
  }
  std::vector<std::string> Stops() const { return Requests("stop"); }
  std::vector<std::string> Requests(std::string_view verb) const {
    std::vector<std::string> found;
    for (const auto& request : machine_.RequestsTo("sc.exe")) {
      if (request.arguments.starts_with(verb)) found.push_back(request.arguments);
    }
    return found;
  }
  fs::path ApplicationServiceFolder() const {
    return machine_.InstallDir() / "Services" / "Application Service";
  }
  void StopHostsOfApplicationServiceFolder() {
    const InstallPlatform platform = machine_.Platform();
    StopInstanceHostsOfFolder(platform, options_)(
        machine_.InstallDir() / "Services" / "Application Service", &machine_.sink);
  }

  InstallTestMachine machine_;
  InstallationOptions options_;
};

TEST_F(HostFolderStopTest, OnlyTheInstancesOwnServicesRunFromTheFolderAreStopped) {
  StopHostsOfApplicationServiceFolder();

  EXPECT_EQ(Stops(), (std::vector<std::string>{"stop \"Morvantel.Plant.ApplicationService\""}));
  EXPECT_THAT(machine_.sink.lines,
              ::testing::Contains(
                  "Stopping Morvantel.Plant.ApplicationService before " +
                  (machine_.InstallDir() / "Services" / "Application Service").string() +
                  " is built from a backup: its program is not in that folder, so it may still "
                  "run from the backup"));
}

TEST_F(HostFolderStopTest, AStopThatFailsIsAWarningAndTheSwapGoesOn) {
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    if (request.arguments.starts_with("stop")) return Answer(5, "", "Access is denied.");
    return std::nullopt;
  };

  StopHostsOfApplicationServiceFolder();

  EXPECT_EQ(machine_.sink
                .StartingWith("[warn] Morvantel.Plant.ApplicationService could not be "
                              "stopped: ")
                .size(),
            1u);
}

TEST_F(HostFolderStopTest, BeforeTheMoveOnlyTheInstancesOwnServicesOfTheFolderStopAndAreNamed) {
  const InstallPlatform platform = machine_.Platform();

  const std::vector<std::string> stopped =
      StopInstanceHostsBeforeMove(platform, options_)(ApplicationServiceFolder(), &machine_.sink);

  EXPECT_EQ(stopped, (std::vector<std::string>{"Morvantel.Plant.ApplicationService"}));
  EXPECT_EQ(Stops(), (std::vector<std::string>{"stop \"Morvantel.Plant.ApplicationService\""}));
  EXPECT_THAT(machine_.sink.lines,
              ::testing::Contains("Stopping Morvantel.Plant.ApplicationService before " +
                                  ApplicationServiceFolder().string() +
                                  " is moved aside: its program runs from that folder"));
}

// Windows refuses to move a folder whose program runs; here the move would succeed and the
// old build would run on from the backup, so a host that does not stop stops the swap.
TEST_F(HostFolderStopTest, BeforeTheMoveAStopThatFailsStopsTheSwap) {
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    if (request.arguments.starts_with("stop")) return Answer(5, "", "Access is denied.");
    return std::nullopt;
  };
  const InstallPlatform platform = machine_.Platform();

  try {
    StopInstanceHostsBeforeMove(platform, options_)(ApplicationServiceFolder(), &machine_.sink);
    ADD_FAILURE() << "the stop's failure was not reported";
  } catch (const std::exception& failure) {
    EXPECT_THAT(failure.what(),
                ::testing::StartsWith("Morvantel.Plant.ApplicationService could not be stopped, "
                                      "so its program would run on from the backup: "));
  }
  EXPECT_TRUE(Requests("start").empty());
}

// The instances of one installation folder share its host folders: a running host of
// another instance there (one started since the swap asked) stops the move before any host
// stops, named, since it would start again from the new folder with this instance's
// configuration. Another program's service, another folder's and a host of another
// instance that is not running are no such host; the instance's own then stop as before,
// and start again from the new folder only when the run registers no services.
TEST_F(HostFolderStopTest, BeforeTheMoveARunningHostOfAnotherInstanceStopsTheSwap) {
  Register("Acme.Agent",
           "C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe");
  Register("Morvantel.Far.ApplicationService",
           "C:\\Far\\Services\\Application Service\\Morvantel.Application.Service.exe");
  Register("Morvantel.Idle.ApplicationService",
           "C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe");
  for (const char* running : {"Acme.Agent", "Morvantel.Far.ApplicationService"}) {
    MarkRunning(running);
  }
  const InstallPlatform platform = machine_.Platform();
  EXPECT_THAT(OtherInstancesRunningFrom(platform, options_)(ApplicationServiceFolder()),
              ::testing::IsEmpty());
  const std::vector<std::string> stopped =
      StopInstanceHostsBeforeMove(platform, options_)(ApplicationServiceFolder(), &machine_.sink);
  EXPECT_EQ(stopped, std::vector<std::string>{"Morvantel.Plant.ApplicationService"});
  StartHostsAfterMove(platform, options_)(stopped, &machine_.sink);
  EXPECT_THAT(Requests("start"), ::testing::IsEmpty()) << "the registration starts them";
  options_.SkipServices = true;
  StartHostsAfterMove(platform, options_)(stopped, &machine_.sink);
  EXPECT_EQ(Requests("start"),
            std::vector<std::string>{"start \"Morvantel.Plant.ApplicationService\""});

  MarkRunning("Morvantel.Other.ApplicationService");
  const std::size_t stops_before = Stops().size();
  EXPECT_EQ(OtherInstancesRunningFrom(platform, options_)(ApplicationServiceFolder()),
            std::vector<std::string>{"Morvantel.Other.ApplicationService"});
  EXPECT_THAT(
      [&] {
        StopInstanceHostsBeforeMove(platform, options_)(ApplicationServiceFolder(), &machine_.sink);
      },
      ::testing::ThrowsMessage<std::runtime_error>(
          "hosts of other instances run from it (Morvantel.Other.ApplicationService), which "
          "would start again from the new folder with this instance's configuration; nothing "
          "was stopped or moved"));
  EXPECT_EQ(Stops().size(), stops_before);
}

// Without the machine's services a neighbour's running host cannot be told from none: both
// questions of the swap fail, saying why, and no host is stopped, so that the folder stays
// with every host running as it was.
TEST_F(HostFolderStopTest, ServicesThatCannotBeReadStopTheSwapBeforeAnyHostStops) {
  MarkRunning("Morvantel.Other.ApplicationService");
  const platform::testing::UnreadableServiceRegistration torn(machine_.machine(),
                                                              "Morvantel.Other.ApplicationService");
  const InstallPlatform platform = machine_.Platform();
  const auto says_why =
      ::testing::AllOf(::testing::StartsWith("the machine's Windows services could not be read ("),
                       ::testing::EndsWith("), so whether hosts of other instances run from " +
                                           ApplicationServiceFolder().string() +
                                           " cannot be told; it is not moved while one might"));

  EXPECT_THAT([&] { OtherInstancesRunningFrom(platform, options_)(ApplicationServiceFolder()); },
              ::testing::ThrowsMessage<std::runtime_error>(says_why));
  EXPECT_THAT(
      [&] {
        StopInstanceHostsBeforeMove(platform, options_)(ApplicationServiceFolder(), &machine_.sink);
      },
      ::testing::ThrowsMessage<std::runtime_error>(says_why));
  EXPECT_THAT(Stops(), ::testing::IsEmpty());
  EXPECT_THAT(Requests("start"), ::testing::IsEmpty());
}

TEST_F(HostFolderStopTest, TheStoppedHostsStartAgainAndAFailedStartOnlyWarns) {
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    if (request.arguments.find("WorkflowService") != std::string::npos) {
      return Answer(1053, "", "The service did not respond.");
    }
    return std::nullopt;
  };
  const InstallPlatform platform = machine_.Platform();

  StartInstanceHostsAgain(platform, std::string(kFolderAsBefore))(
      {"Morvantel.Plant.ApplicationService", "Morvantel.Plant.WorkflowService"}, &machine_.sink);

  EXPECT_EQ(Requests("start"),
            (std::vector<std::string>{"start \"Morvantel.Plant.ApplicationService\"",
                                      "start \"Morvantel.Plant.WorkflowService\""}));
  EXPECT_EQ(machine_.sink
                .StartingWith("[warn] Morvantel.Plant.WorkflowService could not be started again: ")
                .size(),
            1u);
}

}  // namespace
}  // namespace morvantel::core::orchestration
