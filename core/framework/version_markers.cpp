#include "core/framework/version_markers.h"

#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::framework {

namespace {

// A file as it stood before an install touched it: its bytes, or nothing when absent.
struct FileBefore {
  std::filesystem::path path;
  std::optional<std::string> content;

  void Restore() const {
    if (content) {
      common::fs::WriteFileAtomically(path, *content);
    } else {
      std::filesystem::remove(path);
    }
  }
};

}  // namespace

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
  std::vector<FileBefore> before = {{active, common::fs::TryReadWholeFile(active)},
                                    {versioned, common::fs::TryReadWholeFile(versioned)}};
  rollback.push_back([before = std::move(before)] {
    for (const FileBefore& file : before) file.Restore();
  });
  common::fs::WriteFileAtomically(active, marker.Version.value_or(""));
  common::fs::WriteFileAtomically(
      versioned, serialization::Serialize(marker, serialization::SetupJsonOptions::Write()));
}

}  // namespace morvantel::core::framework
