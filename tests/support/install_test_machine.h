#pragma once

// A small Windows machine for the install steps' unit tests: a machine folder with drive C
// (the runtime host, the user's profile, the Windows folder), scripted outside tools that
// answer as the real ones do on a healthy machine, a fake clock, a seeded random source, a
// fixed computer name and outbound address, real HTTP clients (for peers on 127.0.0.1)
// and a sink that keeps every line. Each test changes what it needs: a tool's answer, a
// runtime listing, an environment variable, the clients.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process/process_id.h"
#include "common/random/random_source.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_factory.h"
#include "core/orchestration/install_platform.h"
#include "platform/machine/machine.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration::testing {

inline constexpr std::string_view kBothRuntimes =
    "Microsoft.AspNetCore.App 10.0.1 [C:\\Program "
    "Files\\dotnet\\shared\\Microsoft.AspNetCore.App]\r\n"
    "Microsoft.NETCore.App 10.0.1 [C:\\Program Files\\dotnet\\shared\\Microsoft.NETCore.App]\r\n";

inline constexpr std::string_view kStoppedServiceQuery =
    "\r\nSERVICE_NAME: svc\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
    "        STATE              : 1  STOPPED\r\n";

// The computer's name and outbound address the machine reports; no real machine has
// them, so a request that carries them took them from the platform.
inline constexpr std::string_view kTestComputerName = "MV-TESTBOX-07";
inline constexpr std::string_view kTestOutboundAddress = "198.51.100.27";

inline platform::ToolResult Answer(int exit_code, std::string out = {}, std::string err = {}) {
  platform::ToolResult result;
  result.exit_code = exit_code;
  result.standard_output = std::move(out);
  result.standard_error = std::move(err);
  return result;
}

inline bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

class InstallTestMachine {
 public:
  InstallTestMachine() {
    morvantel::testing::WriteFile(scratch_ / "machine.json", "{}");
    morvantel::testing::WriteFile(DotnetHost(), "");
    std::filesystem::create_directories(scratch_ / "C" / "Users" / "Administrator");
    std::filesystem::create_directories(scratch_ / "C" / "Windows" / "System32");
    machine_.emplace(platform::Machine::Open(scratch_.path()));
    environment["ProgramFiles"] = (scratch_ / "C" / "Program Files").string();
    environment["USERPROFILE"] = (scratch_ / "C" / "Users" / "Administrator").string();
    environment["windir"] = (scratch_ / "C" / "Windows").string();
    tools.respond = [this](const platform::ToolRequest& request) { return Respond(request); };
  }

  const platform::Machine& machine() const { return *machine_; }
  std::filesystem::path Root() const { return scratch_.path(); }
  std::filesystem::path InstallDir() const { return scratch_ / "C" / "Morvantel"; }
  std::filesystem::path DotnetHost() const {
    return scratch_ / "C" / "Program Files" / "dotnet" / "dotnet.exe";
  }
  std::filesystem::path Desktop() const {
    return scratch_ / "C" / "Users" / "Administrator" / "Desktop";
  }
  std::filesystem::path AppCmd() const {
    return scratch_ / "C" / "Windows" / "System32" / "inetsrv" / "appcmd.exe";
  }

  InstallPlatform Platform() {
    return InstallPlatform{
        .machine = *machine_,
        .tools = tools,
        .clock = clock,
        .random = random,
        .environment = [this](std::string_view name) -> std::optional<std::string> {
          const auto found = environment.find(std::string(name));
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        .network_interfaces = [this] { return interfaces; },
        .http_clients =
            [this](std::chrono::milliseconds time_limit) { return http_clients(time_limit); },
        .computer_name = [this] { return computer_name; },
        .outbound_ipv4 = [this] { return outbound_ipv4; },
    };
  }

  // "netstat -ano" names this test's own process as the port's listener: a program that
  // lies in no install folder of the machine, as another program's listener does.
  void NameThisProcessAsListenerOf(int port) {
    answer_first =
        [port](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
      if (!EndsWith(request.file, "netstat")) return std::nullopt;
      return Answer(0, "  TCP    127.0.0.1:" + std::to_string(port) +
                           "    0.0.0.0:0    LISTENING    " +
                           std::to_string(common::process::CurrentProcessId()) + "\r\n");
    };
  }

  // The requests whose tool file ends with the name, in order.
  std::vector<platform::ToolRequest> RequestsTo(std::string_view tool) const {
    std::vector<platform::ToolRequest> found;
    for (const auto& request : tools.requests) {
      if (EndsWith(request.file, tool)) found.push_back(request);
    }
    return found;
  }

  std::map<std::string, std::string> environment;
  std::vector<platform::NetworkInterface> interfaces;
  // Plain clients under the requested time limit.
  net::HttpClientFactory http_clients =
      [](std::chrono::milliseconds time_limit) -> std::unique_ptr<net::HttpClient> {
    net::HttpClientOptions options;
    options.time_limits = net::HttpTimeLimits{.connect = time_limit, .overall = time_limit};
    return std::make_unique<net::CurlHttpClient>(std::move(options));
  };
  std::string computer_name = std::string(kTestComputerName);
  std::string outbound_ipv4 = std::string(kTestOutboundAddress);
  platform::testing::ScriptedToolRunner tools;
  common::time::FakeClock clock{*common::time::FromCivil({2026, 12, 14, 7, 5, 9, 1230000})};
  common::random::SeededRandomSource random{14};
  morvantel::testing::CapturingSink sink;
  // What "dotnet.exe --list-runtimes" prints.
  std::string runtimes = std::string(kBothRuntimes);
  // Answers a test puts before the healthy machine's.
  std::function<std::optional<platform::ToolResult>(const platform::ToolRequest&)> answer_first;

 private:
  platform::ToolResult Respond(const platform::ToolRequest& request) {
    if (answer_first) {
      if (std::optional<platform::ToolResult> result = answer_first(request)) return *result;
    }
    if (EndsWith(request.file, "dotnet.exe")) return Answer(0, runtimes);
    if (EndsWith(request.file, "sc.exe") && request.arguments.starts_with("query")) {
      return Answer(0, std::string(kStoppedServiceQuery));
    }
    return Answer(0);
  }

  morvantel::testing::TempDir scratch_{"morvantel-install"};
  std::optional<platform::Machine> machine_;
};

}  // namespace morvantel::core::orchestration::testing
