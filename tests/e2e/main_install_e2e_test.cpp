// A main instance installed from the sample offline payload by the built program, to the
// end, and everything it left on the simulated machine: the hosts registered as services
// with their names, start types, descriptions and environment, the update supervisor on
// its own ports, the hosts answering, the generated configuration, the framework's version
// layout, the provisioned instance tree, and the run's own records (progress in the
// per-install log, manifest checkpoints, JSON lines with the result last).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "core/federation/main_instance_probe.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/host_config_text.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using platform::ServiceStartType;
using platform::ServiceState;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kDbPassword = "Pw-4711-main";
const std::string kDbConnection =
    "Host=db.test;Database=mv_main;Username=mv_app;Password=" + std::string(kDbPassword);

struct MainInstancePorts {
  int app = 0;
  int workflow = 0;
  int management = 0;
};

struct SupervisorPorts {
  int gate = 0;
  int ui = 0;
  int service = 0;
};

int PortAfter(const std::string& assignment, std::string_view prefix) {
  return std::stoi(assignment.substr(prefix.size()));
}

// The update supervisor's ports, as its service environment hands them to it.
SupervisorPorts ReadSupervisorPorts(const std::vector<std::string>& environment) {
  SupervisorPorts ports;
  for (const std::string& assignment : environment) {
    constexpr std::string_view kGate = "Kestrel__Endpoints__Http__Url=http://127.0.0.1:";
    constexpr std::string_view kUi = "Settings__Mode__Management__UIPOrt=";
    constexpr std::string_view kService = "Settings__Mode__Management__ServicePort=";
    if (assignment.starts_with(kGate)) ports.gate = PortAfter(assignment, kGate);
    if (assignment.starts_with(kUi)) ports.ui = PortAfter(assignment, kUi);
    if (assignment.starts_with(kService)) ports.service = PortAfter(assignment, kService);
  }
  return ports;
}

bool IsOwnerOnly(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
}

// The Workflow Service's configuration as the generator lays it out, with the secret and
// the token it made.
std::string ExpectedWorkflowConfig(const fs::path& install_dir, const MainInstancePorts& ports,
                                   std::string_view secret, std::string_view token) {
  return morvantel::testing::ExpectedWorkflowServiceConfig({
      .root = install_dir.string(),
      .app_port = ports.app,
      .workflow_port = ports.workflow,
      .main_site = "http://localhost:80",
      .forwarder_secret = std::string(secret),
      .token = std::string(token),
  });
}

class MainInstallProcessTest : public ::testing::Test {
 protected:
  fs::path HostDir(std::string_view host) const {
    return install_.InstallDir() / "Services" / host;
  }

  // The three hosts as the deployment registers them: the two hosts started at once, the
  // update supervisor for demand start and left stopped.
  void ExpectRegisteredServices() const {
    const fs::path app = HostDir("Application Service");
    const fs::path workflow = HostDir("Workflow Service");
    const fs::path update = HostDir("Update Service");
    for (const ExpectedService& service : std::vector<ExpectedService>{
             {"Morvantel.Default.ApplicationService", "Morvantel Application Service (Default)",
              "Morvantel Application host for instance 'Default'.", ServiceStartType::Auto,
              app / "Morvantel.Application.Service.exe", ServiceState::Running},
             {"Morvantel.Default.WorkflowService", "Morvantel Workflow Service (Default)",
              "Morvantel Workflow host for instance 'Default'.", ServiceStartType::Auto,
              workflow / "Morvantel.Workflow.Service.exe", ServiceState::Running},
             {"Morvantel.Default.UpdateService", "Morvantel Update Service (Default)",
              "Morvantel update supervisor for instance 'Default'. Runs from its own directory "
              "and its own cgroup so it can stop, replace and restart the Application Service "
              "without stopping itself.",
              ServiceStartType::Demand, update / "Morvantel.Application.Service.exe",
              ServiceState::Stopped}}) {
      ExpectService(install_.machine().machine(), service);
    }
    const platform::ServiceStore store(install_.machine().machine());
    for (const char* host :
         {"Morvantel.Default.ApplicationService", "Morvantel.Default.WorkflowService"}) {
      EXPECT_EQ(store.Environment(host),
                std::vector<std::string>{"ASPNETCORE_ENVIRONMENT=Production"});
    }
  }

