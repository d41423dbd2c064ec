// A whole deployment on a fresh simulated machine: the host folders laid out as a
// framework install leaves them (the sample host copied under the hosts' names), the
// services really registered and started by the simulated sc.exe, answering on their
// ports; the readiness probe sees the pending page, then the console after the mode block
// and a restart; the update supervisor starts on its own ports; a redeploy keeps the
// forwarder secret.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "core/deploy/framework_deployer.h"
#include "core/provisioning/app_service_config_writer.h"
#include "core/provisioning/instance_config_generator.h"
#include "core/provisioning/management_readiness_probe.h"
#include "platform/machine_state/service_store.h"
#include "platform/ports/port_util.h"
#include "tests/core/provisioning/counting_random.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/host_config_text.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::deploy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::FrameworkCategoryKind;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using platform::ServiceStartType;
using platform::ServiceState;
using platform::ServiceStore;
using platform::testing::BuildFolder;
using platform::testing::Eventually;
using platform::testing::UnusedLoopbackPort;

// What GET / on 127.0.0.1:port answers (the body), or nothing when nothing answers.
std::optional<std::string> Get(int port) {
  // SOCK_CLOEXEC keeps the descriptor out of programs that the test process starts while a request
  // is open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each recv to five seconds. A timeout makes recv return -1, which ends the read loop,
  // and whatever has arrived by then is judged.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Connection: close asks the server to end the stream after its answer, so the loop can read to
  // the end without parsing Content-Length. On a kept-alive connection it would sit until the
  // receive timeout.
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t received;
  while ((received = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(received));
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  // rfind at position 0 is a prefix test, so another status also counts as no answer. For
  // "HTTP/1.1 200 OK\r\n\r\nhi" the blank line is found at 15 and the body starts at 19, giving
  // "hi".
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

std::optional<std::string> GetEventually(int port) {
  std::optional<std::string> body;
  // The lambda stores each attempt in body, so the answer that ended the wait is returned without
  // a second request.
  Eventually([&] { return (body = Get(port)).has_value(); });
  return body;
}

// Distinct ports that nothing listened on a moment ago.
std::vector<int> FreePorts(std::size_t count) {
  // No port is held once it has been picked, so the same number may come up twice; the set drops
  // repeats. It also sorts, so the caller receives the ports in ascending order.
  std::set<int> ports;
  while (ports.size() < count) ports.insert(UnusedLoopbackPort());
  return {ports.begin(), ports.end()};
}

// The two host files as the deployment must write them, for this install's paths and
// ports; the tokens and the secret are those CountingRandom gives.
std::string ExpectedApplicationServiceConfig(const std::string& root, int app, int mgmt) {
  // The token is the first sixteen counted bytes, 00 to 0F, with the UUID version and variant bits
  // set: 06 becomes 46 and 08 becomes 88. The store URL has no trailing slash although the options
  // carry one, so the deployment must trim it.
  return morvantel::testing::ExpectedApplicationServiceConfig({
      .root = root,
      .app_port = app,
      .main_site = "http://localhost:" + std::to_string(app),
      .token = "00010203-0405-4607-8809-0A0B0C0D0E0F",
      .management_port = mgmt,
      .management_service_port = app + 100,
      .store_base_url = "https://store.example.test",
  });
}

std::string ExpectedWorkflowServiceConfig(const std::string& root, int app, int workflow) {
  // The secret is the next 32 counted bytes, 10 to 2f, and the token the sixteen after those, with
  // 36 turned into 46 and 38 into B8. The values therefore also fix the order of the draws:
  // application token, secret, workflow token.
  return morvantel::testing::ExpectedWorkflowServiceConfig({
      .root = root,
      .app_port = app,
      .workflow_port = workflow,
      .main_site = "http://localhost:" + std::to_string(app),
      .forwarder_secret = "101cfdb54c034714e2c43d871995fc8e7db441be7f9ff8ae8f74f9586494d27f",
      .token = "30313233-3435-4637-B839-3A3B3C3D3E3F",
  });
}

// Holds one simulated machine, option set, byte counter and log per test. GoogleTest builds a new
// fixture for each test, so the counted tokens above fit the first Deploy() in a test; a second
// Deploy() meets the services and files the first one left.
class DeployOnSimulatedMachineTest : public ::testing::Test {
 protected:
  DeployOnSimulatedMachineTest() {
    const std::vector<int> ports = FreePorts(4);
    options_.InstallPath = Install().string();
    options_.AppPort = ports[0];
    options_.WorkflowPort = ports[1];
    options_.ManagementPort = ports[2];
    // The supervisor's ports are looked for in the 60 numbers from this start. The cap keeps that
    // window within the valid range: a pick of 65500 becomes 65475, whose last candidate is 65534.
    options_.UpdateServicePortStart = std::min(ports[3], 65475);
    options_.UpdateStoreBaseUrl = "https://store.example.test/";
    // What the framework install leaves: the host folders with the host programs, and
    // the instance root.
    CopyHost(AppDir(), "Morvantel.Application.Service.exe");
    CopyHost(Install() / "Services/Workflow Service", "Morvantel.Workflow.Service.exe");
    fs::create_directories(Install() / "Apps/Instance/Default/Version");
  }

  fs::path Install() const { return machine_.machine().SystemDrive() / "Morvantel"; }
  fs::path AppDir() const { return Install() / "Services/Application Service"; }
  // The same sample program serves under each host name; the tests tell the hosts apart by the
  // text they answer.
  static void CopyHost(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(BuildFolder() / "sample-host", folder / name,
                  fs::copy_options::overwrite_existing);
  }

  // Builds a new deployer on each call, so what a redeploy finds comes from the machine and not
  // from an object kept between calls. The log is appended to the same sink.
  FrameworkDeployResult Deploy() {
    const FrameworkDeployerSeams seams{.clock = clock_, .random = random_};
    // No web directory is listed, which is what produces the portal warning in the result.
    const std::map<FrameworkCategoryKind, std::string> directories = {
        {FrameworkCategoryKind::ApplicationService, AppDir().string()},
        {FrameworkCategoryKind::WorkflowService,
         (Install() / "Services/Workflow Service").string()}};
    return FrameworkDeployer(machine_.machine(), machine_.runner(), seams)
        .DeployAsync(options_, directories, &sink_);
  }
  ServiceStore Store() const { return ServiceStore(machine_.machine()); }
  // The deployment chooses these ports itself, so they are read back from the service's registered
  // environment. "Settings__Mode__Management__ServicePort=65410" gives 65410. A missing assignment
  // gives 0, which lies below the window and fails the range check. The prefixes are matched with
  // case, so UIPOrt has to be spelled exactly as deployed.
  FrameworkDeployer::UpdateServicePorts UpdatePorts() const {
    const auto environment = Store().Environment("Morvantel.Default.UpdateService");
    const auto port_of = [&](const std::string& prefix) {
      for (const auto& assignment : environment) {
        if (assignment.rfind(prefix, 0) == 0) return std::stoi(assignment.substr(prefix.size()));
      }
      return 0;
    };
    return {port_of("Kestrel__Endpoints__Http__Url=http://127.0.0.1:"),
            port_of("Settings__Mode__Management__UIPOrt="),
            port_of("Settings__Mode__Management__ServicePort=")};
  }
  // Uses the machine's own runner, so starts, stops and restarts act on the services that Deploy()
  // registered.
  platform::ServiceRegistrar Registrar() {
    return platform::ServiceRegistrar(machine_.runner(), clock_);
  }

  // Declared first because the constructor body already asks it for the system drive, and so that
  // it is destroyed after the other members.
  platform::testing::SimulatedMachine machine_;
  common::time::FakeClock clock_;
  provisioning::testing::CountingRandom random_;
  FrameworkDeployOptions options_;
  CapturingSink sink_;
};

TEST_F(DeployOnSimulatedMachineTest, TheServicesAreRegisteredAndTheirFilesWrittenExactly) {
  const FrameworkDeployResult result = Deploy();
  // The comparison is ordered: the update service has to be reported ahead of the two hosts.
  EXPECT_EQ(result.RegisteredHosts,
            (std::vector<std::string>{"Morvantel.Default.UpdateService",
                                      "Morvantel.Default.ApplicationService",
                                      "Morvantel.Default.WorkflowService"}));
  EXPECT_EQ(result.Warnings,
            (std::vector<std::string>{"Web category not extracted — portal skip."}));

  const ServiceStore store = Store();
  struct Expected {
    std::string name, display, description;
    fs::path binary;
    ServiceStartType start;
  };
  const std::vector<Expected> expected = {
      {"Morvantel.Default.ApplicationService", "Morvantel Application Service (Default)",
       "Morvantel Application host for instance 'Default'.",
       AppDir() / "Morvantel.Application.Service.exe", ServiceStartType::Auto},
      {"Morvantel.Default.WorkflowService", "Morvantel Workflow Service (Default)",
       "Morvantel Workflow host for instance 'Default'.",
       Install() / "Services/Workflow Service/Morvantel.Workflow.Service.exe",
       ServiceStartType::Auto},
      {"Morvantel.Default.UpdateService", "Morvantel Update Service (Default)",
       "Morvantel update supervisor for instance 'Default'. Runs from its own directory and its "
       "own cgroup so it can stop, replace and restart the Application Service without stopping "
       "itself.",
       Install() / "Services/Update Service/Morvantel.Application.Service.exe",
       ServiceStartType::Demand},
  };
  for (const Expected& service : expected) {
    const auto config = store.Find(service.name);
    // An assertion and not an expectation, since the lines below dereference config.
    ASSERT_TRUE(config) << service.name;
    EXPECT_EQ(config->display_name, service.display);
    EXPECT_EQ(config->description, service.description);
    // The folders contain spaces, and Windows would try to split an unquoted image path at them,
    // so the quotes are part of the expected value.
    EXPECT_EQ(config->image_path, "\"" + service.binary.string() + "\"");
    EXPECT_EQ(config->start_type, service.start) << service.name;
  }
  // Catches a service registered beyond the three looked up above.
  EXPECT_EQ(store.List().size(), 3u);
  EXPECT_EQ(store.Environment("Morvantel.Default.ApplicationService"),
            (std::vector<std::string>{"ASPNETCORE_ENVIRONMENT=Production"}));
  EXPECT_EQ(store.Environment("Morvantel.Default.WorkflowService"),
            (std::vector<std::string>{"ASPNETCORE_ENVIRONMENT=Production"}));

  // The supervisor's three ports: in its window, free, and none of the instance's.
  const auto ports = UpdatePorts();
  const int start = *options_.UpdateServicePortStart;
  const std::vector<int> update_ports = {ports.Gate, ports.ManagementUi, ports.ManagementService};
  const std::vector<int> instance_ports = FrameworkDeployer::InstancePorts(options_);
  for (const int port : update_ports) {
    EXPECT_GE(port, start);
    // The window includes both ends: start + 59 is its sixtieth port.
    EXPECT_LE(port, start + 59);
    // Holds because the supervisor is registered for demand start and nothing has started it yet.
    EXPECT_TRUE(platform::PortUtil::IsPortAvailable(port)) << port;
    EXPECT_EQ(std::count(instance_ports.begin(), instance_ports.end(), port), 0) << port;
  }
  // A set drops repeats, so a size of three proves the ports differ from one another.
  EXPECT_EQ(std::set<int>(update_ports.begin(), update_ports.end()).size(), 3u);
  // The whole list is compared in order, so an added, missing or moved assignment fails here.
  EXPECT_EQ(
      store.Environment("Morvantel.Default.UpdateService"),
      (std::vector<std::string>{
          "ASPNETCORE_ENVIRONMENT=Production",
          "Kestrel__Endpoints__Http__Url=http://127.0.0.1:" + std::to_string(ports.Gate),
          "Settings__Mode__Management__UIPOrt=" + std::to_string(ports.ManagementUi),
          "Settings__Mode__Management__ServicePort=" + std::to_string(ports.ManagementService),
          "Settings__Mode__Management__StartType=Manual"}));
  // The gate port is part of the prefix, so the log line has to name the port actually registered,
  // and appear once.
  EXPECT_EQ(sink_
                .StartingWith("[update-svc][windows] the environment overrides (gate port " +
                              std::to_string(ports.Gate))
                .size(),
            1u);

  const std::string root = Install().string();
  EXPECT_EQ(ReadText(AppDir() / "appsettings.json"),
            ExpectedApplicationServiceConfig(root, options_.AppPort, options_.ManagementPort));
  EXPECT_EQ(ReadText(Install() / "Services/Workflow Service/appsettings.json"),
            ExpectedWorkflowServiceConfig(root, options_.AppPort, options_.WorkflowPort));
  for (const fs::path& file :
       {AppDir() / "appsettings.json", Install() / "Services/Workflow Service/appsettings.json"}) {
    // Masking with perms::all and comparing for equality means mode 0600 exactly; any group or
    // other bit fails. The workflow file holds the forwarder secret.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  for (const std::string& line : sink_.lines) {
    // Searches for the first six bytes of the secret, so a shortened copy in the log is caught as
    // well as a full one.
    EXPECT_EQ(line.find("101112131415"), std::string::npos) << "the secret reached the log";
  }
}

TEST_F(DeployOnSimulatedMachineTest, TheHostsRunAndTheConsoleComesAfterTheModeBlockAndARestart) {
  Deploy();
  const ServiceStore store = Store();
  EXPECT_EQ(store.State("Morvantel.Default.ApplicationService"), ServiceState::Running);
  EXPECT_EQ(store.State("Morvantel.Default.WorkflowService"), ServiceState::Running);
  // Demand start: the deployment registers the supervisor but leaves it stopped.
  EXPECT_EQ(store.State("Morvantel.Default.UpdateService"), ServiceState::Stopped);
  EXPECT_EQ(GetEventually(options_.AppPort),
            "Morvantel Application Service (sample host) is running.\n");
  EXPECT_EQ(GetEventually(options_.WorkflowPort),
            "Morvantel Workflow Service (sample host) is running.\n");
  // The management port has to answer before the probe runs; otherwise its last error could be a
  // refused connection and not the pending page.
  ASSERT_TRUE(GetEventually(options_.ManagementPort));

  // A clock of its own lets the probe's three seconds run out without real waiting and without
  // moving the fixture's clock.
  common::time::FakeClock probe_clock;
  const provisioning::ReadinessResult pending = provisioning::ManagementReadinessProbe(probe_clock)
                                                    .WaitForReadyAsync(options_.ManagementPort, 3s);
  EXPECT_FALSE(pending.Ready);
  ASSERT_TRUE(pending.LastError);
  // The probe has to look past the status: a 200 carrying the pending page is still not ready.
  EXPECT_EQ(pending.LastError->rfind("HTTP 200 with a ", 0), 0u) << *pending.LastError;
  EXPECT_NE(pending.LastError->find("the pending stub, not the console."), std::string::npos);

  provisioning::ModeSpec mode;
  mode.IsMain = true;
  // The same offset as in the deployed file, where the management service port is the application
  // port plus 100.
  mode.ServicePort = options_.AppPort + 100;
  mode.UIPort = options_.ManagementPort;
  mode.PrimaryGatePort = options_.AppPort;
  mode.StartType = "Always";
  mode.Type = "Production";
  provisioning::AppServiceConfigWriter::WriteModeBlock(AppDir() / "appsettings.json", mode);
  // The running host was started with the file as it stood before the block, so it has to start
  // again to serve the console.
  Registrar().Restart("Morvantel.Default.ApplicationService");

  const provisioning::ReadinessResult ready =
      // A real host starts here: its readiness is waited for in real time.
      provisioning::ManagementReadinessProbe(common::time::SystemClockInstance())
          .WaitForReadyAsync(options_.ManagementPort,
                             morvantel::testing::Scaled(std::chrono::milliseconds(20s)));
  EXPECT_TRUE(ready.Ready) << provisioning::ToString(ready);
  // One request without retries is enough, as the probe has just seen this port ready.
  const auto console = Get(options_.ManagementPort);
  ASSERT_TRUE(console);
  // The size bound keeps a short page that merely lacks the pending text from passing as the
  // console.
  EXPECT_GE(console->size(), 4096u);
  EXPECT_EQ(console->find("Application service pending"), std::string::npos);
}

TEST_F(DeployOnSimulatedMachineTest, TheUpdateSupervisorStartsOnItsOwnPorts) {
  Deploy();
  // The Application Service copies its payload there at run time; the test does it.
  CopyHost(Install() / "Services/Update Service", "Morvantel.Application.Service.exe");
  // Needed because the deployment leaves this service stopped.
  Registrar().Start("Morvantel.Default.UpdateService");
  const auto ports = UpdatePorts();
  // The gate answers with the ordinary application text, while the two management ports answer as
  // the supervisor; this shows that the environment overrides reached the process.
  EXPECT_EQ(GetEventually(ports.Gate), "Morvantel Application Service (sample host) is running.\n");
  EXPECT_EQ(GetEventually(ports.ManagementUi),
            "Morvantel update supervisor (sample host) is running.\n");
  EXPECT_EQ(GetEventually(ports.ManagementService),
            "Morvantel update supervisor service (sample host) is running.\n");
  Registrar().Stop("Morvantel.Default.UpdateService");
  // Asked once, with no retry, so the port must already be closed when Stop returns. Get gives
  // nothing on a refused connection.
  EXPECT_FALSE(Get(ports.Gate));
}

TEST_F(DeployOnSimulatedMachineTest, ARedeployKeepsTheForwarderSecretAndTheRegistrations) {
  Deploy();
  const fs::path workflow_config = Install() / "Services/Workflow Service/appsettings.json";
  const auto secret =
      provisioning::InstanceConfigGenerator::TryReadForwarderSecret(workflow_config);
  ASSERT_TRUE(secret);
  const std::string first_config = ReadText(workflow_config);
  // The sink gathers lines across deployments; clearing it makes the log checks below speak for
  // the second one alone.
  sink_.lines.clear();

  const FrameworkDeployResult again = Deploy();
  // The secret is read from the file again, so this compares what is on disk after the second run
  // with what the first one wrote.
  EXPECT_EQ(provisioning::InstanceConfigGenerator::TryReadForwarderSecret(workflow_config), secret);
  EXPECT_NE(ReadText(workflow_config), first_config);  // a new token, the same secret
  EXPECT_TRUE(sink_.Has("Workflow.Service Security:ForwarderSecret: Preserved"));
  EXPECT_EQ(again.RegisteredHosts.size(), 3u);
  // Three reported and still three stored: the second run reuses the registrations and adds none
  // beside them.
  EXPECT_EQ(Store().List().size(), 3u);
  // 1073 is the Windows code for a service that already exists. The redeploy has to take it as a
  // note and carry on, not fail.
  EXPECT_EQ(sink_
                .StartingWith("[host] note: service 'Morvantel.Default.ApplicationService' "
                              "already existed (1073)")
                .size(),
            1u);
  // The host has to be running again, or still, once the redeploy returns.
  EXPECT_EQ(Store().State("Morvantel.Default.ApplicationService"), ServiceState::Running);
}

}  // namespace
}  // namespace morvantel::core::deploy
