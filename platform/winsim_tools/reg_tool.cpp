#include "platform/winsim_tools/reg_tool.h"

#include <charconv>

#include "common/text/ascii_text.h"
#include "platform/machine_state/registry_store.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform::winsim {

namespace json = morvantel::common::json;

namespace {

constexpr int kRegFailure = 1;

struct RegCommand {
  std::string verb;
  std::string key;
  std::optional<std::string> value_name;  // /v name, or "" for /ve
  bool all_values = false;                // /va
  std::string type = "REG_SZ";
  std::optional<std::string> data;
  std::optional<char> separator;
  bool force = false;
  bool recursive = false;  // /s of query
};

int Error(ToolContext& context, std::string_view message) {
  context.output.ErrLine("ERROR: " + std::string(message));
  return kRegFailure;
}

std::optional<RegCommand> Parse(const std::vector<std::string>& arguments, std::string& problem) {
  if (arguments.size() < 2) {
    problem = "Invalid syntax. Type \"REG <ADD|QUERY|DELETE> <key> ...\".";
    return std::nullopt;
  }
  RegCommand command;
  command.verb = common::text::ToLowerAscii(arguments[0]);
  command.key = arguments[1];
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string option = common::text::ToLowerAscii(arguments[i]);
    const bool has_value = i + 1 < arguments.size();
    auto take = [&]() -> std::optional<std::string> {
      if (!has_value) {
        problem = "Invalid syntax. " + arguments[i] + " needs a value.";
        return std::nullopt;
      }
      return arguments[++i];
    };
    if (option == "/v" || option == "-v") {
      command.value_name = take();
      if (!command.value_name) return std::nullopt;
    } else if (option == "/ve" || option == "-ve") {
      command.value_name = "";
    } else if (option == "/va" || option == "-va") {
      command.all_values = true;
    } else if (option == "/t" || option == "-t") {
      auto type = take();
      if (!type) return std::nullopt;
      command.type = *type;
    } else if (option == "/d" || option == "-d") {
      command.data = take();
      if (!command.data) return std::nullopt;
    } else if (option == "/s" || option == "-s") {
      if (command.verb == "query") {
        command.recursive = true;
        continue;
      }
      auto separator = take();
      if (!separator) return std::nullopt;
      if (separator->size() != 1) {
        problem = "Invalid syntax. /s takes one separator character.";
        return std::nullopt;
      }
      command.separator = (*separator)[0];
    } else if (option == "/f" || option == "-f") {
      command.force = true;
    } else if (option == "/reg:32" || option == "/reg:64") {
      // One view of the registry on this machine.
    } else {
      problem = "Invalid syntax. Unknown option " + arguments[i] + ".";
      return std::nullopt;
    }
  }
  return command;
}

bool NeedsElevation(const RegistryKeyPath& key) {
  return key.hive != "HKCU";
}

std::string DisplayData(const RegistryValue& value) {
  switch (value.type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
      return value.text;
    case RegistryType::MultiString: {
      std::string joined;
      for (std::size_t i = 0; i < value.strings.size(); ++i) {
        if (i > 0) joined += "\\0";
        joined += value.strings[i];
      }
      return joined;
    }
    case RegistryType::DWord:
    case RegistryType::QWord: {
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.number, 16).ptr;
      return "0x" + std::string(buffer, end);
    }
  }
  return {};
}

void WriteValueLine(ToolContext& context, const RegistryValue& value) {
  const std::string name = value.name.empty() ? "(Default)" : value.name;
  context.output.OutLine("    " + name + "    " + std::string(RegistryTypeName(value.type)) +
                         "    " + DisplayData(value));
}

std::optional<RegistryValue> BuildValue(const RegCommand& command, std::string& problem) {
  const auto type = ParseRegistryTypeName(command.type);
  if (!type) {
    problem = "Invalid type " + command.type + ".";
    return std::nullopt;
  }
  RegistryValue value;
  value.name = command.value_name.value_or("");
  value.type = *type;
  const std::string data = command.data.value_or("");
  switch (*type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
      value.text = data;
      break;
    case RegistryType::MultiString:
      value.strings = SplitMultiStringData(data, command.separator);
      break;
    case RegistryType::DWord:
    case RegistryType::QWord: {
      std::string_view digits = data.empty() ? std::string_view("0") : std::string_view(data);
      int base = 10;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
      }
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value.number, base);
      const bool fits = *type == RegistryType::QWord || value.number <= 0xFFFFFFFFull;
      if (error != std::errc() || end != digits.data() + digits.size() || !fits) {
        problem = "Invalid number " + data + " for " + command.type + ".";
        return std::nullopt;
      }
      break;
    }
  }
  return value;
}

