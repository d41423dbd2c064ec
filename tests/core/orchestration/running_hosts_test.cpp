/*
 * Tests how an install run records which of its instance's services are running and, after a
 * failure, starts the stopped ones again. The fixture plays the service manager: sc.exe queries
 * and starts are answered from two sets of names, one of running services and one of services that
 * refuse to start. A test records first, then empties the running set to imitate the run stopping
 * the hosts, and then passes a failure to BringBackAfter. What comes back is either the same
 * exception or one whose message also names the hosts still stopped.
 */
#include "core/orchestration/running_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/errors/setup_exceptions.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::InstallTestMachine;
using ::testing::IsEmpty;

// The middle part of each name is the instance. The third service belongs to another one and must
// never be started by these runs.
constexpr std::string_view kApp = "Morvantel.Plant.ApplicationService";
constexpr std::string_view kWorkflow = "Morvantel.Plant.WorkflowService";
constexpr std::string_view kOther = "Morvantel.Other.ApplicationService";

// The instance "Plant" of C:\Morvantel with its two hosts and another instance's, all
// running, as the service manager answers sc.exe: a start makes a service run unless it
// is one that will not start.
class RunningHostsTest : public ::testing::Test {
 protected:
  RunningHostsTest() {
    Register(kApp, "Application Service\\Morvantel.Application.Service.exe");
    Register(kWorkflow, "Workflow Service\\Morvantel.Workflow.Service.exe");
    // This has the same image path as the first service, so of the fields set here only the name
    // tells the two instances apart.
    Register(kOther, "Application Service\\Morvantel.Application.Service.exe");
    running_ = {std::string(kApp), std::string(kWorkflow), std::string(kOther)};
    machine_.answer_first =
        [this](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
      // Splitting by the Windows rules removes the quotes around a name, so start
      // "Morvantel.Plant.ApplicationService" gives two words, the second matching the entries in
      // the sets.
      const std::vector<std::string> words = platform::SplitWindowsCommandLine(request.arguments);
      // An empty optional means this handler has no answer for the request.
      if (words.size() != 2) return std::nullopt;
      if (words[0] == "query") {
        return Answer(0, std::string("        STATE              : ") +
                             (running_.contains(words[1]) ? "4  RUNNING" : "1  STOPPED") + "\r\n");
      }
      if (words[0] == "start") {
        // A refused start leaves the running set alone, so a later query still reports the service
        // as stopped.
        if (will_not_start_.contains(words[1]))
          return Answer(1053, "", "[SC] StartService FAILED 1053");
        running_.insert(words[1]);
        return Answer(0);
      }
      return std::nullopt;
    };
  }

  void Register(std::string_view name, const std::string& program) {
    platform::ServiceConfig config;
    config.name = std::string(name);
    // The path is quoted because its service folder contains a blank.
    config.image_path = "\"C:\\Morvantel\\Services\\" + program + "\"";
    platform::ServiceStore(machine_.machine()).Save(config);
  }
  common::instance_layout::InstanceLayout Layout() const {
    return {machine_.InstallDir(), morvantel::testing::ParsedName("Plant")};
  }
  // Keeps the order in which the starts were requested, which the first test compares.
  std::vector<std::string> Starts() const {
    std::vector<std::string> found;
    for (const auto& request : machine_.RequestsTo("sc.exe")) {
      if (request.arguments.starts_with("start")) found.push_back(request.arguments);
    }
    return found;
  }

  InstallTestMachine machine_;
  std::set<std::string> running_;
  std::set<std::string> will_not_start_;
};

TEST_F(RunningHostsTest, AFailedRunStartsItsStoppedHostsAgainAndNamesTheOneThatWillNot) {
  const InstallPlatform platform = machine_.Platform();
  // Recording has to come before the set is emptied, since only hosts found running now are
  // brought back later.
  const RunningHosts hosts = RunningHosts::Record(platform, Layout());
  running_.clear();  // the swap stopped them, the other instance's among them
  will_not_start_.insert(std::string(kWorkflow));

  const std::string said = morvantel::testing::ThrownMessage([&] {
    // BringBackAfter returns the failure rather than throwing it, so it is rethrown here to read
    // its message.
    std::rethrow_exception(hosts.BringBackAfter(
        std::make_exception_ptr(errors::InstallationAbortedException(6, "The disk is full.")),
        platform, &machine_.sink));
  });

  EXPECT_TRUE(running_.contains(std::string(kApp)));
  EXPECT_FALSE(running_.contains(std::string(kOther))) << "another instance's is not this run's";
  // The host that will not start is tried once and does not keep the other from being started.
  EXPECT_EQ(Starts(), (std::vector<std::string>{"start \"Morvantel.Plant.ApplicationService\"",
                                                "start \"Morvantel.Plant.WorkflowService\""}));
  // Error code 6 becomes the prefix SETUP-E006, and the text about stopped hosts follows the
  // original message. It names only the workflow host, as the application host is running again.
  EXPECT_EQ(said, "SETUP-E006: The disk is full." + DescribeStoppedHosts({std::string(kWorkflow)}));
  // The text begins with a blank so that it can be joined straight onto a message.
  EXPECT_EQ(DescribeStoppedHosts({std::string(kWorkflow)}),
            " The instance's hosts Morvantel.Plant.WorkflowService were running when this run "
            "began and are stopped now: start them with sc.exe start "
            "Morvantel.Plant.WorkflowService once the cause is fixed, or run the same install "
            "again.");
  EXPECT_THAT(machine_.sink.lines,
              Contains(HasSubstr("Starting Morvantel.Plant.ApplicationService again: it was "
                                 "running when this run began")));
}

TEST_F(RunningHostsTest, HostsThatRunStayAsTheyAreAndTheFailureIsUnchanged) {
  const InstallPlatform platform = machine_.Platform();
  const RunningHosts hosts = RunningHosts::Record(platform, Layout());
  const std::exception_ptr failure =
      std::make_exception_ptr(errors::InstallationAbortedException(6, "x"));

  // Comparing the pointers shows that the very same exception object comes back, not a copy with
  // equal text.
  EXPECT_EQ(hosts.BringBackAfter(failure, platform, &machine_.sink), failure);
  EXPECT_THAT(Starts(), IsEmpty());
}

// A refusal keeps its own words and code: the hosts left stopped are said beside it.
TEST_F(RunningHostsTest, ARefusalKeepsItsWordsAndTheStoppedHostsAreAWarning) {
  const InstallPlatform platform = machine_.Platform();
  const RunningHosts hosts = RunningHosts::Record(platform, Layout());
  running_.clear();
  // Neither host can be brought back, so there is something to report beside the refusal.
  will_not_start_ = {std::string(kApp), std::string(kWorkflow)};
  const std::exception_ptr refusal = std::make_exception_ptr(
      errors::InstanceOwnershipRefusal(errors::result_codes::kAlreadyInstalled, "elsewhere"));

  EXPECT_EQ(hosts.BringBackAfter(refusal, platform, &machine_.sink), refusal);
  // Both stopped hosts share a single warning.
  EXPECT_EQ(machine_.sink.StartingWith("[warn] The instance's hosts ").size(), 1u);
}

}  // namespace
}  // namespace morvantel::core::orchestration
