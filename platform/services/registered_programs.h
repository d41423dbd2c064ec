#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace morvantel::platform {

// One Windows service the service manager has, whatever its name, with the program it starts.
struct RegisteredProgram {
  // As the service manager spells it.
  std::string Name;
  // The program as its image path names it (Windows form); empty when that names none.
  std::string Executable;
  // Where the program lies on this machine, as the service manager reads its image path (links
  // followed); nothing when it cannot be placed.
  std::optional<std::filesystem::path> Native;
  // Whether the service manager reports it running.
  bool Running = false;

  friend bool operator==(const RegisteredProgram&, const RegisteredProgram&) = default;
};

// Every service of the machine's service manager with its program, in the manager's order:
// what tells which folders the machine's services run from, whoever installed them. Nothing
// when the registrations cannot be read; then `failure`, when given, says why. Never throws.
std::optional<std::vector<RegisteredProgram>> ListRegisteredPrograms(
    const Machine& machine, std::string* failure = nullptr);

}  // namespace morvantel::platform
