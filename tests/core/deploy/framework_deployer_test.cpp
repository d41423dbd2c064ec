// The host deployment with scripted tools and a scripted listener table: what it asks the
// service tools for, the update supervisor's ports, the warnings of missing categories,
// the configuration it writes, and the failures it tolerates.

#include "core/deploy/framework_deployer.h"

#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/time/fake_clock.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/run_ended.h"
#include "core/errors/setup_exceptions.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/core/provisioning/counting_random.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/small_disk.h"
#include "tests/support/stopping_sink.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::deploy {
namespace {

namespace fs = std::filesystem;
using framework::FrameworkCategoryKind;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::WriteFile;
using Ports = FrameworkDeployer::UpdateServicePorts;
using Directories = std::map<FrameworkCategoryKind, std::string>;

// The deployer is given only the SHA-256 of this text, through its seams. A configuration file
// that holds the text itself is then recognised by digest as carrying the retired value.
constexpr const char* kLegacySecret = "retired-shared-forwarder-secret";

std::string Sha256Of(std::string_view text) {
  return tools::package_builders::Sha256Hex(text);
}

// Every test gets a fresh fixture, but the calls within one test share it: each call builds a new
// deployer over the same machine, tool runner, port set and options. A second Deploy therefore
// meets the files the first one wrote, and runner_.requests and sink_ go on growing unless a test
// clears them.
class FrameworkDeployerTest : public ::testing::Test {
 protected:
  FrameworkDeployerTest() {
    options_.InstallPath = (machine_.machine().SystemDrive() / "Morvantel").string();
    options_.InstanceName = morvantel::testing::ParsedName("Plant7");
    // The instance root has to exist before the deployment. Without it the deployer warns and
    // skips provisioning, which would add two entries to the Warnings lists that the tests compare
    // exactly.
    fs::create_directories(FrameworkDeployer::InstanceRootOf(options_));
  }

  FrameworkDeployer Deployer() {
    FrameworkDeployerSeams seams{.clock = clock_, .random = random_};
    // The set is read when a port is probed, not when the deployer is built, so a test may fill
    // busy_ at any point before the call. A port that is not in the set counts as free, and no
    // real socket is opened.
    seams.is_port_available = [this](int port) { return !busy_.contains(port); };
    seams.legacy_forwarder_secret_sha256 = Sha256Of(kLegacySecret);
    return FrameworkDeployer(machine_.machine(), runner_, seams);
  }
  FrameworkDeployResult Deploy(const Directories& directories) {
    return Deployer().DeployAsync(options_, directories, &sink_);
  }
  // Runs the port choice alone, with no service registered and no file written. Warnings land in
  // the result the caller passes in, so a test can check them apart from the lines in sink_.
  Ports PortsFor(FrameworkDeployResult& result) {
    return Deployer().ResolveUpdateServicePorts(options_, &sink_, result);
  }
  fs::path Install() const { return options_.InstallPath; }
  // The Web category is left out on purpose of the map, so a deployment with these directories
  // still ends with one warning, that of the portal. Tests that count warnings allow for it.
  Directories HostDirectories() const {
    return {{FrameworkCategoryKind::ApplicationService,
             (Install() / "Services/Application Service").string()},
            {FrameworkCategoryKind::WorkflowService,
             (Install() / "Services/Workflow Service").string()}};
  }
  // The Windows arguments of every tool run, split as the tools split them.
  std::vector<std::vector<std::string>> Commands() const {
    std::vector<std::vector<std::string>> commands;
    for (const auto& request : runner_.requests) {
      // The tool's file name takes index 0, so for sc.exe index 1 is the verb, 2 the service name
      // and 3 the first argument after it. The index checks in the tests below rest on this
      // layout.
      std::vector<std::string> command{request.file};
      for (const auto& argument : platform::SplitWindowsCommandLine(request.arguments)) {
        command.push_back(argument);
      }
      commands.push_back(command);
    }
    return commands;
  }

  platform::testing::SimulatedMachine machine_;
  platform::testing::ScriptedToolRunner runner_;
  common::time::FakeClock clock_;
  provisioning::testing::CountingRandom random_;
  // Ports the scripted listener table reports as taken.
  std::set<int> busy_;
  FrameworkDeployOptions options_;
  CapturingSink sink_;
};

TEST_F(FrameworkDeployerTest, ABlankInstallPathIsRefusedNamingTheOptions) {
  options_.InstallPath = "  ";
  // A plain EXPECT_THROW would check the type alone; the catch block also checks the parameter
  // name and the exact message. Any other exception type escapes and fails the test.
  try {
    Deploy({});
    FAIL() << "a blank install path was accepted";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "options");
    EXPECT_STREQ(error.what(), "InstallPath is required.");
  }
}

