#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "core/framework/rollback_list.h"
#include "core/serialization/framework_version_marker.h"

namespace morvantel::core::framework {

// The two version markers in an instance's "Version" folder: "active-framework.txt" (the
// version text alone) and "framework.version" (a FrameworkVersionMarker).
class VersionMarkers final {
 public:
  static constexpr std::string_view kActiveFrameworkFileName =
      common::instance_layout::layout_names::kActiveFrameworkFileName;
  static constexpr std::string_view kMarkerFileName =
      common::instance_layout::layout_names::kVersionMarkerFileName;

  VersionMarkers() = delete;

  // The marker's "version" string member (exact name); nothing for a missing, unreadable or
  // malformed file or a "version" that is not a string.
  static std::optional<std::string> ReadCurrentVersion(const std::filesystem::path& version_dir);

  // Writes "active-framework.txt", then "framework.version" (indented, UTF-8 without a
  // byte-order mark), each whole through a temporary file. Before the first write it
  // registers an undo action that puts both files back as they were, so that an install
  // that fails later and rolls back its host directories and pool leaves the markers
  // naming what is really deployed.
  static void Write(const std::filesystem::path& version_dir,
                    const serialization::FrameworkVersionMarker& marker, RollbackList& rollback);
};

}  // namespace morvantel::core::framework