  // The supervisor's three ports lie in its window (from Deploy:UpdateServicePortStart)
  // and are none of the instance's own, the Application Service's upgrade-mode service
  // ports included, although the window covers those.
  void ExpectSupervisorPorts(const MainInstancePorts& ports, int window_start) const {
    const platform::ServiceStore store(install_.machine().machine());
    const std::vector<std::string> environment =
        store.Environment("Morvantel.Default.UpdateService");
    EXPECT_THAT(environment, Contains("ASPNETCORE_ENVIRONMENT=Production"));
    EXPECT_THAT(environment, Contains("Settings__Mode__Management__StartType=Manual"));
    const SupervisorPorts supervisor = ReadSupervisorPorts(environment);
    std::set<int> instance_ports = {ports.app, ports.workflow, ports.management};
    for (int offset = 100; offset < 110; ++offset) instance_ports.insert(ports.app + offset);
    const std::set<int> taken = {supervisor.gate, supervisor.ui, supervisor.service};
    EXPECT_EQ(taken.size(), 3u);
    for (const int port : taken) {
      EXPECT_GE(port, window_start);
      EXPECT_LT(port, window_start + 60);
      EXPECT_FALSE(instance_ports.contains(port)) << port;
    }
  }

  // What a main instance answers: its gate as a main instance of the product, the
  // workflow host, and the full management console (not the pending page).
  void ExpectHostsAnswer(const MainInstancePorts& ports) const {
    const auto probe = core::federation::MainInstanceProbe().Probe(Loopback(ports.app));
    EXPECT_TRUE(probe.Ok) << probe.Message.value_or("");
    EXPECT_EQ(probe.InstanceName, "Default");
    EXPECT_EQ(probe.FrameworkVersion, "v1.04.2");
    EXPECT_THAT(HttpGet(Loopback(ports.workflow) + "/").value_or("(no answer)"),
                HasSubstr("Workflow Service (sample host) is running"));
    const std::string console = HttpGet(Loopback(ports.management) + "/").value_or("");
    EXPECT_GE(console.size(), 4096u);
    EXPECT_THAT(console, HasSubstr("Morvantel Management Console"));
  }

