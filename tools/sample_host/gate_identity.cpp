/*
 * Builds a gate's identity from the host settings, its listen address and two small files in the
 * instance's folder. The folder is derived from a setting; when that fails, the name and framework
 * version stay empty and only the id has a fallback.
 */
#include "tools/sample_host/gate_identity.h"

#include <filesystem>
#include <optional>
#include <string>

#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"

namespace morvantel::tools::sample_host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparators = "/\\";

// The folder above Settings:MainPath (the instance's "Applications" folder). The file
// was written for Windows, so both separators count.
std::optional<std::string> InstanceRoot(const HostSettings& settings) {
  const std::optional<std::string> main_path = settings.Get("Settings:MainPath");
  if (!main_path) return std::nullopt;
  // Trailing separators go first, or the cut below would remove nothing but them.
  // "D:\Sites\One\Applications\" becomes "D:\Sites\One", from which LastComponent later takes
  // "One".
  const std::string_view applications =
      common::text::TrimTrailingCharacters(*main_path, kSeparators);
  const std::size_t separator = applications.find_last_of(kSeparators);
  // A path without a separator, or with its only one at the front as in "/Applications", has no
  // named folder above it.
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  return std::string(applications.substr(0, separator));
}

std::string LastComponent(std::string_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string TrimmedFileText(const fs::path& file) {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(file);
  return text ? std::string(common::text::TrimAsciiWhiteSpace(*text)) : std::string();
}

}  // namespace

GateIdentity ReadGateIdentity(const HostSettings& settings, const ListenAddress& gate) {
  GateIdentity identity;
  identity.is_main = settings.IsTrue("Settings:Mode:Main");
  identity.management_ui_port = settings.GetPort("Settings:Mode:Management:UIPOrt").value_or(0);
  const std::string host = gate.ipv4 == "0.0.0.0" ? "127.0.0.1" : gate.ipv4;
  identity.service_url = "http://" + host + ":" + std::to_string(gate.port);
  if (const std::optional<std::string> root = InstanceRoot(settings)) {
    identity.instance_name = LastComponent(*root);
    identity.instance_id =
        TrimmedFileText(common::fs::PathFromUtf8(*root) / "Cache" / "instance.fingerprint");
    identity.framework_version =
        TrimmedFileText(common::fs::PathFromUtf8(*root) / "Version" / "active-framework.txt");
  }
  // A missing root, a missing file and a blank file all leave the id empty and end up here.
  if (identity.instance_id.empty()) {
    identity.instance_id = settings.Get("Settings:Federation:NodeFingerprint").value_or("");
  }
  return identity;
}

}  // namespace morvantel::tools::sample_host
