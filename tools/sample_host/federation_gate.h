#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/sample_host/http_listeners.h"
#include "tools/sample_host/node_registry.h"

namespace morvantel::tools::sample_host {

// Who an Application Service is, as its gate reports it.
struct GateIdentity {
  bool is_main = false;
  std::string instance_name;
  std::string instance_id;
  std::string framework_version;
  int management_ui_port = 0;
  // Where the gate itself answers: "http://127.0.0.1:5005".
  std::string service_url;
};

// The federation surface of an Application Service's gate, as the installer meets it:
//   POST /gate/runtimeservice/Federation.Identity    the instance's identity
//   GET  /federation/whoami                          the discovery answer
//   POST /gate/runtimeservice/Federation.Register    a secondary announcing itself (MAIN only)
//   POST /gate/runtimeservice/Federation.Deregister  a secondary leaving (MAIN only)
// Answers are the gate's envelope {"Status":...,"Data":...,"Message":...}. Registered
// nodes get random GUIDs as node ids and stay "Pending" (nobody approves them here); the
// registry file beside the host keeps what the gate was told.
class FederationGate {
 public:
  static constexpr int kApiVersion = 1;

  // The identity is read at every request: the instance id and the framework version land
  // in the instance's files after the host's first start.
  FederationGate(std::function<GateIdentity()> identity, std::filesystem::path registry_file);

  // The answer for a gate path; nothing for any other request.
  std::optional<HttpAnswer> Answer(const HttpRequest& request);

 private:
  HttpAnswer Identity() const;
  HttpAnswer WhoAmI() const;
  HttpAnswer Register(const std::string& body);
  HttpAnswer Deregister(const std::string& body);

  std::function<GateIdentity()> identity_;
  NodeRegistry registry_;
};

}  // namespace morvantel::tools::sample_host