// A stop request ends the deployment before its next change: before anything when it came
// first, and before the Application Service's registration when it came as that host's
// configuration was written, with nothing of the Workflow Service done.
TEST_F(FrameworkDeployerTest, AStopRequestEndsTheDeploymentBeforeItsNextChange) {
  // The order of the cases matters, because both run on the same machine. The empty prefix goes
  // first, while the instance tree is still bare; after the second case the Cache folder exists
  // and the first case's check for its absence would fail.
  const struct {
    std::string prefix;  // the line at which the request comes ("": before the deployment)
    bool update_service_registered;
  } cases[] = {{"", false}, {"Registering Application.Service", true}};
  for (const auto& c : cases) {
    // Commands() reads the whole request list, so without this the second case would also judge
    // the tool runs of the first.
    runner_.requests.clear();
    morvantel::testing::StoppingSink sink(c.prefix);

    EXPECT_THROW(Deployer().DeployAsync(options_, HostDirectories(), &sink, sink.Token()),
                 errors::RunCancelledError)
        << c.prefix;

    bool update_service = false;
    for (const std::vector<std::string>& command : Commands()) {
      for (const std::string& argument : command) {
        // The search is for the name without a dot or space. The update supervisor's own command
        // line holds "Application.Service.exe" and its description "Application Service", and
        // neither matches, so its registration does not trip this check.
        EXPECT_EQ(argument.find("ApplicationService"), std::string::npos) << c.prefix;
        EXPECT_EQ(argument.find("WorkflowService"), std::string::npos) << c.prefix;
        update_service = update_service || argument == "Morvantel.Plant7.UpdateService";
      }
    }
    EXPECT_EQ(update_service, c.update_service_registered) << c.prefix;
    EXPECT_FALSE(fs::exists(Install() / "Services/Workflow Service/appsettings.json")) << c.prefix;
    // Cache stands for the whole instance tree. The tree is already in place when the Application
    // Service's turn comes, so it is expected in exactly the case where the supervisor was
    // registered.
    EXPECT_EQ(fs::exists(FrameworkDeployer::InstanceRootOf(options_) / "Cache"),
              c.update_service_registered)
        << c.prefix << ": the instance tree is made after a request that came first";
  }
}

TEST_F(FrameworkDeployerTest, WithNoCategoriesOnlyTheUpdateSupervisorIsRegistered) {
  const FrameworkDeployResult result = Deploy({});
  EXPECT_EQ(result.RegisteredHosts, (std::vector<std::string>{"Morvantel.Plant7.UpdateService"}));
  EXPECT_EQ(result.Warnings,
            (std::vector<std::string>{"ApplicationService category not extracted — service skip.",
                                      "WorkflowService category not extracted — service skip.",
                                      "Web category not extracted — portal skip."}));
  EXPECT_TRUE(result.WebPortalFailures.empty());
  EXPECT_TRUE(fs::is_directory(Install() / "Services/Update Service"));
  for (const char* folder :
       {"Applications", "Cache", "Downloads", "Logs", "Settings", "Sites", "Version"}) {
    EXPECT_TRUE(fs::is_directory(FrameworkDeployer::InstanceRootOf(options_) / folder)) << folder;
  }
  // Seven folders are reported as created but the tree is reported ready twice: one deployment
  // goes over the tree two times, and the second pass finds the folders there and has none to
  // create. The missing-root warning comes twice for the same reason.
  EXPECT_EQ(sink_.StartingWith("[layout] instance dir created: ").size(), 7u);
  EXPECT_EQ(sink_.StartingWith("[layout] instance tree ready: ").size(), 2u);
}

