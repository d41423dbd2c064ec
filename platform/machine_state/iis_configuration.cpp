#include "platform/machine_state/iis_configuration.h"

#include <sstream>

#include "common/fs/atomic_file.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

std::filesystem::path IisConfigurationPath(const Machine& machine) {
  return machine.System32Folder() / "inetsrv" / "config" / "applicationHost.config";
}

std::string EmptyIisConfiguration() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<configuration>\r\n"
         "    <system.applicationHost>\r\n"
         "        <applicationPools>\r\n"
         "        </applicationPools>\r\n"
         "        <sites>\r\n"
         "        </sites>\r\n"
         "    </system.applicationHost>\r\n"
         "</configuration>\r\n";
}

void WriteIisConfiguration(const Machine& machine, const pugi::xml_document& document) {
  std::ostringstream text;
  document.save(text, "    ", pugi::format_indent, pugi::encoding_utf8);
  common::fs::WriteFileAtomically(IisConfigurationPath(machine), text.str());
}

}  // namespace morvantel::platform
