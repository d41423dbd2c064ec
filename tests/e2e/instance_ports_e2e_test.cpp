// Instances side by side on one simulated machine, installed by the program as an operator
// runs it: each update supervisor (registered stopped, so it holds no listener) on ports
// that no other instance holds, and an install command run again reaching the instance it
// installed, where its own ports are no other instance's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_main_gate.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;

constexpr std::string_view kBranchDir = "C:\\Branch";
// Where the supervisors' ports are looked for when the settings name no start.
constexpr int kSupervisorWindowStart = 5100;
constexpr int kSupervisorWindowSize = 60;

struct InstancePorts {
  std::string app = InstallRun::FreePort();
  std::string workflow = InstallRun::FreePort();
  std::string management = InstallRun::FreePort();

  std::set<int> Numbers() const {
    return {std::stoi(app), std::stoi(workflow), std::stoi(management)};
  }
};

// The port an assignment of the supervisor's environment gives it, 0 when it names none.
int PortOf(const std::string& assignment) {
  for (const std::string_view prefix :
       {"Kestrel__Endpoints__Http__Url=http://127.0.0.1:", "Settings__Mode__Management__UIPOrt=",
        "Settings__Mode__Management__ServicePort="}) {
    if (assignment.starts_with(prefix)) return std::stoi(assignment.substr(prefix.size()));
  }
  return 0;
}

class InstancePortsProcessTest : public ::testing::Test {
 protected:
  // A secondary of the fake MAIN gate (no main-instance bootstrap wait), on its ports.
  std::vector<std::string> Secondary(const std::string& name, const InstancePorts& ports,
                                     const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--secondary",       "--instance-name",  name,
                                     "--main-url",        gate_.ServiceUrl(), "--app-port",
                                     ports.app,           "--workflow-port",  ports.workflow,
                                     "--management-port", ports.management};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  const platform::Machine& Machine() const { return install_.machine().machine(); }
  // The gate, UI and service ports of the instance's update supervisor.
  std::set<int> SupervisorPorts(const std::string& name) const {
    std::set<int> ports;
    for (const std::string& assignment :
         platform::ServiceStore(Machine()).Environment("Morvantel." + name + ".UpdateService")) {
      if (const int port = PortOf(assignment); port != 0) ports.insert(port);
    }
    return ports;
  }
  ServiceState StateOf(const std::string& service) const {
    return platform::ServiceStore(Machine()).State(service);
  }

  InstallRun install_;
  testing::FakeMainGate gate_;
};

TEST_F(InstancePortsProcessTest, EachUpdateSupervisorTakesPortsThatNoOtherInstanceHolds) {
  // Two instances in one install directory and a third in another.
  struct Instance {
    std::string name;
    std::string install_dir;
    InstancePorts ports;
  };
  std::vector<Instance> instances{
      {"Alpha", "", {}}, {"Beta", "", {}}, {"Gamma", std::string(kBranchDir), {}}};
  for (const Instance& instance : instances) {
    std::vector<std::string> more;
    if (!instance.install_dir.empty()) more = {"--install-dir", instance.install_dir};
    // Beta joins Alpha's folder while Alpha's hosts run from the host folders they share.
    const ProcessOutcome run = install_.Install(Secondary(instance.name, instance.ports, more));
    ASSERT_EQ(run.exit_code, 0) << instance.name << "\n" << run.out << run.err;
  }

  std::map<std::string, std::set<int>> supervisors;
  for (const Instance& instance : instances) {
    const std::set<int> ports = SupervisorPorts(instance.name);
    ASSERT_EQ(ports.size(), 3u) << instance.name;
    for (const int port : ports) {
      EXPECT_GE(port, kSupervisorWindowStart) << instance.name;
      EXPECT_LT(port, kSupervisorWindowStart + kSupervisorWindowSize) << instance.name;
    }
    // Registered for demand start and left stopped: no listener tells its ports apart.
    EXPECT_EQ(StateOf("Morvantel." + instance.name + ".UpdateService"), ServiceState::Stopped);
    supervisors[instance.name] = ports;
  }
  for (const Instance& one : instances) {
    for (const Instance& other : instances) {
      if (one.name == other.name) continue;
      std::set<int> others = other.ports.Numbers();
      others.insert(supervisors[other.name].begin(), supervisors[other.name].end());
      for (const int port : supervisors[one.name]) {
        EXPECT_FALSE(others.contains(port))
            << one.name << "'s supervisor port " << port << " is one of " << other.name << "'s";
      }
    }
  }
}

