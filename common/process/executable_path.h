#pragma once

#include <filesystem>

namespace morvantel::common::process {

// The running program's own file, links resolved (/proc/self/exe; on Windows the module's
// file name), so a copy of the program finds its files beside the copy and a link to it
// finds them beside the target. Throws std::filesystem::filesystem_error when the system
// does not tell.
std::filesystem::path ExecutablePath();

// The folder that holds ExecutablePath(): where the setup log's "logs" folder and the
// configuration file beside the executable live.
std::filesystem::path ExecutableDirectory();

}  // namespace morvantel::common::process
