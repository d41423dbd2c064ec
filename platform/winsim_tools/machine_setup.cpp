#include "platform/winsim_tools/machine_setup.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/json/json_value.h"
#include "platform/machine/machine.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/machine_state/state_files.h"
#include "platform/winsim_tools/dotnet_tool.h"

namespace morvantel::platform::winsim {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

std::vector<fs::path> ToolLinkPaths() {
  const fs::path system32 = fs::path("Windows") / "System32";
  return {
      system32 / "sc.exe",
      system32 / "reg.exe",
      system32 / "netstat.exe",
      system32 / "netstat",
      system32 / "icacls.exe",
      system32 / "netsh.exe",
      system32 / "powershell.exe",
      system32 / "powershell",
      system32 / "inetsrv" / "appcmd.exe",
      fs::path("Program Files") / "dotnet" / "dotnet.exe",
  };
}

namespace {

void LinkTool(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(target, link);
}

}  // namespace

void InitMachine(const fs::path& root_in, const fs::path& winsim_program,
                 const MachineInitOptions& options) {
  const fs::path root = fs::absolute(root_in).lexically_normal();
  const fs::path c = root / "C";
  const fs::path profile = c / "Users" / options.user;
  const fs::path system_profile = c / "Windows" / "System32" / "config" / "systemprofile";
  for (const fs::path& folder : {
           c / "Windows" / "Temp",
           c / "Windows" / "System32" / "inetsrv" / "config",
           c / "Program Files" / "dotnet" / "shared" / "Microsoft.NETCore.App",
           c / "Program Files" / "dotnet" / "shared" / "Microsoft.AspNetCore.App",
           c / "ProgramData",
           c / "Users" / "Public" / "Desktop",
           profile / "Desktop",
           profile / "AppData" / "Local" / "Temp",
           profile / "AppData" / "Roaming",
           system_profile / "Desktop",
           system_profile / "AppData" / "Local",
           system_profile / "AppData" / "Roaming",
           root / std::string(kMachineStateFolderName),
       }) {
    fs::create_directories(folder);
  }
  for (const char drive : options.extra_drives) {
    fs::create_directories(root / std::string(1, drive));
  }
  const fs::path program = fs::absolute(winsim_program);
  for (const auto& tool : ToolLinkPaths()) LinkTool(c / tool, program);

  const fs::path iis_config =
      c / "Windows" / "System32" / "inetsrv" / "config" / "applicationHost.config";
  if (!fs::exists(iis_config)) {
    common::fs::WriteFileAtomically(iis_config, EmptyIisConfiguration());
  }

  const fs::path settings_file = root / kMachineSettingsFileName;
  if (!fs::exists(settings_file)) {
    json::Value settings = json::Value::Object();
    settings.Set(std::string(kSettingUser), json::Value::String(options.user));
    if (options.elevated) {
      settings.Set(std::string(kSettingElevated), json::Value::Bool(*options.elevated));
    }
    json::Value runtimes = json::Value::Array();
    // The machine is opened only for its folders here; its settings do not exist yet.
    common::fs::WriteFileAtomically(settings_file, "{}");
    for (const auto& line : DefaultRuntimeLines(Machine::Open(root))) {
      runtimes.PushBack(json::Value::String(line));
    }
    settings.Set(std::string(kSettingRuntimes), std::move(runtimes));
    settings.Set(std::string(kSettingFaults), json::Value::Array());
    WriteStateFile(settings_file, settings);
  }
}

namespace {

std::string SingleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  return quoted;
}

bool IsPlainShellCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string FormatShellExports(const std::vector<EnvironmentVariable>& variables) {
  std::string text;
  for (const auto& variable : variables) {
    text += "export " + variable.name + "=" + SingleQuoted(variable.value) + "\n";
  }
  return text;
}

std::string ShellWord(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), IsPlainShellCharacter);
  return plain ? std::string(text) : SingleQuoted(text);
}

std::string LoadMachineCommand(const std::filesystem::path& winsim_program,
                               const std::filesystem::path& root) {
  return "eval \"$(" + ShellWord(winsim_program.string()) + " env " + ShellWord(root.string()) +
         ")\"";
}

}  // namespace morvantel::platform::winsim
