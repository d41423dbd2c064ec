#include "platform/ports/instance_port_owner.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/path_safety.h"
#include "common/text/unicode_text.h"
#include "platform/ports/port_util.h"

namespace morvantel::platform {

InstancePortOwner InstancePortOwner::For(const common::instance_layout::InstanceLayout& layout) {
  return InstancePortOwner{layout.InstallDir().string(), layout.ManifestPath().filename().string(),
                           layout.ServiceNames()};
}

// Service names and the manifest's file name meet as Windows compares them, letter case
// ignored over the whole of Unicode.
bool InstancePortOwner::Owns(std::string_view record) const {
  if (common::text::EqualsIgnoreCaseInvariant(record, ManifestFileName)) return true;
  return std::any_of(ServiceNames.begin(), ServiceNames.end(), [&](const std::string& name) {
    return common::text::EqualsIgnoreCaseInvariant(record, name);
  });
}

bool InstancePortOwner::HoldsAlone(const InstalledPortReservation& reservation) const {
  const std::filesystem::path root = PortUtil::NormalizePath(InstallRoot);
  if (root.empty() ||
      !common::fs::SameFolder(PortUtil::NormalizePath(reservation.InstallRoot), root)) {
    return false;
  }
  if (reservation.RecordedFor.empty()) return false;
  return std::all_of(reservation.RecordedFor.begin(), reservation.RecordedFor.end(),
                     [this](const std::string& record) { return Owns(record); });
}

}  // namespace morvantel::platform