int Add(ToolContext& context, const RegCommand& command, const RegistryKeyPath& key) {
  if (NeedsElevation(key) && !context.elevated) return Error(context, "Access is denied.");
  RegistryStore registry = RegistryStore::ForMachine(context.machine);
  StateLock lock(context.machine);
  if (!command.value_name) {
    registry.CreateKey(key);
    context.output.OutLine("The operation completed successfully.");
    return 0;
  }
  std::string problem;
  auto value = BuildValue(command, problem);
  if (!value) return Error(context, problem);
  if (!command.force && registry.Value(key, value->name)) {
    // Without /f the tool would ask; nobody answers a tool started with no console.
    context.output.OutLine("Value " + value->name + " exists, overwrite(Yes/No)? No");
    context.output.OutLine("The operation was cancelled by the user.");
    return kRegFailure;
  }
  registry.SetValue(key, std::move(*value));
  context.output.OutLine("The operation completed successfully.");
  return 0;
}

void QueryKey(ToolContext& context, RegistryStore& registry, const RegistryKeyPath& key,
              bool recursive) {
  context.output.OutLine(registry.Spelled(key).FullName());
  for (const auto& value : registry.Values(key)) WriteValueLine(context, value);
  context.output.OutLine();
  for (const auto& name : registry.SubkeyNames(key)) {
    if (recursive) {
      QueryKey(context, registry, key.Child(name), true);
    } else {
      context.output.OutLine(registry.Spelled(key.Child(name)).FullName());
    }
  }
}

int RegQuery(ToolContext& context, const RegCommand& command, const RegistryKeyPath& key) {
  RegistryStore registry = RegistryStore::ForMachine(context.machine);
  StateLock lock(context.machine);
  constexpr std::string_view kNotFound =
      "The system was unable to find the specified registry key or value.";
  if (!registry.KeyExists(key)) return Error(context, kNotFound);
  context.output.OutLine();
  if (command.value_name) {
    const auto value = registry.Value(key, *command.value_name);
    if (!value) {
      context.output.out.clear();
      return Error(context, kNotFound);
    }
    context.output.OutLine(registry.Spelled(key).FullName());
    WriteValueLine(context, *value);
    context.output.OutLine();
    return 0;
  }
  QueryKey(context, registry, key, command.recursive);
  return 0;
}

int RegDelete(ToolContext& context, const RegCommand& command, const RegistryKeyPath& key) {
  if (NeedsElevation(key) && !context.elevated) return Error(context, "Access is denied.");
  if (!command.force) {
    context.output.OutLine("Permanently delete the registry " +
                           std::string(command.value_name ? "value" : "key") + " (Yes/No)? No");
    context.output.OutLine("The operation was cancelled by the user.");
    return kRegFailure;
  }
  RegistryStore registry = RegistryStore::ForMachine(context.machine);
  StateLock lock(context.machine);
  constexpr std::string_view kNotFound =
      "The system was unable to find the specified registry key or value.";
  bool done = false;
  if (command.value_name) {
    done = registry.DeleteValue(key, *command.value_name);
  } else if (command.all_values) {
    done = registry.KeyExists(key);
    for (const auto& value : registry.Values(key)) registry.DeleteValue(key, value.name);
  } else {
    done = registry.DeleteKey(key);
  }
  if (!done) return Error(context, kNotFound);
  context.output.OutLine("The operation completed successfully.");
  return 0;
}

}  // namespace

std::vector<std::string> SplitMultiStringData(std::string_view data,
                                              std::optional<char> separator) {
  std::vector<std::string> strings;
  std::string current;
  auto finish = [&]() {
    if (!current.empty()) strings.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < data.size();) {
    if (separator) {
      if (data[i] == *separator) {
        finish();
      } else {
        current.push_back(data[i]);
      }
      ++i;
      continue;
    }
    if (data[i] == '\\' && i + 2 < data.size() && data[i + 1] == '\\' && data[i + 2] == '0') {
      current += "\\0";
      i += 3;
    } else if (data[i] == '\\' && i + 1 < data.size() && data[i + 1] == '0') {
      finish();
      i += 2;
    } else {
      current.push_back(data[i]);
      ++i;
    }
  }
  finish();
  return strings;
}

int RunReg(ToolContext& context) {
  std::string problem;
  const auto command = Parse(context.arguments, problem);
  if (!command) return Error(context, problem);
  const auto key = ParseRegistryKeyPath(command->key);
  if (!key) return Error(context, "Invalid key name.");
  if (command->verb == "add") return Add(context, *command, *key);
  if (command->verb == "query") return RegQuery(context, *command, *key);
  if (command->verb == "delete") return RegDelete(context, *command, *key);
  return Error(context, "Invalid syntax. Type \"REG <ADD|QUERY|DELETE> <key> ...\".");
}

}  // namespace morvantel::platform::winsim
