#pragma once

#include <filesystem>
#include <string>

#include <pugixml.hpp>

namespace morvantel::platform {

class Machine;

// The IIS configuration of the machine, where IIS keeps it:
// C:\Windows\System32\inetsrv\config\applicationHost.config.
std::filesystem::path IisConfigurationPath(const Machine& machine);

// A server with IIS and nothing published: <configuration><system.applicationHost> with
// empty <applicationPools> and <sites>.
std::string EmptyIisConfiguration();

// Replaces the configuration file with the document, written whole as IIS keeps it (four
// blanks per level, UTF-8) through a temporary file and a rename, so a reader never sees
// half a configuration.
void WriteIisConfiguration(const Machine& machine, const pugi::xml_document& document);

}  // namespace morvantel::platform