TEST_F(FrameworkDeployerTest, TheServicesAreRegisteredWithTheirNamesStartTypesAndEnvironment) {
  // With the default app port 5005 the window starts at 5100. Since 5101 is taken, the supervisor
  // gets 5100, 5102 and 5103, the numbers that show up in the environment and the log line below.
  busy_ = {5101};
  const FrameworkDeployResult result = Deploy(HostDirectories());
  EXPECT_EQ(result.RegisteredHosts, (std::vector<std::string>{"Morvantel.Plant7.UpdateService",
                                                              "Morvantel.Plant7.ApplicationService",
                                                              "Morvantel.Plant7.WorkflowService"}));
  const fs::path app = Install() / "Services/Application Service/Morvantel.Application.Service.exe";
  // The supervisor runs a program of the same file name as the Application Service, from a folder
  // of its own. Only the directory tells the two binPath values apart.
  const fs::path update = Install() / "Services/Update Service/Morvantel.Application.Service.exe";
  const std::string update_key =
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Morvantel.Plant7.UpdateService";
  const auto commands = Commands();
  // An assertion rather than an expectation, because the indexed reads up to commands[9] would run
  // past the end of a shorter list.
  ASSERT_GE(commands.size(), 10u);
  // The quotes belong to the binPath value itself and have to survive the splitting, since the
  // path contains spaces. The start type is demand, unlike the auto of the two hosts, because the
  // Application Service starts this unit once it has produced the payload.
  EXPECT_EQ(commands[0],
            (std::vector<std::string>{"sc.exe", "create", "Morvantel.Plant7.UpdateService",
                                      "binPath=", "\"" + update.string() + "\"", "start=", "demand",
                                      "DisplayName=", "Morvantel Update Service (Plant7)"}));
  EXPECT_EQ(commands[1][2], "Morvantel.Plant7.UpdateService");
  EXPECT_EQ(commands[1][3],
            "Morvantel update supervisor for instance 'Plant7'. Runs from its own directory and "
            "its own cgroup so it can stop, replace and restart the Application Service without "
            "stopping itself.");
  // In this literal \\0 is a backslash followed by a zero, the separator reg.exe uses between the
  // strings of a REG_MULTI_SZ, and not a NUL character. The key names are compared letter by
  // letter, so the spelling UIPOrt has to match what the deployer writes.
  EXPECT_EQ(commands[2],
            (std::vector<std::string>{
                "reg.exe", "add", update_key, "/v", "Environment", "/t", "REG_MULTI_SZ", "/d",
                "ASPNETCORE_ENVIRONMENT=Production\\0Kestrel__Endpoints__Http__Url=http://"
                "127.0.0.1:5100\\0Settings__Mode__Management__UIPOrt=5102\\0Settings__Mode__"
                "Management__ServicePort=5103\\0Settings__Mode__Management__StartType=Manual",
                "/f"}));
  // The value is read back as Windows keeps it, through reg.exe.
  EXPECT_EQ(commands[3],
            (std::vector<std::string>{"reg.exe", "query", update_key, "/v", "Environment"}));
  EXPECT_EQ(commands[4],
            (std::vector<std::string>{"sc.exe", "create", "Morvantel.Plant7.ApplicationService",
                                      "binPath=", "\"" + app.string() + "\"", "start=", "auto",
                                      "DisplayName=", "Morvantel Application Service (Plant7)"}));
  EXPECT_EQ(commands[5][3], "Morvantel Application host for instance 'Plant7'.");
  // Index 8 is the value after /d in the reg.exe add command. A host gets just this one
  // assignment, and its start follows directly at index 7 with no read-back query between, unlike
  // the supervisor's at index 3.
  EXPECT_EQ(commands[6][8], "ASPNETCORE_ENVIRONMENT=Production");
  EXPECT_EQ(commands[7],
            (std::vector<std::string>{"sc.exe", "start", "Morvantel.Plant7.ApplicationService"}));
  EXPECT_EQ(commands[8][6], "auto");
  EXPECT_EQ(commands[9][3], "Morvantel Workflow host for instance 'Plant7'.");
  EXPECT_EQ(commands.back(),
            (std::vector<std::string>{"sc.exe", "start", "Morvantel.Plant7.WorkflowService"}));
  // The payload is reported absent because the deployment makes the supervisor's folder but puts
  // no program in it. That is also why the unit is registered without being started.
  EXPECT_TRUE(sink_.Has(
      "[update-svc] registering 'Morvantel.Plant7.UpdateService' workingDir='" +
      (Install() / "Services/Update Service").string() + "' bin='" + update.string() +
      "' payloadPresent=False autoStart=false gatePort=5100 mgmtUiPort=5102 mgmtServicePort=5103 "
      "startType=Manual (the Application Service produces the payload and starts this unit)"));
}

TEST_F(FrameworkDeployerTest, TheUpdateEnvironmentIsFiveQuotedAssignments) {
  // The three numbers are the gate port, the management UI port and the management service port,
  // in that order. Quotes enclose each whole assignment, name and value together, and a single
  // space separates them; SupervisorEnvironment below relies on this form being parsed back.
  EXPECT_EQ(FrameworkDeployer::BuildUpdateServiceEnvironment({5100, 5101, 5102}),
            "\"ASPNETCORE_ENVIRONMENT=Production\" "
            "\"Kestrel__Endpoints__Http__Url=http://127.0.0.1:5100\" "
            "\"Settings__Mode__Management__UIPOrt=5101\" "
            "\"Settings__Mode__Management__ServicePort=5102\" "
            "\"Settings__Mode__Management__StartType=Manual\"");
}

