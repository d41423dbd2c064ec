#include "platform/machine/machine.h"

#include <system_error>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::optional<WindowsDrivePath> ParseWindowsDrivePath(std::string_view text) {
  if (text.size() < 2 || !common::text::IsAsciiLetter(text[0]) || text[1] != ':') {
    return std::nullopt;
  }
  if (text.size() > 2 && !IsSeparator(text[2])) {
    // "C:name" is relative to drive C's current folder on Windows; this machine keeps
    // no per-drive current folder, so it reads as the drive's root.
  }
  WindowsDrivePath result;
  result.drive = common::text::ToUpperAscii(text[0]);
  std::size_t i = 2;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > i) {
      std::string component(text.substr(i, end - i));
      if (component == "..") {
        if (!result.components.empty()) result.components.pop_back();
      } else if (component != ".") {
        result.components.push_back(std::move(component));
      }
    }
    i = end;
  }
  return result;
}

json::Value ReadMachineSettingsFile(const fs::path& file) {
  const std::optional<std::string> content = common::fs::TryReadWholeFile(file);
  if (!content) {
    throw MachineSettingsError("Cannot read the machine settings " + file.string() + ".");
  }
  const std::string& text = *content;
  json::ReadOptions options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  json::Value settings;
  try {
    settings = json::Parse(common::text::StripUtf8Bom(text), options);
  } catch (const json::ParseError& error) {
    throw MachineSettingsError("The machine settings " + file.string() +
                               " are not valid JSON: " + error.what());
  }
  if (!settings.is_object()) {
    throw MachineSettingsError("The machine settings " + file.string() +
                               " must hold a JSON object.");
  }
  return settings;
}

Machine::Machine(fs::path root, json::Value settings)
    : root_(std::move(root)), settings_(std::move(settings)) {}

fs::path Machine::SettingsPath() const {
  return root_ / kMachineSettingsFileName;
}
fs::path Machine::StateFolder() const {
  return root_ / kMachineStateFolderName;
}

std::optional<bool> Machine::ElevatedSetting() const {
  const json::Value* elevated = settings_.FindLastExact(kSettingElevated);
  if (elevated != nullptr && elevated->is_bool()) return elevated->as_bool();
  return std::nullopt;
}

std::string MachineSetupHint() {
  return "Create a simulated Windows machine with 'winsim init DIR' and load it into the "
         "shell with 'eval \"$(winsim env DIR)\"' (which sets " +
         std::string(kMachineRootVariable) + ").";
}

bool IsElevated(const Machine* machine, unsigned effective_uid) {
  if (machine != nullptr) {
    if (auto setting = machine->ElevatedSetting()) return *setting;
  }
  return effective_uid == 0;
}

}  // namespace morvantel::platform
