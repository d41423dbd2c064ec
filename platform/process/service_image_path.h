#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"

namespace morvantel::platform {

// The program a service's image path starts, read as the service manager reads it: every
// rule that places a service's program (whose it is, which host folder it runs from, which
// ports its installation holds, what sc.exe start launches) reads it here, so that none
// of them takes a service for another program that Windows would start from the folder.
struct ServiceProgram {
  // The program as Windows names it ("C:\A\Services\Update Service\host.exe"): variables
  // expanded, "\\?\" removed, ".exe" appended where Windows appends it to find the file.
  // Empty for a blank image path.
  std::string program;
  // That program on this machine: a normalised absolute native path, also when the file
  // is not there (an installation whose files are gone still owns its services). Nothing
  // for a program named without its folder or one this machine cannot place.
  std::optional<std::filesystem::path> file;
  // Whether the program names an existing file, so that the service manager can start it.
  bool found = false;
  // The text after the program: the program's own arguments, unsplit.
  std::string arguments;

  friend bool operator==(const ServiceProgram&, const ServiceProgram&) = default;
};

// Reads an image path (its command line as the registry keeps it) as the service manager
// starts it:
// - each %NAME% is replaced by the machine's variable of that name (names ignore case, the
//   values are SystemVariablesInWindowsForm); an unknown name stays as written;
// - a program in double quotes is the text between them;
// - an unquoted program that holds blanks is looked for as Windows looks for it: the text up
//   to each blank or tab in turn, from the left, then the whole text; the first that names
//   an existing file is the program, and the rest are its arguments. When none does, the
//   program is the first of them named with ".exe" as written, or else the first;
// - a prefix "\\?\" before the drive is removed;
// - a name without an extension names the file with ".exe" appended; on this machine, whose
//   programs may carry no extension, the name as written is taken when only it exists.
// Files are looked up through common::fs::Files(), each folder in any letter case as
// Windows finds it. Never throws.
ServiceProgram ReadServiceImagePath(const Machine& machine, std::string_view image_path);

// The image path with each %NAME% of a variable of the machine replaced by its value, as
// the service manager expands it; unknown names and a lone "%" stay as written.
std::string ExpandMachineVariables(const Machine& machine, std::string_view text);

}  // namespace morvantel::platform
