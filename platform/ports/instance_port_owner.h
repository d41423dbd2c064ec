#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ports/installed_service_port_inventory.h"

namespace morvantel::platform {

// One instance as the installed-port inventory knows it: the install root it lives in,
// the file name of its install manifest and the names of its services. Two instances of
// one install root differ by the last two.
struct InstancePortOwner {
  std::string InstallRoot;       // a native path of this machine
  std::string ManifestFileName;  // "instance-Alpha.json"
  std::vector<std::string> ServiceNames;

  // The instance of this install root whose manifest lies at manifest_path, with the
  // scoped service names of instance_name.
  static InstancePortOwner For(std::string_view install_root, std::string_view manifest_path,
                               std::string_view instance_name);

  // Whether the record (a manifest file name or a service name, as the inventory gives
  // them) is this instance's; letter case is ignored, as Windows compares both.
  bool Owns(std::string_view record) const;
  // Whether the port is recorded for this instance and for no other: the reservation lies
  // in this instance's install root (the same folder, compared exactly) and every record
  // of it is this instance's. A port only the shared host files name is nobody's in
  // particular, so it is not this instance's either.
  bool HoldsAlone(const InstalledPortReservation& reservation) const;
};

}  // namespace morvantel::platform
