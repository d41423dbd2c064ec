#include "platform/winsim_tools/appcmd_tool.h"

#include <pugixml.hpp>

#include <sstream>

#include "common/fs/atomic_file.h"
#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform::winsim {

namespace json = morvantel::common::json;

namespace {

int AppcmdError(ToolContext& context, int code, const std::string& message) {
  context.output.ErrLine("ERROR ( message:" + message + " )");
  return code;
}

bool Load(const Machine& machine, pugi::xml_document& document, std::string& problem) {
  const pugi::xml_parse_result parsed =
      document.load_file(IisConfigurationPath(machine).c_str(), pugi::parse_default);
  if (!parsed) {
    problem = "Configuration file is not well-formed XML: " + std::string(parsed.description());
    return false;
  }
  return true;
}

pugi::xml_node Section(pugi::xml_document& document, const char* name) {
  return document.child("configuration").child("system.applicationHost").child(name);
}

pugi::xml_node FindNamed(pugi::xml_node parent, const char* element, std::string_view name) {
  for (pugi::xml_node node : parent.children(element)) {
    if (common::text::EqualsIgnoreCase(node.attribute("name").value(), name)) return node;
  }
  return {};
}

// The object's name: the argument after the object type, or /site.name:X, /apppool.name:X.
std::string ObjectName(const std::vector<std::string>& arguments, std::string_view object) {
  const std::string named = "/" + std::string(object) + ".name:";
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string lower = common::text::ToLowerAscii(arguments[i]);
    if (lower.rfind(named, 0) == 0) return arguments[i].substr(named.size());
    if (lower.rfind("/", 0) != 0) return arguments[i];
  }
  return {};
}

void WriteSite(ToolContext& context, pugi::xml_node site) {
  std::string bindings;
  for (pugi::xml_node binding : site.child("bindings").children("binding")) {
    if (!bindings.empty()) bindings += ",";
    bindings += std::string(binding.attribute("protocol").value()) + "/" +
                binding.attribute("bindingInformation").value();
  }
  context.output.OutLine("SITE \"" + std::string(site.attribute("name").value()) +
                         "\" (id:" + site.attribute("id").value() + ",bindings:" + bindings +
                         ",state:Started)");
}

void WritePool(ToolContext& context, pugi::xml_node pool) {
  const char* version = pool.attribute("managedRuntimeVersion").value();
  const char* mode = pool.attribute("managedPipelineMode").value();
  context.output.OutLine("APPPOOL \"" + std::string(pool.attribute("name").value()) +
                         "\" (MgdVersion:" + version + ",MgdMode:" + (*mode ? mode : "Integrated") +
                         ",state:Started)");
}

void CountRecycle(const Machine& machine, const std::string& pool) {
  const auto file = machine.StateFolder() / "iis" / "recycles.json";
  json::Value counts = ReadStateFile(file).value_or(json::Value::Object());
  if (!counts.is_object()) counts = json::Value::Object();
  std::int64_t count = 0;
  if (const json::Value* existing = counts.FindLastExact(pool); existing && existing->as_int64()) {
    count = *existing->as_int64();
  }
  counts.Set(pool, json::Value::Integer(count + 1));
  WriteStateFile(file, counts);
}

}  // namespace

bool IisPoolExists(const Machine& machine, std::string_view pool) {
  pugi::xml_document document;
  std::string problem;
  if (!Load(machine, document, problem)) return false;
  return static_cast<bool>(FindNamed(Section(document, "applicationPools"), "add", pool));
}

int RunAppcmd(ToolContext& context) {
  const auto& arguments = context.arguments;
  if (arguments.size() < 2) {
    context.output.ErrLine("Usage: appcmd <list|recycle|delete> <site|apppool> [name]");
    return 1;
  }
  if (!context.elevated) {
    return AppcmdError(context, kErrorAccessDenied,
                       "Cannot read configuration file due to insufficient permissions");
  }
  const std::string verb = common::text::ToLowerAscii(arguments[0]);
  const std::string object = common::text::ToLowerAscii(arguments[1]);
  StateLock lock(context.machine);
  pugi::xml_document document;
  std::string problem;
  if (!Load(context.machine, document, problem)) return AppcmdError(context, 13, problem);
  pugi::xml_node sites = Section(document, "sites");
  pugi::xml_node pools = Section(document, "applicationPools");
  const std::string name = ObjectName(arguments, object);
  const std::string kind = object == "site" ? "SITE" : "APPPOOL";
  if (object != "site" && object != "apppool") {
    return AppcmdError(context, 1, "Unknown object type " + arguments[1]);
  }
  pugi::xml_node parent = object == "site" ? sites : pools;
  const char* element = object == "site" ? "site" : "add";

  if (verb == "list") {
    for (pugi::xml_node node : parent.children(element)) {
      if (!name.empty() && !common::text::EqualsIgnoreCase(node.attribute("name").value(), name))
        continue;
      object == "site" ? WriteSite(context, node) : WritePool(context, node);
    }
    return 0;
  }
  pugi::xml_node target = FindNamed(parent, element, name);
  if (!target) {
    return AppcmdError(context, kErrorNotFound,
                       "Cannot find " + kind + " object with identifier \"" + name + "\".");
  }
  const std::string spelled = target.attribute("name").value();
  if (verb == "recycle" && object == "apppool") {
    CountRecycle(context.machine, spelled);
    context.output.OutLine("\"" + spelled + "\" successfully recycled");
    return 0;
  }
  if (verb == "delete") {
    parent.remove_child(target);
    WriteIisConfiguration(context.machine, document);
    context.output.OutLine(kind + " object \"" + spelled + "\" deleted");
    return 0;
  }
  return AppcmdError(context, 1, "The " + verb + " command is not supported for " + kind + ".");
}

}  // namespace morvantel::platform::winsim
