#pragma once

#include <filesystem>
#include <memory>

#include <pugixml.hpp>

namespace morvantel::platform {

class Machine;

// Where the machine's IIS keeps its configuration and how a change set reaches it, one
// implementation per build: the simulated machine's file under its state lock here; the
// file of Windows' own IIS (System32\inetsrv\config\applicationHost.config) in the Windows
// build, where the product's commit is the one writer of it.

std::filesystem::path IisConfigurationFile(const Machine& machine);

// Whether this process may administer IIS (IIS's configuration needs an elevated process).
bool MayAdministerIis(const Machine& machine);

// Held from a change set's open to its release, so that no tool changes the configuration
// in between; nothing where the build keeps no lock of its own.
std::shared_ptr<void> LockIisConfiguration(const Machine& machine);

// Replaces the configuration file with the document, written whole as IIS keeps it (four
// blanks per level, UTF-8) through a temporary file and a rename.
void CommitIisConfiguration(const Machine& machine, const pugi::xml_document& document);

}  // namespace morvantel::platform
