#include "platform/ports/instance_port_owner.h"

#include <algorithm>
#include <filesystem>

#include "common/text/ascii_text.h"
#include "platform/ports/port_util.h"
#include "platform/service_names/service_name_helper.h"

namespace morvantel::platform {

InstancePortOwner InstancePortOwner::For(std::string_view install_root,
                                         std::string_view manifest_path,
                                         std::string_view instance_name) {
  return InstancePortOwner{std::string(install_root),
                           std::filesystem::path(manifest_path).filename().string(),
                           ServiceNameHelper::ResolveServiceNames(instance_name)};
}

bool InstancePortOwner::Owns(std::string_view record) const {
  if (common::text::EqualsIgnoreCase(record, ManifestFileName)) return true;
  return std::any_of(ServiceNames.begin(), ServiceNames.end(), [&](const std::string& name) {
    return common::text::EqualsIgnoreCase(record, name);
  });
}

bool InstancePortOwner::HoldsAlone(const InstalledPortReservation& reservation) const {
  const std::filesystem::path root = PortUtil::NormalizePath(InstallRoot);
  if (root.empty() || PortUtil::NormalizePath(reservation.InstallRoot) != root) return false;
  if (reservation.RecordedFor.empty()) return false;
  return std::all_of(reservation.RecordedFor.begin(), reservation.RecordedFor.end(),
                     [this](const std::string& record) { return Owns(record); });
}

}  // namespace morvantel::platform
