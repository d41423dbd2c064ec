#include "platform/winsim_tools/netsh_tool.h"

#include <algorithm>

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform::winsim {

namespace json = morvantel::common::json;

namespace {

constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorFileNotFound2 = 2;

std::filesystem::path BindingsFile(const Machine& machine) {
  return machine.StateFolder() / "http" / "sslcert.json";
}

void WriteBindings(const Machine& machine, const std::vector<SslCertBinding>& bindings) {
  json::Value list = json::Value::Array();
  for (const auto& binding : bindings) {
    json::Value entry = json::Value::Object();
    entry.Set("ipport", json::Value::String(binding.ip_port));
    entry.Set("certhash", json::Value::String(binding.cert_hash));
    entry.Set("appid", json::Value::String(binding.app_id));
    entry.Set("certstorename", json::Value::String(binding.cert_store));
    list.PushBack(std::move(entry));
  }
  WriteStateFile(BindingsFile(machine), list);
}

bool IsHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsBracedGuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  const std::string_view inner = text.substr(1, 36);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? inner[i] != '-' : !IsHex(inner.substr(i, 1), 1)) return false;
  }
  return true;
}

int Invalid(ToolContext& context, const std::string& detail) {
  context.output.ErrLine("The parameter is incorrect. (" + detail + ")");
  return kErrorInvalidParameter;
}

void Show(ToolContext& context, const std::vector<SslCertBinding>& bindings,
          const std::string& only) {
  context.output.OutLine();
  context.output.OutLine("SSL Certificate bindings:");
  context.output.OutLine("-------------------------");
  context.output.OutLine();
  for (const auto& binding : bindings) {
    if (!only.empty() && binding.ip_port != only) continue;
    context.output.OutLine("    IP:port                      : " + binding.ip_port);
    context.output.OutLine("    Certificate Hash             : " +
                           common::text::ToLowerAscii(binding.cert_hash));
    context.output.OutLine("    Application ID               : " + binding.app_id);
    context.output.OutLine("    Certificate Store Name       : " + binding.cert_store);
    context.output.OutLine();
  }
}

}  // namespace

std::vector<SslCertBinding> ReadSslCertBindings(const Machine& machine) {
  std::vector<SslCertBinding> bindings;
  const auto document = ReadStateFile(BindingsFile(machine));
  if (!document || !document->is_array()) return bindings;
  for (const auto& entry : document->items()) {
    if (!entry.is_object()) continue;
    auto text = [&](const char* name) {
      const json::Value* value = entry.FindLastExact(name);
      return value && value->is_string() ? value->as_string() : std::string();
    };
    bindings.push_back({text("ipport"), text("certhash"), text("appid"), text("certstorename")});
  }
  return bindings;
}

int RunNetsh(ToolContext& context) {
  const auto& arguments = context.arguments;
  if (arguments.size() < 3 || common::text::ToLowerAscii(arguments[0]) != "http" ||
      common::text::ToLowerAscii(arguments[2]) != "sslcert") {
    context.output.ErrLine(
        "This netsh of the simulated machine knows: http add|show|delete sslcert");
    return 1;
  }
  const std::string verb = common::text::ToLowerAscii(arguments[1]);
  SslCertBinding binding;
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    const auto equals = arguments[i].find('=');
    if (equals == std::string::npos) return Invalid(context, arguments[i]);
    const std::string key = common::text::ToLowerAscii(arguments[i].substr(0, equals));
    const std::string value = arguments[i].substr(equals + 1);
    if (key == "ipport") {
      binding.ip_port = value;
    } else if (key == "certhash") {
      binding.cert_hash = value;
    } else if (key == "appid") {
      binding.app_id = value;
    } else if (key == "certstorename") {
      binding.cert_store = value;
    } else {
      return Invalid(context, key);
    }
  }
  StateLock lock(context.machine);
  std::vector<SslCertBinding> bindings = ReadSslCertBindings(context.machine);
  if (verb == "show") {
    Show(context, bindings, binding.ip_port);
    return 0;
  }
  if (!context.elevated) {
    context.output.ErrLine("The requested operation requires elevation (Run as administrator).");
    return kErrorAccessDenied;
  }
  if (binding.ip_port.empty() || binding.ip_port.find(':') == std::string::npos) {
    return Invalid(context, "ipport");
  }
  auto existing = std::find_if(bindings.begin(), bindings.end(), [&](const SslCertBinding& b) {
    return b.ip_port == binding.ip_port;
  });
  if (verb == "delete") {
    if (existing == bindings.end()) {
      context.output.ErrLine("SSL Certificate deletion failed, Error: 2");
      context.output.ErrLine("The system cannot find the file specified.");
      return kErrorFileNotFound2;
    }
    bindings.erase(existing);
    WriteBindings(context.machine, bindings);
    context.output.OutLine();
    context.output.OutLine("SSL Certificate successfully deleted");
    return 0;
  }
  if (verb != "add") return Invalid(context, verb);
  if (!IsHex(binding.cert_hash, 40)) return Invalid(context, "certhash");
  if (!IsBracedGuid(binding.app_id)) return Invalid(context, "appid");
  if (existing != bindings.end()) {
    context.output.ErrLine("SSL Certificate add failed, Error: 183");
    context.output.ErrLine("Cannot create a file when that file already exists.");
    return kErrorAlreadyExists;
  }
  bindings.push_back(binding);
  WriteBindings(context.machine, bindings);
  context.output.OutLine();
  context.output.OutLine("SSL Certificate successfully added");
  return 0;
}

}  // namespace morvantel::platform::winsim
