#pragma once

// The IIS administration interface of this module's own files: the configuration read and
// changed as one change set. Only the module's .cpp files include it (it carries pugixml).

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "platform/iis/iis_site_configurator.h"

namespace morvantel::platform {

class Machine;

// IIS compares the names of pools and sites, and binding protocols, ignoring case: the
// first child of that element whose key attribute is the value.
pugi::xml_node ChildWhere(pugi::xml_node parent, const char* element, const char* key,
                          std::string_view value);

// The first child of that element; a new one appended when there is none.
pugi::xml_node ChildOrAdd(pugi::xml_node parent, const char* element);

// One change set of the IIS administration interface over the machine's
// applicationHost.config: opened (read and parsed) once, changed in memory, committed
// by writing the whole file through a temporary file and a rename. It holds the
// machine's state lock from open to release, so that no tool changes the configuration
// in between; nothing reaches the file unless CommitChanges runs.
class ServerManager {
 public:
  // Throws IisConfigurationError when the configuration cannot be opened (no elevation;
  // IisNotInstalledError without IIS) or read (not well-formed, not an IIS configuration).
  explicit ServerManager(const Machine& machine);

  // A section that the file leaves out is an empty one, as IIS reads it.
  pugi::xml_node ApplicationPools() { return ChildOrAdd(host_, "applicationPools"); }
  pugi::xml_node Sites() { return ChildOrAdd(host_, "sites"); }

  void CommitChanges();

 private:
  const Machine& machine_;
  std::filesystem::path path_;
  std::shared_ptr<void> lock_;  // the configuration's lock, where the build keeps one
  pugi::xml_document document_;
  pugi::xml_node host_;
};

}  // namespace morvantel::platform
