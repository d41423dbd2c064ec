#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "platform/ports/installed_service_port_inventory.h"

namespace morvantel::platform {

// One instance as the installed-port inventory knows it: the install root it lives in,
// the file name of its install manifest and the names of its services. Two instances of
// one install root differ by the last two.
struct InstancePortOwner {
  std::string InstallRoot;       // a native path of this machine
  std::string ManifestFileName;  // "instance-Alpha.json"
  std::vector<std::string> ServiceNames;

  // The instance the layout names: its install root, its manifest's file name and its
  // scoped service names.
  static InstancePortOwner For(const common::instance_layout::InstanceLayout& layout);

  // Whether the record (a manifest file name or a service name, as the inventory gives
  // them) is this instance's; letter case is ignored, as Windows compares both.
  bool Owns(std::string_view record) const;
  // Whether the port is recorded for this instance and for no other: the reservation lies
  // in this instance's install root (the same folder, as Windows compares folders) and
  // every record of it is this instance's. A port only the shared host files name is
  // nobody's in particular, so it is not this instance's either.
  bool HoldsAlone(const InstalledPortReservation& reservation) const;
};

}  // namespace morvantel::platform