TEST_F(InstancePortsProcessTest,
       TheSameInstallCommandAgainIsAlreadyInstalledAndWithForceReinstalls) {
  const InstancePorts ports;
  const std::vector<std::string> command = Secondary("Alpha", ports);
  const ProcessOutcome first = install_.Install(command);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const fs::path manifest = install_.ManifestPath("Alpha");
  const std::string manifest_before = common::fs::ReadWholeFile(manifest);
  const std::set<int> supervisor = SupervisorPorts("Alpha");
  ASSERT_EQ(supervisor.size(), 3u);

  // Its own ports, its hosts listening on them, are no other instance's.
  const ProcessOutcome again = install_.Install(command);

  EXPECT_EQ(again.exit_code, 2) << again.out << again.err;
  const common::json::Value refused = ResultRecord(again);
  EXPECT_EQ(RecordText(refused, "code"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(refused, "error"),
            "An instance named 'Alpha' is already installed in this directory. Pass --force to "
            "reinstall over it, or run `uninstall --instance Alpha --install-dir \"" +
                install_.InstallDir().string() + "\" --all` first.");
  EXPECT_EQ(common::fs::ReadWholeFile(manifest), manifest_before);

  std::vector<std::string> forced_command = command;
  forced_command.push_back("--force");
  const ProcessOutcome forced = install_.Install(forced_command);

  ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  EXPECT_EQ(RecordText(ResultRecord(forced), "code"), "OK");
  const common::json::Value reinstalled = ReadJson(manifest);
  EXPECT_EQ(RecordText(reinstalled, "status"), "complete");
  EXPECT_EQ(TextAt(reinstalled, {"ports", "app"}), ports.app);
  EXPECT_EQ(TextAt(reinstalled, {"ports", "workflow"}), ports.workflow);
  EXPECT_EQ(TextAt(reinstalled, {"ports", "management"}), ports.management);
  EXPECT_EQ(StateOf("Morvantel.Alpha.ApplicationService"), ServiceState::Running);
  // Its supervisor's ports were its own too: it keeps them.
  EXPECT_EQ(SupervisorPorts("Alpha"), supervisor);

  // A second instance of the same install directory asking for them is refused, also with
  // "--force", and the first one runs on untouched.
  const std::string manifest_after = common::fs::ReadWholeFile(manifest);
  const ProcessOutcome sibling = install_.Install(Secondary("Beta", ports, {"--force"}));

  EXPECT_EQ(sibling.exit_code, 2) << sibling.out << sibling.err;
  const common::json::Value sibling_result = ResultRecord(sibling);
  EXPECT_EQ(RecordText(sibling_result, "code"), "PORT_IN_USE");
  EXPECT_THAT(RecordText(sibling_result, "error"),
              ::testing::HasSubstr("Port " + ports.app +
                                   " is reserved by installed Morvantel "
                                   "service"));
  EXPECT_FALSE(fs::exists(install_.ManifestPath("Beta")));
  EXPECT_FALSE(platform::ServiceStore(Machine()).Find("Morvantel.Beta.ApplicationService"));
  EXPECT_EQ(StateOf("Morvantel.Alpha.ApplicationService"), ServiceState::Running);
  EXPECT_EQ(common::fs::ReadWholeFile(manifest), manifest_after);
}

// Its services registered through a link to its folder run from the folder the link leads
// to: the port check reads their programs where the service manager starts them, so the
// instance's own ports are its own, whichever name of the folder the reinstall is given.
TEST_F(InstancePortsProcessTest, AnInstanceWhoseServicesRunThroughALinkReinstallsOnItsOwnPorts) {
  const InstancePorts ports;
  const std::vector<std::string> in_folder = Secondary("Gv", ports, {"--install-dir", "C:\\Gv"});
  const ProcessOutcome first = install_.Install(in_folder);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const fs::path folder = install_.InstallDir("C:\\Gv");
  fs::create_directory_symlink(folder, install_.InstallDir("C:\\GvLink"));
  // The services as an operator registered them, through the link.
  const auto register_through_the_link = [&] {
    platform::ServiceStore store(Machine());
    for (const char* role : {"ApplicationService", "WorkflowService", "UpdateService"}) {
      platform::ServiceConfig service = *store.Find(std::string("Morvantel.Gv.") + role);
      const std::string program = service.image_path;
      const std::size_t at = program.find(folder.string() + "/");
      ASSERT_NE(at, std::string::npos) << program;
      service.image_path = program.substr(0, at) + (folder.string() + "Link") +
                           program.substr(at + folder.string().size());
      store.Save(service);
    }
  };

  for (const char* given : {"C:\\GvLink", "C:\\Gv"}) {
    register_through_the_link();
    const ProcessOutcome forced =
        install_.Install(Secondary("Gv", ports, {"--install-dir", given, "--force"}));

    ASSERT_EQ(forced.exit_code, 0) << given << "\n" << forced.out << forced.err;
    EXPECT_EQ(RecordText(ResultRecord(forced), "code"), "OK") << given;
    EXPECT_EQ(StateOf("Morvantel.Gv.ApplicationService"), ServiceState::Running) << given;
  }
}

}  // namespace
}  // namespace morvantel::e2e