struct PortCase {
  const char* name;
  // No value means the setting is absent and the default window from 5100 applies.
  std::optional<int> start;
  int app_port;
  std::set<int> busy;
  Ports expected;
  // True when the configured start is rejected. The window then falls back to 5100 and the
  // rejection is logged.
  bool range_warning;
};

class UpdateServicePortsTest : public FrameworkDeployerTest,
                               public ::testing::WithParamInterface<PortCase> {};

TEST_P(UpdateServicePortsTest, AreTakenFreeFromTheWindowAndNeverAnInstancePort) {
  options_.UpdateServicePortStart = GetParam().start;
  options_.AppPort = GetParam().app_port;
  busy_ = GetParam().busy;
  FrameworkDeployResult result;
  EXPECT_EQ(PortsFor(result), GetParam().expected);
  // A rejected start is only a line in the log; it does not reach the result's warnings, not even
  // in the two cases that expect the range line.
  EXPECT_TRUE(result.Warnings.empty());
  EXPECT_EQ(sink_.StartingWith("[warn][update-svc] Deploy:UpdateServicePortStart=").size(),
            GetParam().range_warning ? 1u : 0u);
}

// An app port of 5000 claims 5100 to 5109 for the Application Service's management ports, so the
// first free port is 5110. With 5005 the claimed range is 5105 to 5114, which the default choice
// of 5100 to 5102 does not touch. The window is 60 ports wide: from 65475, the highest start
// accepted, it ends at 65534, while 1023 and 65476 are refused and 5100 is used instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateServicePortsTest,
    ::testing::Values(
        PortCase{"DefaultWindow", std::nullopt, 5005, {}, {5100, 5101, 5102}, false},
        PortCase{"AppPortInTheWindow", std::nullopt, 5100, {}, {5101, 5102, 5103}, false},
        // The Application Service's own management service port (app port + 100) and the
        // ports its upgrade mode moves to are the instance's too.
        PortCase{"ServicePortsInTheWindow", std::nullopt, 5000, {}, {5110, 5111, 5112}, false},
        PortCase{
            "BusyPortsPassedOver", std::nullopt, 5005, {5100, 5102}, {5101, 5103, 5104}, false},
        PortCase{"StartBelowTheRange", 1023, 5005, {}, {5100, 5101, 5102}, true},
        PortCase{"StartAboveTheRange", 65476, 5005, {}, {5100, 5101, 5102}, true},
        PortCase{"HighestStart", 65475, 5005, {}, {65475, 65476, 65477}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameworkDeployerTest, AFullWindowFallsBackToTheFirstNonInstancePortsWithAWarning) {
  options_.AppPort = 5101;
  options_.WorkflowPort = 5103;
  // All sixty ports of the window are taken, so none can be proven free. The fallback then walks
  // from 5100 ignoring the listeners but still passing over the instance's own 5101 and 5103,
  // which yields 5100, 5102 and 5104.
  for (int port = 5100; port < 5160; ++port) busy_.insert(port);
  FrameworkDeployResult result;
  EXPECT_EQ(PortsFor(result), (Ports{5100, 5102, 5104}));
  EXPECT_EQ(result.Warnings,
            (std::vector<std::string>{
                "Fewer than 3 free ports in [5100, 5159] for the Update Service; it was registered "
                "on 5100, 5102, 5104 without all of them being proven free. The unit is registered "
                "STOPPED, so nothing is broken now - but if the update supervisor fails to bind, "
                "set Deploy:UpdateServicePortStart to a free range and re-run the installer."}));
}

// An installed service of the simulated machine, with its environment block.
void RegisterInstalledService(const platform::Machine& machine, const std::string& name,
                              const std::string& image_path,
                              const std::vector<std::string>& environment) {
  platform::ServiceStore store(machine);
  platform::ServiceConfig config;
  config.name = name;
  config.display_name = name;
  config.image_path = image_path;
  store.Save(config);
  // An empty list writes no Environment value at all, rather than an empty one, so a service
  // registered that way records no ports.
  if (!environment.empty()) {
    store.registry().SetValue(store.KeyOf(name),
                              platform::MultiStringValue("Environment", environment));
  }
}

// The block comes from the deployer's own builder and is split by the registrar's parser, so a
// simulated neighbour records its ports in the form a real deployment would leave behind.
std::vector<std::string> SupervisorEnvironment(int gate, int ui, int service) {
  return platform::ServiceRegistrar::ParseEnvironmentAssignments(
      FrameworkDeployer::BuildUpdateServiceEnvironment({gate, ui, service}));
}

// Holds just the ports object of an instance manifest; the three numbers are the ones the deployer
// is expected to leave out for a neighbour.
std::string ManifestWithPorts(int app, int workflow, int management) {
  return "{\"ports\": {\"app\": " + std::to_string(app) +
         ", \"workflow\": " + std::to_string(workflow) +
         ", \"management\": " + std::to_string(management) + "}}";
}

// Stopped neighbours hold no listener: their recorded ports are left out by value. This
// instance's own earlier supervisor ports are its own to take again.
TEST_F(FrameworkDeployerTest, PortsRecordedForOtherInstancesAreLeftOutAndItsOwnAreNot) {
  const platform::Machine& machine = machine_.machine();
  // Alpha in an install directory of its own, its supervisor registered stopped.
  const fs::path alpha = machine.ToNativePath("C:\\Alpha");
  WriteFile(alpha / "Setup/instance-Alpha.json", ManifestWithPorts(5100, 5101, 5150));
  RegisterInstalledService(machine, "Morvantel.Alpha.ApplicationService",
                           "\"C:\\Alpha\\Services\\Application Service\\host.exe\"", {});
  // Alpha's manifest gives 5100, 5101 and 5150, and this environment block adds 5102 to 5104. Both
  // sources have to be read for the full list expected at the end.
  RegisterInstalledService(machine, "Morvantel.Alpha.UpdateService",
                           "\"C:\\Alpha\\Services\\Update Service\\host.exe\"",
                           SupervisorEnvironment(5102, 5103, 5104));
  // Beta beside this instance in its install directory, its services gone.
  WriteFile(Install() / "Setup/instance-Beta.json", ManifestWithPorts(5105, 5106, 5107));
  // This instance's earlier supervisor and the hosts' shared file.
  WriteFile(Install() / "Setup/instance-Plant7.json", ManifestWithPorts(6005, 6006, 6007));
  // The gate port in the hosts' shared file counts among the excluded ports although the file lies
  // in this install directory, which is why 5120 appears in the logged list.
  WriteFile(Install() / "Services/Application Service/appsettings.json", "{\"GatePort\": 5120}");
  // Recorded under this instance's own name, so 5111 to 5113 stay available to it. Were they
  // treated as a neighbour's, the choice would start at 5114.
  RegisterInstalledService(machine, "Morvantel.Plant7.UpdateService",
                           "\"C:\\Morvantel\\Services\\Update Service\\host.exe\"",
                           SupervisorEnvironment(5111, 5112, 5113));
  options_.AppPort = 6005;  // its service ports 6105-6114 lie outside the window
  options_.WorkflowPort = 6006;
  options_.ManagementPort = 6007;
  // Ports 5100 to 5107 are recorded for the neighbours and these three are in use, which makes
  // 5111 the first candidate left and lets the test show that the supervisor takes its old ports
  // again.
  busy_ = {5108, 5109, 5110};

  FrameworkDeployResult result;
  EXPECT_EQ(PortsFor(result), (Ports{5111, 5112, 5113}));

  EXPECT_TRUE(result.Warnings.empty());
  // The list is in ascending order whatever the source of each port, and holds neither this
  // instance's 6005 to 6007 nor its supervisor's earlier 5111 to 5113.
  EXPECT_EQ(sink_.StartingWith("[update-svc] ports recorded for other instances"),
            (std::vector<std::string>{"[update-svc] ports recorded for other instances on this "
                                      "machine, excluded: 5100, 5101, 5102, 5103, 5104, 5105, "
                                      "5106, 5107, 5120, 5150"}));
}

TEST_F(FrameworkDeployerTest, TheFallBackKeepsThePortsTheWindowProvedFree) {
  for (int port = 5100; port < 5160; ++port) {
    // One port in the window stays free, two short of the three needed, so the fallback has to
    // fill up the rest.
    if (port != 5130) busy_.insert(port);
  }
  // A neighbour's supervisor on the first port the walk would take.
  WriteFile(machine_.machine().ToNativePath("C:\\Alpha") / "Setup/instance-Alpha.json",
            ManifestWithPorts(5300, 5301, 5302));
  RegisterInstalledService(machine_.machine(), "Morvantel.Alpha.UpdateService",
                           "\"C:\\Alpha\\Services\\Update Service\\host.exe\"",
                           SupervisorEnvironment(5100, 5303, 5304));
  FrameworkDeployResult result;
  // 5130 was proven free and is kept. The walk for the other two starts at 5100, passes over it as
  // Alpha's recorded port, and takes 5101 and 5102 although they are busy. The three are then
  // handed out in ascending order, so the proven port comes last.
  EXPECT_EQ(PortsFor(result), (Ports{5101, 5102, 5130}));
  EXPECT_EQ(result.Warnings,
            (std::vector<std::string>{
                "Fewer than 3 free ports in [5100, 5159] for the Update Service; it was registered "
                "on 5101, 5102, 5130 without all of them being proven free. The unit is registered "
                "STOPPED, so nothing is broken now - but if the update supervisor fails to bind, "
                "set Deploy:UpdateServicePortStart to a free range and re-run the installer."}));
}

TEST_F(FrameworkDeployerTest, AFailedUpdateSupervisorRegistrationIsOnlyAWarning) {
  runner_.respond = [](const platform::ToolRequest& request) {
    platform::ToolResult result;
    // Only the create of the supervisor fails. The arguments do not include the tool's name, so
    // the verb comes first in the string; the create commands of the two hosts do not contain
    // "UpdateService" and succeed.
    result.exit_code = request.arguments.find("UpdateService") != std::string::npos &&
                               request.arguments.starts_with("create")
                           ? 5
                           : 0;
    if (result.exit_code != 0) result.standard_error = "[SC] OpenSCManager FAILED 5:\r\n";
    return result;
  };
  const FrameworkDeployResult result = Deploy(HostDirectories());
  EXPECT_EQ(result.RegisteredHosts, (std::vector<std::string>{"Morvantel.Plant7.ApplicationService",
                                                              "Morvantel.Plant7.WorkflowService"}));
  ASSERT_EQ(result.Warnings.size(), 2u);  // and the Web category's
  const std::string update =
      (Install() / "Services/Update Service/Morvantel.Application.Service.exe").string();
  // The tool's exit code and its error text are carried into the warning, with the trailing line
  // break of the scripted output removed. The path at the end is the one an operator needs to
  // register the unit by hand.
  EXPECT_EQ(result.Warnings[0],
            "Update Service 'Morvantel.Plant7.UpdateService' could not be registered (sc.exe "
            "create failed (5): [SC] OpenSCManager FAILED 5:) — the instance installs and "
            "runs, but it has no independent update supervisor until the unit exists. Re-run the "
            "installer, or register it by hand against '" +
                update + "'.");
  EXPECT_TRUE(sink_.Has("[warn][update-svc] " + result.Warnings[0]));
}

TEST_F(FrameworkDeployerTest, TheSuccessLineNamesTheRegistryValueOnlyWhenItHoldsTheEnvironment) {
  // The scripted reg.exe writes nothing, so the value is not there.
  Deploy({});
  EXPECT_EQ(sink_
                .StartingWith("[update-svc][windows] the environment overrides are NOT in place: "
                              "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Morvantel.Plant7."
                              "UpdateService\\Environment does not hold them")
                .size(),
            1u);
  // The other half of the rule: while the value is missing, no line with this phrase may appear,
  // wherever in the line it stands.
  for (const auto& line : sink_.lines) {
    EXPECT_EQ(line.find("sc.exe carries no environment"), std::string::npos) << line;
  }
}

TEST_F(FrameworkDeployerTest, TheBindHostIsTrimmedAndABlankOneIsTheLoopback) {
  options_.BindHost = "  10.0.0.5 ";
  // The surrounding blanks are there to be trimmed: the key has 20 characters without them and 22
  // with them, and the log is expected to say 20.
  options_.UpdateStorePublicKeyBase64 = " MFkwEwYHKoZIzj0CAQ== ";
  Deploy(HostDirectories());
  const std::string config = ReadText(Install() / "Services/Application Service/appsettings.json");
  EXPECT_NE(config.find("\"Url\": \"http://10.0.0.5:5005\""), std::string::npos);
  EXPECT_TRUE(
      sink_.Has("Application.Service Update block: StoreBaseUrl=<omitted>, "
                "StorePublicKeyBase64=present (len=20)"));
  // The log gives the key's presence and length but not its text, so the first characters of the
  // key are looked for in every line.
  for (const auto& line : sink_.lines) EXPECT_EQ(line.find("MFkwEw"), std::string::npos);
  options_.BindHost = " ";
  Deploy(HostDirectories());
  EXPECT_NE(ReadText(Install() / "Services/Application Service/appsettings.json")
                .find("\"Url\": \"http://127.0.0.1:5005\""),
            std::string::npos);
}

TEST_F(FrameworkDeployerTest, TheRetiredSharedSecretIsKeptAndReportedForRotation) {
  // Written before the deployment, so that the deployer finds an existing secret to judge. Its
  // digest equals the one given in Deployer(), which leads to the PreservedLegacy outcome instead
  // of an ordinary kept value.
  WriteFile(Install() / "Services/Workflow Service/appsettings.json",
            std::string("{ \"Security\": { \"ForwarderSecret\": \"") + kLegacySecret + "\" } }");
  const FrameworkDeployResult result = Deploy(HostDirectories());
  EXPECT_NE(ReadText(Install() / "Services/Workflow Service/appsettings.json")
                .find(std::string("\"ForwarderSecret\": \"") + kLegacySecret + "\""),
            std::string::npos);
  EXPECT_TRUE(sink_.Has("Workflow.Service Security:ForwarderSecret: PreservedLegacy"));
  ASSERT_EQ(result.Warnings.size(), 2u);  // and the Web category's
  // Comparing rfind from position 0 with 0 checks that the warning begins with this text; its
  // remaining wording is left open.
  EXPECT_EQ(result.Warnings[0].rfind("Workflow.Service Security:ForwarderSecret still carries the "
                                     "retired SHARED value",
                                     0),
            0u);
}

TEST_F(FrameworkDeployerTest, AMissingInstanceRootIsAWarningAndNothingIsCreatedThere) {
  // Undoes the fixture's creation of the instance root, which lies below this folder.
  fs::remove_all(Install() / "Apps");
  const FrameworkDeployResult result = Deploy({});
  const std::string root = FrameworkDeployer::InstanceRootOf(options_).string();
  const std::string warning =
      "Instance root '" + root +
      "' not found at deploy time — directory provisioning and chown skipped; ownership must be "
      "fixed by the caller once the tree exists.";
  // Expected twice, once for each pass over the instance tree. The log of an ordinary deployment
  // shows the same two passes as two "instance tree ready" lines.
  EXPECT_EQ(std::count(result.Warnings.begin(), result.Warnings.end(), warning), 2);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(FrameworkDeployerTest, AFailingApplicationServiceRegistrationEndsTheDeployment) {
  runner_.respond = [](const platform::ToolRequest& request) {
    platform::ToolResult result;
    // Every tool run that names the Application Service fails, while the supervisor's commands do
    // not contain the word in this spelling and succeed. Unlike a supervisor that cannot be
    // registered, which costs only a warning, a host that cannot be registered ends the
    // deployment.
    result.exit_code = request.arguments.find("ApplicationService") != std::string::npos ? 1072 : 0;
    return result;
  };
  EXPECT_THROW(Deploy(HostDirectories()), platform::ServiceOperationError);
}

// A service of the name that the service manager has already when the deployment creates
// it (1073) is judged by where its program lies, read as the service manager reads it: this
// folder's is re-pointed; another folder's or another program's ends the deployment with
// the install's refusal, and nothing is re-pointed or started.
struct ExistingServiceCase {
  const char* label;
  // Last part of the service name; the rest is fixed by the instance name Plant7.
  const char* role;
  std::optional<std::string> image_path;  // what sc.exe qc shows; none: qc fails
  std::string refusal_code;               // empty: re-pointed
  std::string refusal_piece;
};

class ExistingServiceAtCreateTest : public FrameworkDeployerTest,
                                    public ::testing::WithParamInterface<ExistingServiceCase> {};

TEST_P(ExistingServiceAtCreateTest, IsRepointedOnlyWhenItRunsFromThisFolder) {
  const ExistingServiceCase& c = GetParam();
  const std::string name = "Morvantel.Plant7." + std::string(c.role);
  // The lambda refers to the local name and the test parameter without copying them. Both live
  // until the end of the test body, past the Deploy call that uses them.
  runner_.respond = [&c, &name](const platform::ToolRequest& request) {
    platform::ToolResult result;
    result.exit_code = 0;
    const bool about_it = request.arguments.find(name) != std::string::npos;
    // Only the service under test exists already. Creates of the other services succeed, so the
    // deployment reaches the one in question by its normal route.
    if (about_it && request.arguments.starts_with("create ")) result.exit_code = 1073;
    if (about_it && request.arguments.starts_with("qc ")) {
      if (!c.image_path) {
        result.exit_code = 1060;
      } else {
        // Laid out like the output of sc.exe qc, from which the deployer has to pick the program
        // path. The path goes in exactly as the case gives it, quoted or not, so that the deployer
        // does the interpreting.
        result.standard_output = "[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: " + name +
                                 "\r\n        BINARY_PATH_NAME   : " + *c.image_path + "\r\n";
      }
    }
    return result;
  };

  // Keeps a copy of the refusal beyond the catch block, so that one set of checks below serves
  // both outcomes. Only this type is caught; a deployment that ends in any other exception fails
  // the test.
  std::optional<errors::InstanceOwnershipRefusal> refusal;
  try {
    Deploy(HostDirectories());
  } catch (const errors::InstanceOwnershipRefusal& thrown) {
    refusal = thrown;
  }

  const auto ran = [this, &name](std::string_view verb) {
    for (const auto& command : Commands()) {
      // Looks for a command about this one service. Other services may well have been registered
      // or started before the refusal, and the checks below say nothing about them. The size test
      // guards the read of index 2.
      if (command.size() > 2 && command[1] == verb && command[2] == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(ran("qc")) << "read through sc.exe";
  if (c.refusal_code.empty()) {
    // The message is read only if the expectation fails, and then the optional holds a value; on
    // success the streamed part is not evaluated.
    EXPECT_FALSE(refusal) << refusal->Message();
    EXPECT_TRUE(ran("config"));
    return;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->ResultCode(), c.refusal_code);
  EXPECT_NE(refusal->Message().find(c.refusal_piece), std::string::npos) << refusal->Message();
  EXPECT_FALSE(ran("config"));
  EXPECT_FALSE(ran("start"));
  EXPECT_FALSE(ran("description"));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ExistingServiceAtCreateTest,
    ::testing::Values(
        ExistingServiceAtCreateTest::ParamType{
            "ThisFolderAsTheSystemDrive", "WorkflowService",
            R"(%SystemDrive%\Morvantel\Services\Workflow Service\Morvantel.Workflow.Service.exe)",
            "", ""},
        ExistingServiceAtCreateTest::ParamType{
            "ThisFolderLongPath", "ApplicationService",
            R"("\\?\C:\Morvantel\Services\Application Service\x.exe")", "", ""},
        ExistingServiceAtCreateTest::ParamType{
            "AnotherProgram", "WorkflowService", R"(C:\Tools\foreign.exe)", "SERVICE_NAME_TAKEN",
            R"(Morvantel.Plant7.WorkflowService (C:\Tools\foreign.exe))"},
        ExistingServiceAtCreateTest::ParamType{"AnotherProgramsUpdateSupervisor", "UpdateService",
                                               R"(C:\Tools\foreign.exe)", "SERVICE_NAME_TAKEN",
                                               "so the install stopped and left it as it is"},
        ExistingServiceAtCreateTest::ParamType{"Unreadable", "ApplicationService", std::nullopt,
                                               "SERVICE_NAME_TAKEN",
                                               "(its executable could not be read)"},
        ExistingServiceAtCreateTest::ParamType{
            "AnotherFolder", "ApplicationService",
            R"("C:\Other\Services\Application Service\x.exe")", "ALREADY_INSTALLED",
            "An instance named 'Plant7' is already installed in C:\\Other: its services run "
            "from there."}),
    [](const auto& info) { return std::string(info.param.label); });

// A configuration that cannot be written for want of space ends the deployment with the
// framework failure code and the full disk named; the operator's file stays whole.
TEST_F(FrameworkDeployerTest, AConfigurationThatFillsTheDiskEndsTheDeploymentNamingIt) {
  morvantel::testing::SmallDisk disk(machine_.root() / "D", 256 * 1024);
  // Ends the test as skipped on a machine where the small disk cannot be set up.
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  options_.InstallPath = (disk.path() / "Morvantel").string();
  // The install path has moved to the small disk, so the root made by the fixture's constructor no
  // longer serves and has to be made again here.
  fs::create_directories(FrameworkDeployer::InstanceRootOf(options_));
  const fs::path settings = Install() / "Services/Application Service/appsettings.json";
  WriteFile(settings, R"({"operator": "kept"})");
  // Comes last in the preparation: the folders and the operator's file need space themselves and
  // could not be created once the disk is full.
  disk.Fill();

  std::string message;
  try {
    Deploy(HostDirectories());
    ADD_FAILURE() << "the configuration was written on a full disk";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), 6);
    message = failure.what();
  }

  // The message names both the install folder, which tells the operator which disk to clear, and
  // the file that was being written. Error code 6 appears in it as E006.
  EXPECT_EQ(message, "SETUP-E006: The disk holding " + Install().string() +
                         " is full (filesystem error: cannot write the temporary file for: No "
                         "space left on device [" +
                         settings.string() + "])");
  // The new text goes to a temporary file first, so a failed write leaves the old configuration as
  // it was. The listing below checks that no partly written temporary file stays behind beside it.
  EXPECT_EQ(ReadText(settings), R"({"operator": "kept"})");
  EXPECT_EQ(morvantel::testing::ListFiles(settings.parent_path()),
            std::vector<std::string>{"appsettings.json"});
}

}  // namespace
}  // namespace morvantel::core::deploy
