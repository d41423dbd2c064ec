#pragma once

#include <memory>

#include "common/fs/file_system.h"
#include "platform/machine/environment.h"

namespace morvantel::platform {

// The file system for this process: the simulated machine's when the environment names one,
// the plain one otherwise (a run that needs a machine reports the missing one itself); in
// the Windows build always the plain one, on the Win32 file API, where Windows keeps its
// own rules. The program installs it with common::fs::InstallFiles at start-up.
std::unique_ptr<common::fs::FileSystem> FileSystemForProcess(const EnvironmentLookup& environment);

}  // namespace morvantel::platform
