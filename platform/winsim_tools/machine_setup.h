#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/environment.h"

namespace morvantel::platform::winsim {

// The tools a machine's System32 (and beyond) holds, each a link to the winsim program,
// relative to the drive C: folder.
std::vector<std::filesystem::path> ToolLinkPaths();

struct MachineInitOptions {
  std::string user = "Administrator";
  std::vector<char> extra_drives;  // besides C:
  std::optional<bool> elevated;    // written to machine.json when given
};

// Creates (or completes) a machine in root: drive folders, the Windows, Program Files,
// ProgramData and Users trees, the tool links to winsim_program, an empty IIS
// configuration, the state folder and, when missing, machine.json with the defaults
// (user, runtimes, no faults). An existing machine.json and state are kept.
void InitMachine(const std::filesystem::path& root, const std::filesystem::path& winsim_program,
                 const MachineInitOptions& options);

// "export NAME='value'" lines that a POSIX shell evaluates.
std::string FormatShellExports(const std::vector<EnvironmentVariable>& variables);

// The text as one word of a POSIX shell: as it is when it holds nothing the shell reads
// specially, else in single quotes.
std::string ShellWord(std::string_view text);

// The command that loads a machine into the current shell, naming the winsim program by
// its path: it is rarely on PATH, and a bare "winsim" that is not found leaves the shell
// without the machine and its programs running against this host.
std::string LoadMachineCommand(const std::filesystem::path& winsim_program,
                               const std::filesystem::path& root);

}  // namespace morvantel::platform::winsim
