#include "platform/winsim_tools/icacls_tool.h"

#include <filesystem>

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine_state/state_files.h"
#include "platform/winsim_tools/appcmd_tool.h"

namespace morvantel::platform::winsim {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

constexpr int kErrorNoneMapped = 1332;
constexpr std::string_view kPoolIdentityPrefix = "IIS AppPool\\";

fs::path GrantsFile(const Machine& machine) {
  return machine.StateFolder() / "acl.json";
}

void WriteGrants(const Machine& machine, const std::vector<AccessGrant>& grants) {
  json::Value list = json::Value::Array();
  for (const auto& grant : grants) {
    json::Value entry = json::Value::Object();
    entry.Set("path", json::Value::String(grant.path));
    entry.Set("identity", json::Value::String(grant.identity));
    entry.Set("rights", json::Value::String(grant.rights));
    entry.Set("wholeTree", json::Value::Bool(grant.whole_tree));
    list.PushBack(std::move(entry));
  }
  WriteStateFile(GrantsFile(machine), list);
}

std::size_t CountFiles(const fs::path& path, bool whole_tree) {
  std::size_t count = 1;
  std::error_code error;
  if (whole_tree && fs::is_directory(path, error)) {
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      ++count;
    }
  }
  return count;
}

}  // namespace

std::vector<AccessGrant> ReadAccessGrants(const Machine& machine) {
  std::vector<AccessGrant> grants;
  const auto document = ReadStateFile(GrantsFile(machine));
  if (!document || !document->is_array()) return grants;
  for (const auto& entry : document->items()) {
    if (!entry.is_object()) continue;
    AccessGrant grant;
    auto text = [&](const char* name) {
      const json::Value* value = entry.FindLastExact(name);
      return value && value->is_string() ? value->as_string() : std::string();
    };
    grant.path = text("path");
    grant.identity = text("identity");
    grant.rights = text("rights");
    const json::Value* tree = entry.FindLastExact("wholeTree");
    grant.whole_tree = tree && tree->is_bool() && tree->as_bool();
    grants.push_back(std::move(grant));
  }
  return grants;
}

int RunIcacls(ToolContext& context) {
  const auto& arguments = context.arguments;
  if (arguments.empty()) {
    context.output.ErrLine("Usage: icacls <path> [/grant <identity>:<rights>] [/T] [/C] [/Q]");
    return 87;
  }
  const fs::path path = context.machine.ToNativePath(arguments[0]);
  std::vector<std::string> grants_given;
  bool whole_tree = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if ((option == "/grant" || option == "/grant:r") && i + 1 < arguments.size()) {
      grants_given.push_back(arguments[++i]);
    } else if (option == "/T" || option == "/t") {
      whole_tree = true;
    } else if (option == "/C" || option == "/c" || option == "/Q" || option == "/q") {
      // go on after errors / no success lines: accepted
    } else {
      context.output.ErrLine("Invalid parameter \"" + option + "\"");
      return 87;
    }
  }
  std::error_code error;
  if (!fs::exists(path, error)) {
    context.output.ErrLine(arguments[0] + ": The system cannot find the file specified.");
    context.output.OutLine("Successfully processed 0 files; Failed processing 1 files");
    return kErrorFileNotFound;
  }
  StateLock lock(context.machine);
  std::vector<AccessGrant> grants = ReadAccessGrants(context.machine);
  if (grants_given.empty()) {
    for (const auto& grant : grants) {
      if (grant.path == path.string()) {
        context.output.OutLine(arguments[0] + " " + grant.identity + ":" + grant.rights);
      }
    }
    context.output.OutLine();
    context.output.OutLine("Successfully processed 1 files; Failed processing 0 files");
    return 0;
  }
  for (const auto& text : grants_given) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      context.output.ErrLine("Invalid parameter \"" + text + "\"");
      return 87;
    }
    AccessGrant grant{path.string(), text.substr(0, colon), text.substr(colon + 1), whole_tree};
    if (grant.identity.rfind(kPoolIdentityPrefix, 0) == 0 &&
        !IisPoolExists(context.machine, grant.identity.substr(kPoolIdentityPrefix.size()))) {
      context.output.ErrLine(grant.identity +
                             ": No mapping between account names and security IDs was done.");
      context.output.OutLine("Successfully processed 0 files; Failed processing 1 files");
      return kErrorNoneMapped;
    }
    std::erase_if(grants, [&](const AccessGrant& g) {
      return g.path == grant.path && common::text::EqualsIgnoreCase(g.identity, grant.identity);
    });
    grants.push_back(std::move(grant));
  }
  WriteGrants(context.machine, grants);
  const std::size_t processed = CountFiles(path, whole_tree);
  context.output.OutLine("processed file: " + arguments[0]);
  context.output.OutLine("Successfully processed " + std::to_string(processed) +
                         " files; Failed processing 0 files");
  return 0;
}

}  // namespace morvantel::platform::winsim