  void ExpectHostConfiguration(const MainInstancePorts& ports) const {
    const fs::path app_config = HostDir("Application Service") / "appsettings.json";
    const fs::path workflow_config = HostDir("Workflow Service") / "appsettings.json";
    EXPECT_TRUE(IsOwnerOnly(app_config));
    EXPECT_TRUE(IsOwnerOnly(workflow_config));
    const json::Value app = ReadJson(app_config);
    EXPECT_EQ(TextAt(app, {"Kestrel", "EndPoints", "Http", "Url"}), Loopback(ports.app));
    EXPECT_EQ(TextAt(app, {"Settings", "Mode", "Main"}), "true");
    EXPECT_EQ(TextAt(app, {"Settings", "Mode", "Management", "UIPOrt"}),
              std::to_string(ports.management));
    EXPECT_EQ(TextAt(app, {"Settings", "Federation", "Enabled"}), "false");

    const json::Value workflow = ReadJson(workflow_config);
    const std::string secret = TextAt(workflow, {"Security", "ForwarderSecret"});
    EXPECT_THAT(secret, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(common::fs::ReadWholeFile(workflow_config),
              ExpectedWorkflowConfig(install_.InstallDir(), ports, secret,
                                     TextAt(workflow, {"WorkflowService", "Token"})));
  }

  // The instance tree after provisioning: the seeded applications (Management renamed from
  // its seed marker), the database provider (owner-only), the default site with its merge
  // base, the site registry, and the applications registered in both files.
  void ExpectProvisionedInstance() const {
    const fs::path instance = install_.InstanceDir();
    EXPECT_TRUE(fs::exists(instance / "Applications" / "Workflow" / "1.3.0" / "app.xml"));
    EXPECT_TRUE(fs::exists(instance / "Applications" / "Management" / "0.0.0" / "app.xml"));
    EXPECT_FALSE(fs::exists(instance / "Applications" / "Management" / "seed"));
    EXPECT_TRUE(fs::exists(instance / "Applications" / "MVPortal" / "MVPortal.mvpck"));

    const fs::path providers = instance / "Settings" / "Providers.json";
    EXPECT_TRUE(IsOwnerOnly(providers));
    EXPECT_EQ(TextAt(ReadJson(providers).items().at(0), {"Source", "ConnectionString"}),
              kDbConnection);

    const fs::path site = instance / "Sites" / "localhost";
    const std::string settings = common::fs::ReadWholeFile(site / "settings.xml");
    for (const char* app : {"Workflow", "Management"}) {
      EXPECT_THAT(settings, HasSubstr(std::string("System.String\">") + app + "</Name>"));
    }
    EXPECT_TRUE(fs::exists(site / ".morvantel" / "settings.base.xml"));
    std::vector<json::Value> registry;
    for (const auto& entry : fs::directory_iterator(instance / "Sites")) {
      if (entry.path().extension() == ".json") registry.push_back(ReadJson(entry.path()));
    }
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(TextAt(registry[0], {"directory"}), "localhost");
    EXPECT_EQ(TextAt(registry[0], {"displayName"}), "Management Console");
    EXPECT_EQ(TextAt(registry[0], {"siteId"}), "39e960af-7f82-4f9b-9320-c92ea6d33b25");

    const json::Value record = ReadJson(instance / "Version" / "instance.json");
    const json::Value* solutions = At(record, {"Solutions"});
    ASSERT_NE(solutions, nullptr);
    ASSERT_EQ(solutions->items().size(), 2u);
    EXPECT_EQ(TextAt(solutions->items()[0], {"SolutionName"}), "Workflow");
    EXPECT_EQ(TextAt(solutions->items()[0], {"Version"}), "1.3.0");
    EXPECT_EQ(TextAt(solutions->items()[0], {"SolutionId"}),
              "0b7e4d2c-5a61-4f38-9c1e-2d3f4a5b6c7d");
    EXPECT_EQ(TextAt(solutions->items()[1], {"SolutionName"}), "Management");
    EXPECT_EQ(TextAt(solutions->items()[1], {"Version"}), "0.0.0");
  }

  InstallRun install_;
};

TEST_F(MainInstallProcessTest, AnOfflineInstallRegistersProvisionsAndServesAMainInstance) {
  const MainInstancePorts ports{platform::testing::UnusedLoopbackPort(),
                                platform::testing::UnusedLoopbackPort(),
                                platform::testing::UnusedLoopbackPort()};
  // A supervisor window that covers the Application Service's upgrade-mode service ports.
  const int window_start = ports.app + 99;
  json::Value settings = json::Value::Object();
  settings.Set("Deploy", json::Value::Object())
      .Set("UpdateServicePortStart", json::Value::Integer(window_start));
  install_.WriteSettings(std::move(settings));

  const ProcessOutcome run = install_.Install(
      {"--app-port", std::to_string(ports.app), "--workflow-port", std::to_string(ports.workflow),
       "--management-port", std::to_string(ports.management), "--db-connection", kDbConnection});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "OK");
  EXPECT_EQ(TextAt(result, {"isMain"}), "true");
  EXPECT_EQ(RecordText(result, "federationStatus"), "n/a");
  EXPECT_EQ(TextAt(result, {"data", "installedVersion"}), "v1.04.2");
  EXPECT_EQ(TextAt(result, {"data", "portal"}), "http://localhost:" + std::to_string(ports.app));
  const json::Value manifest = install_.Manifest();
  EXPECT_EQ(RecordText(manifest, "status"), "complete");
  EXPECT_EQ(RecordText(manifest, "failureCode"), "(null)");

  ExpectRegisteredServices();
  ExpectSupervisorPorts(ports, window_start);
  ExpectHostsAnswer(ports);
  ExpectHostConfiguration(ports);
  ExpectFrameworkLayout(install_.InstanceDir(), "v1.04.2", "offline-installed",
                        {"Framework", "ApplicationService", "WorkflowService", "Web"});
  ExpectProvisionedInstance();
  EXPECT_TRUE(
      fs::exists(install_.machine().machine().UserProfileFolder() / "Desktop" / "Default.url"));

  const std::vector<std::string> messages = ProgressMessages(run);
  ExpectProgressInInstallLog(run, install_.InstallDir());
  ExpectManifestCheckpoints(messages);
  EXPECT_THAT(messages, Contains("Management UI still responding after 20s (stable)"));
  EXPECT_THAT(messages, Contains(StartsWith("[provision] managed site 'localhost' registered")));
  // The database password reaches no output and no log.
  for (const std::string& text :
       {run.out, run.err, install_.InstallLog(), install_.program().LogText()}) {
    EXPECT_THAT(text, Not(HasSubstr(std::string(kDbPassword))));
  }
}

}  // namespace
}  // namespace morvantel::e2e
