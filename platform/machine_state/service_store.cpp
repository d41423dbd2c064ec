#include "platform/machine_state/service_store.h"

#include <algorithm>
#include <system_error>

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine_state/state_files.h"
#include "platform/process/process_tree.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

// The service type of a program that runs as a process of its own.
constexpr std::uint32_t kOwnProcessType = 0x10;
constexpr std::uint32_t kNormalErrorControl = 1;

RegistryKeyPath ServicesKey() {
  return *ParseRegistryKeyPath(kServicesKeyPath);
}

}  // namespace

std::string_view ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped:
      return "STOPPED";
    case ServiceState::StartPending:
      return "START_PENDING";
    case ServiceState::StopPending:
      return "STOP_PENDING";
    case ServiceState::Running:
      return "RUNNING";
  }
  return "STOPPED";
}

ServiceStore::ServiceStore(const Machine& machine)
    : scm_folder_(machine.StateFolder() / "scm"), registry_(RegistryStore::ForMachine(machine)) {}

RegistryKeyPath ServiceStore::KeyOf(std::string_view name) const {
  return ServicesKey().Child(std::string(name));
}

std::optional<ServiceConfig> ServiceStore::Find(std::string_view name) const {
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  const RegistryKeyPath key = KeyOf(name);
  const auto image = registry_.Value(key, "ImagePath");
  const auto type = registry_.Value(key, "Type");
  if (!image || !type) return std::nullopt;
  ServiceConfig config;
  const RegistryKeyPath spelled = registry_.Spelled(key);
  config.name = spelled.components.back();
  config.image_path = image->text;
  for (const auto& value : registry_.Values(key)) {
    if (common::text::EqualsIgnoreCase(value.name, "DisplayName")) config.display_name = value.text;
    if (common::text::EqualsIgnoreCase(value.name, "Description")) config.description = value.text;
    if (common::text::EqualsIgnoreCase(value.name, "ObjectName")) config.account = value.text;
    if (common::text::EqualsIgnoreCase(value.name, "Start") && value.number <= 4) {
      config.start_type = static_cast<ServiceStartType>(value.number);
    }
    if (common::text::EqualsIgnoreCase(value.name, "DelayedAutostart")) {
      config.delayed_auto_start = value.number != 0;
    }
    if (common::text::EqualsIgnoreCase(value.name, "DeleteFlag"))
      config.delete_pending = value.number != 0;
  }
  return config;
}

std::vector<ServiceConfig> ServiceStore::List() const {
  std::vector<ServiceConfig> services;
  for (const auto& name : registry_.SubkeyNames(ServicesKey())) {
    if (auto config = Find(name)) services.push_back(std::move(*config));
  }
  return services;
}

void ServiceStore::Save(const ServiceConfig& config) {
  const RegistryKeyPath key = KeyOf(config.name);
  registry_.SetValue(key, DWordValue("Type", kOwnProcessType));
  registry_.SetValue(key, DWordValue("Start", static_cast<std::uint32_t>(config.start_type)));
  registry_.SetValue(key, DWordValue("ErrorControl", kNormalErrorControl));
  registry_.SetValue(key, StringValue("ImagePath", config.image_path, RegistryType::ExpandString));
  registry_.SetValue(key, StringValue("DisplayName", config.display_name));
  registry_.SetValue(key, StringValue("ObjectName", config.account));
  if (config.description.empty()) {
    registry_.DeleteValue(key, "Description");
  } else {
    registry_.SetValue(key, StringValue("Description", config.description));
  }
  if (config.delayed_auto_start) {
    registry_.SetValue(key, DWordValue("DelayedAutostart", 1));
  } else {
    registry_.DeleteValue(key, "DelayedAutostart");
  }
  if (config.delete_pending) {
    registry_.SetValue(key, DWordValue("DeleteFlag", 1));
  } else {
    registry_.DeleteValue(key, "DeleteFlag");
  }
}

void ServiceStore::Remove(std::string_view name) {
  registry_.DeleteKey(KeyOf(name));
  ClearProcess(name);
}

std::vector<std::string> ServiceStore::Environment(std::string_view name) const {
  const auto value = registry_.Value(KeyOf(name), kServiceEnvironmentValue);
  if (!value || value->type != RegistryType::MultiString) return {};
  return value->strings;
}

fs::path ServiceStore::ProcessFile(std::string_view name) const {
  return scm_folder_ / (StateFileName(name) + ".json");
}

fs::path ServiceStore::LogFile(std::string_view name) const {
  return scm_folder_ / "logs" / (StateFileName(name) + ".log");
}

std::optional<ServiceProcess> ServiceStore::Process(std::string_view name) const {
  const auto document = ReadStateFile(ProcessFile(name));
  if (!document || !document->is_object()) return std::nullopt;
  ServiceProcess process;
  if (const auto* pid = document->FindLastExact("pid"); pid && pid->as_int64()) {
    process.pid = static_cast<pid_t>(*pid->as_int64());
  }
  if (const auto* start = document->FindLastExact("startTime"); start && start->as_int64()) {
    process.start_time = static_cast<std::uint64_t>(*start->as_int64());
  }
  if (const auto* stop = document->FindLastExact("stopPending"); stop && stop->is_bool()) {
    process.stop_pending = stop->as_bool();
  }
  if (const auto* log = document->FindLastExact("logFile"); log && log->is_string()) {
    process.log_file = log->as_string();
  }
  return process;
}

void ServiceStore::SetProcess(std::string_view name, const ServiceProcess& process) {
  json::Value document = json::Value::Object();
  document.Set("service", json::Value::String(std::string(name)));
  document.Set("pid", json::Value::Integer(process.pid));
  document.Set("startTime", json::Value::Integer(static_cast<std::int64_t>(process.start_time)));
  document.Set("stopPending", json::Value::Bool(process.stop_pending));
  document.Set("logFile", json::Value::String(process.log_file));
  WriteStateFile(ProcessFile(name), document);
}

void ServiceStore::ClearProcess(std::string_view name) {
  std::error_code error;
  fs::remove(ProcessFile(name), error);
}

std::optional<ServiceProcess> ServiceStore::LiveProcess(std::string_view name) const {
  auto process = Process(name);
  if (!process || !IsProcessAlive(process->pid, process->start_time)) return std::nullopt;
  return process;
}

ServiceState ServiceStore::State(std::string_view name) const {
  const auto process = LiveProcess(name);
  if (!process) return ServiceState::Stopped;
  return process->stop_pending ? ServiceState::StopPending : ServiceState::Running;
}

}  // namespace morvantel::platform
