#pragma once

// The two hosts' appsettings.json as the instance configuration generator must lay them
// out, byte for byte, with the values that differ from one install to another as fields
// (each as the file holds it: a value that needs escaping is given escaped).
// The checks of the generator, of a deployment and of a whole install compare against it.

#include <string>

namespace morvantel::testing {

// The Application Service's file. `root` is the install directory as the file writes it,
// without a trailing separator.
struct ApplicationServiceConfigText {
  std::string root{};
  std::string instance = "Default";
  std::string bind_host = "127.0.0.1";
  int app_port = 0;
  std::string main_site{};
  std::string token{};
  std::string mode_type = "Production";
  bool is_main = true;
  int management_port = 0;
  int management_service_port = 0;
  bool federation_enabled = false;
  std::string main_service_url{};
  std::string node_fingerprint{};
  int heartbeat_seconds = 300;
  // The "Update" block holds the members that are not empty; without both, there is none.
  std::string store_base_url{};
  std::string store_public_key{};
};

// The Workflow Service's file; its "MainPath" is `root` + "/Apps".
struct WorkflowServiceConfigText {
  std::string root{};
  int app_port = 0;
  int workflow_port = 0;
  std::string main_site{};
  std::string forwarder_secret{};
  std::string token{};
};

namespace host_config_text_detail {

inline std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

inline std::string DiagnosticsBlock() {
  return "  \"Diagnostics\": {\n"
         "    \"Enabled\": true, \"MinLevel\": \"Information\", \"BufferCapacity\": 8192, "
         "\"FlushIntervalMs\": 2000,\n"
         "    \"DropPolicy\": \"DropOldest\",\n"
         "    \"Categories\": { \"*\": \"Information\" },\n"
         "    \"Sinks\": { \"File\": { \"Enabled\": true, \"Path\": null, \"RollDaily\": true, "
         "\"Format\": \"Json\" }, \"Console\": { \"Enabled\": false }, \"Db\": { \"Enabled\": "
         "false }, \"Observability\": { \"Enabled\": false } }\n"
         "  }";
}

inline std::string UpdateBlock(const ApplicationServiceConfigText& c) {
  if (c.store_base_url.empty() && c.store_public_key.empty()) return "";
  std::string members;
  if (!c.store_base_url.empty()) {
    members += "    \"StoreBaseUrl\": " + Quoted(c.store_base_url);
  }
  if (!c.store_public_key.empty()) {
    if (!members.empty()) members += ",\n";
    members += "    \"StorePublicKeyBase64\": " + Quoted(c.store_public_key);
  }
  return ",\n  \"Update\": {\n" + members + "\n  }";
}

}  // namespace host_config_text_detail

inline std::string ExpectedApplicationServiceConfig(const ApplicationServiceConfigText& c) {
  using host_config_text_detail::Quoted;
  return "{\n"
         "  \"Logging\": { \"LogLevel\": { \"Default\": \"Information\", \"Microsoft.AspNetCore\": "
         "\"Warning\" } },\n"
         "  \"EventLog\": { \"SourceName\": \"Application Client\", \"LogName\": \"Application\", "
         "\"LogLevel\": { \"Microsoft\": \"Information\", \"Microsoft.Hosting.Lifetime\": "
         "\"Information\" } },\n"
         "  \"AllowedHosts\": \"*\",\n"
         "  \"Kestrel\": { \"EndPoints\": { \"Http\": { \"Url\": \"http://" +
         c.bind_host + ":" + std::to_string(c.app_port) +
         "\" } } },\n"
         "  \"Settings\": {\n"
         "    \"MainSite\": " +
         Quoted(c.main_site) +
         ",\n"
         "    \"LogPath\": " +
         Quoted(c.root + "/Web/App_Data/Logs/") +
         ",\n"
         "    \"Token\": " +
         Quoted(c.token) +
         ",\n"
         "    \"MainPath\": " +
         Quoted(c.root + "/Apps/Instance/" + c.instance + "/Applications/") +
         ",\n"
         "    \"VersionedApplicationsFolder\": \"\",\n"
         "    \"PortalPath\": " +
         Quoted(c.root + "/Web/") +
         ",\n"
         "    \"WebBasePath\": " +
         Quoted(c.root + "/Services/Application Service/Web/") +
         ",\n"
         "    \"Mode\": {\n"
         "      \"Type\": " +
         Quoted(c.mode_type) +
         ",\n"
         "      \"Main\": " +
         (c.is_main ? "true" : "false") +
         ",\n"
         "      \"Management\": { \"UIPOrt\": " +
         std::to_string(c.management_port) +
         ", \"ServicePort\": " + std::to_string(c.management_service_port) +
         ", \"StartType\": \"Always\" }\n"
         "    },\n"
         "    \"Federation\": {\n"
         "      \"Enabled\": " +
         (c.federation_enabled ? "true" : "false") +
         ",\n"
         "      \"MainServiceUrl\": " +
         Quoted(c.main_service_url) +
         ",\n"
         "      \"NodeId\": \"\",\n"
         "      \"NodeFingerprint\": " +
         Quoted(c.node_fingerprint) +
         ",\n"
         "      \"HeartbeatSeconds\": " +
         std::to_string(c.heartbeat_seconds) +
         "\n"
         "    }\n"
         "  },\n" +
         host_config_text_detail::DiagnosticsBlock() + host_config_text_detail::UpdateBlock(c) +
         "\n}\n";
}

inline std::string ExpectedWorkflowServiceConfig(const WorkflowServiceConfigText& c) {
  using host_config_text_detail::Quoted;
  return "{\n"
         "  \"Logging\": { \"LogLevel\": { \"Default\": \"Information\", \"Microsoft.AspNetCore\": "
         "\"Warning\", \"Microsoft.Hosting.Lifetime\": \"Information\" } },\n" +
         host_config_text_detail::DiagnosticsBlock() +
         ",\n"
         "  \"AllowedHosts\": \"*\",\n"
         "  \"Security\": { \"ForwarderSecret\": " +
         Quoted(c.forwarder_secret) +
         " },\n"
         "  \"Settings\": { \"AppServiceUrl\": \"http://127.0.0.1:" +
         std::to_string(c.app_port) + "\", \"MainPath\": " + Quoted(c.root + "/Apps") +
         " },\n"
         "  \"Kestrel\": { \"Endpoints\": { \"Http\": { \"Url\": \"http://127.0.0.1:" +
         std::to_string(c.workflow_port) +
         "\" } } },\n"
         "  \"WorkflowService\": {\n"
         "    \"MainSite\": " +
         Quoted(c.main_site) +
         ",\n"
         "    \"LogPath\": \"./logs/\",\n"
         "    \"PortalPath\": \"./portal/\",\n"
         "    \"RunningWorkflowDirectory\": \"./data/workflow/running/\",\n"
         "    \"ScheduledJobDirectory\": \"./data/workflow/scheduled/\",\n"
         "    \"Token\": " +
         Quoted(c.token) +
         "\n"
         "  }\n"
         "}\n";
}

}  // namespace morvantel::testing
