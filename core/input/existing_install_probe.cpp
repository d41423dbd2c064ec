#include "core/input/existing_install_probe.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/text/unicode_text.h"
#include "core/manifest/install_manifest_writer.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::input {

using common::instance_layout::InstanceLayout;
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::text::IsBlank;

// The manifest's members are looked up by their exact JSON names; of repeated members
// the last one counts, as a document lookup by name finds it.
const json::Value* Member(const json::Value& object, std::string_view name) {
  return object.is_object() ? object.FindLastExact(name) : nullptr;
}

// A port recorded as a whole number that fits 32 bits. Any other spelling (a fraction
// such as 5005.0, an exponent, a string) reads as not recorded, as the other hand
// readers of the product's files read an int.
int ReadPort(const json::Value& ports, std::string_view name) {
  const json::Value* value = Member(ports, name);
  if (value == nullptr || !value->is_number()) return 0;
  const std::optional<std::int64_t> number = value->as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<int>(*number);
}

// What the manifest tells of the install. Strict JSON: this is only a hint for the
// operator, and a file the lenient reader would still accept counts through its path.
void ReadManifestInto(const fs::path& path, ExistingInstall& found) {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(path);
  if (!text) return;
  const json::Value document = json::Parse(common::text::StripUtf8Bom(*text), json::ReadOptions{});

  if (const json::Value* status = Member(document, "status"); status && status->is_string()) {
    found.Status = status->as_string();
  }
  if (const json::Value* ports = Member(document, "ports"); ports && ports->is_object()) {
    found.AppPort = ReadPort(*ports, "app");
    found.WorkflowPort = ReadPort(*ports, "workflow");
    found.ManagementPort = ReadPort(*ports, "management");
  }
  if (const json::Value* paths = Member(document, "paths"); paths && paths->is_object()) {
    // A blank folder names no folder; the folder on disk may still be found.
    if (const json::Value* dir = Member(*paths, "instanceDir");
        dir && dir->is_string() && !IsBlank(dir->as_string())) {
      found.InstanceDir = dir->as_string();
    }
  }
}

std::string Optional(const std::optional<std::string>& value) {
  return value ? *value : "(none)";
}

}  // namespace

std::string ExistingInstall::Describe() const {
  std::vector<std::string> parts;
  if (ManifestPath) {
    std::string part = "manifest=" + *ManifestPath;
    if (Status) part += " (status=" + *Status + ")";
    parts.push_back(std::move(part));
  }
  if (!RegisteredServices.empty()) {
    std::string part = "services=";
    for (std::size_t i = 0; i < RegisteredServices.size(); ++i) {
      if (i > 0) part += ", ";
      part += RegisteredServices[i];
    }
    parts.push_back(std::move(part));
  }
  if (InstanceDir) parts.push_back("dir=" + *InstanceDir);
  if (AppPort > 0 || WorkflowPort > 0 || ManagementPort > 0) {
    parts.push_back("ports=" + std::to_string(AppPort) + "/" + std::to_string(WorkflowPort) + "/" +
                    std::to_string(ManagementPort));
  }

  std::string line = "Existing install '" + InstanceName + "': ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += "; ";
    line += parts[i];
  }
  return line;
}

std::string ToString(const ExistingInstall& install) {
  std::string services = "[";
  for (std::size_t i = 0; i < install.RegisteredServices.size(); ++i) {
    if (i > 0) services += ", ";
    services += install.RegisteredServices[i];
  }
  services += "]";
  return "ExistingInstall { InstanceName = " + install.InstanceName +
         ", InstallDir = " + install.InstallDir +
         ", ManifestPath = " + Optional(install.ManifestPath) +
         ", RegisteredServices = " + services + ", InstanceDir = " + Optional(install.InstanceDir) +
         ", AppPort = " + std::to_string(install.AppPort) +
         ", WorkflowPort = " + std::to_string(install.WorkflowPort) +
         ", ManagementPort = " + std::to_string(install.ManagementPort) +
         ", Status = " + Optional(install.Status) +
         ", ServicesRegistered = " + (install.ServicesRegistered() ? "True" : "False") + " }";
}

ExistingInstallProbe::ExistingInstallProbe(const platform::Machine* machine,
                                           platform::ToolRunner& runner)
    : machine_(machine), runner_(runner) {}

std::optional<ExistingInstall> ExistingInstallProbe::Detect(
    std::optional<std::string_view> install_directory,
    const common::instance_layout::InstanceName& instance_name) const {
  const InstanceLayout layout(common::fs::PathFromUtf8(install_directory.value_or("")),
                              instance_name);

  ExistingInstall found;
  found.InstanceName = instance_name.Text();
  found.InstallDir = install_directory ? std::string(*install_directory) : std::string();

  const platform::ServiceQuery services(machine_, runner_);
  try {
    for (const std::string& name : layout.ServiceNames()) {
      try {
        if (services.ServiceExists(name)) found.RegisteredServices.push_back(name);
      } catch (const std::exception&) {
        // A name the service manager could not be asked about is left out.
      }
    }
  } catch (const std::exception&) {
    // No names, so no services to report; the files may still tell.
  }

  if (install_directory && !IsBlank(*install_directory)) {
    try {
      const std::string manifest = layout.ManifestPath().string();
      std::error_code error;
      if (fs::is_regular_file(common::fs::PathFromUtf8(manifest), error)) {
        found.ManifestPath = manifest;
        ReadManifestInto(common::fs::PathFromUtf8(manifest), found);
      }
    } catch (const std::exception&) {
      // A damaged or unreadable manifest still shows the install through its path.
    }
    if (!found.InstanceDir) found.InstanceDir = ProbeInstanceDir(*install_directory, instance_name);
  }

  if (!found.ManifestPath && found.RegisteredServices.empty() && !found.InstanceDir) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::string> ExistingInstallProbe::ProbeInstanceDir(
    std::string_view install_directory,
    const common::instance_layout::InstanceName& instance_name) {
  if (IsBlank(install_directory) || install_directory.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    const fs::path folder =
        InstanceLayout(common::fs::PathFromUtf8(install_directory), instance_name).InstanceDir();
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return folder.string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::core::input
