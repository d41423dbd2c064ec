#pragma once

// The sample host as an instance's Application Service, without an install: a copy under
// the host's name in a folder of its own, with the configuration the deployment writes
// (the parts the host reads), started as a process and stopped as the service manager
// stops it. A MAIN one stands in for the main instance a secondary joins.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace morvantel::e2e {

class SampleApplicationService {
 public:
  static constexpr std::string_view kInstanceId = "5d0c1f4e-8a2b-4c3d-9e6f-7a8b9c0d1e2f";

  explicit SampleApplicationService(bool main) {
    const std::filesystem::path instance = folder_.path() / "Apps" / "Instance" / "Default";
    std::filesystem::create_directories(instance / "Cache");
    std::filesystem::create_directories(instance / "Version");
    std::ofstream(instance / "Cache" / "instance.fingerprint") << kInstanceId << "\r\n";
    std::ofstream(instance / "Version" / "active-framework.txt") << "v1.04.2";
    host_dir_ = folder_.path() / "Services" / "Application Service";
    std::filesystem::create_directories(host_dir_);
    const std::filesystem::path program = host_dir_ / "Morvantel.Application.Service.exe";
    std::filesystem::copy_file(platform::testing::BuildFolder() / "sample-host", program);
    std::ofstream(host_dir_ / "appsettings.json")
        << R"({"Kestrel": {"EndPoints": {"Http": {"Url": "http://127.0.0.1:)" << gate_port_
        << R"("}}}, "Settings": {"MainPath": ")" << (instance / "Applications").string()
        << R"(/", "Mode": {"Main": )" << (main ? "true" : "false")
        << R"(, "Management": {"UIPOrt": )" << ui_port_
        << R"(, "ServicePort": 1, "StartType": "Always"}}}})";
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program_text.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(platform::testing::Eventually([&] { return Answers(); }));
  }
  ~SampleApplicationService() {
    if (pid_ > 0) Stop();
  }
  SampleApplicationService(const SampleApplicationService&) = delete;
  SampleApplicationService& operator=(const SampleApplicationService&) = delete;

  // Stops it with SIGTERM; its exit code.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string GateUrl() const { return "http://127.0.0.1:" + std::to_string(gate_port_); }
  // What the gate was told, from its registry file.
  common::json::Value Registry() const {
    return common::json::Parse(common::fs::ReadWholeFile(host_dir_ / "federation-nodes.json"));
  }

 private:
  bool Answers() const {
    try {
      core::net::CurlHttpClient client;
      return client.Send(core::net::HttpRequest::Get(GateUrl() + "/")).status_code == 200;
    } catch (const std::exception&) {
      return false;
    }
  }

  ::morvantel::testing::TempDir folder_;
  std::filesystem::path host_dir_;
  int gate_port_ = platform::testing::UnusedLoopbackPort();
  int ui_port_ = platform::testing::UnusedLoopbackPort();
  pid_t pid_ = 0;
};

}  // namespace morvantel::e2e
