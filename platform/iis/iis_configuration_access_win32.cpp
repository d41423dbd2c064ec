/*
 * Works on the configuration file of Windows' own IIS, with elevation as the right to do so and no
 * lock.
 */
#include <sstream>

#include "common/fs/atomic_file.h"
#include "platform/iis/iis_configuration_access.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

std::filesystem::path IisConfigurationFile(const Machine& machine) {
  return machine.System32Folder() / "inetsrv" / "config" / "applicationHost.config";
}

bool MayAdministerIis(const Machine&) {
  return IsProcessElevated(ProcessEnvironmentLookup());
}

std::shared_ptr<void> LockIisConfiguration(const Machine&) {
  return nullptr;
}

void CommitIisConfiguration(const Machine& machine, const pugi::xml_document& document) {
  // Serialised fully in memory first, so the file is only touched once the text is complete.
  std::ostringstream text;
  document.save(text, "    ", pugi::format_indent, pugi::encoding_utf8);
  common::fs::WriteFileAtomically(IisConfigurationFile(machine), text.str());
}

}  // namespace morvantel::platform
