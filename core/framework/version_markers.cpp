/*
 * Keeps an instance's installed version in two files, one plain text and one JSON. Reading uses
 * the JSON file alone, while writing replaces both and ties them to the caller's rollback list.
 */
#include "core/framework/version_markers.h"

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "core/framework/framework_install_run.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::framework {

std::optional<std::string> VersionMarkers::ReadCurrentVersion(
    const std::filesystem::path& version_dir) {
  const std::optional<std::string> text =
      common::fs::TryReadWholeFile(version_dir / kMarkerFileName);
  if (!text) return std::nullopt;
  return serialization::ReadMarkerVersionText(*text);
}

void VersionMarkers::Write(const std::filesystem::path& version_dir,
                           const serialization::FrameworkVersionMarker& marker,
                           RollbackList& rollback) {
  const auto active = version_dir / kActiveFrameworkFileName;
  const auto versioned = version_dir / kMarkerFileName;
  // Both restores are registered before either write; registered later, they could no longer
  // capture the earlier contents.
  install_run::RegisterFileRestore(versioned, rollback);
  install_run::RegisterFileRestore(active, rollback);
  // A marker without a version leaves this file empty rather than keeping the old text.
  common::fs::WriteFileAtomically(active, marker.Version.value_or(""));
  common::fs::WriteFileAtomically(
      versioned, serialization::Serialize(marker, serialization::SetupJsonOptions::Write()));
}

}  // namespace morvantel::core::framework
