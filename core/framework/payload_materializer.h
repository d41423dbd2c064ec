#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/progress_sink.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

// The counts of a materialization.
struct MaterializationResult {
  std::int64_t Bytes = 0;       // uncompressed bytes written
  std::int32_t Packages = 0;    // rows processed
  std::int32_t Files = 0;       // files written
  std::int32_t Collisions = 0;  // files written over one this run had written
  bool NothingToMaterialize = false;
};

// Turns a recipe package into its category's host binaries: every package a row of the
// manifest's "payloadLayout" names is unpacked (its "lib/<tfm>/" and "tools/<tfm>/" content)
// into the row's target folder below the category's "Binaries" root. Names from inside the
// package (row ids, versions and targets, entry names) never lead outside the binaries root
// or the package folder, and no package is unpacked two of whose entries name one file or
// folder as Windows compares names, or one of whose names Windows reads otherwise. Every
// refusal is core::errors::InstallationAbortedException code 6 with the refusal's text as its
// message.
class FrameworkPayloadMaterializer final {
 public:
  FrameworkPayloadMaterializer() = delete;

  // The manifest's "payloadLayout", or nothing when it has none (or is JSON null, or the
  // file is missing or unreadable, with a warning for the latter). A table of the wrong
  // shape is refused.
  static std::optional<serialization::FrameworkManifestPayloadLayout> ReadPayloadLayout(
      const std::filesystem::path& manifest_path, logging::ProgressSink* log);

  // The same of the manifest's text; `shown_path` names it in warnings and refusals.
  static std::optional<serialization::FrameworkManifestPayloadLayout> ParsePayloadLayout(
      const std::string& manifest, const std::string& shown_path, logging::ProgressSink* log);

  // The folder a row's target names below the binaries root, "/"-separated, without the
  // blanks and separators around it: "" for the root itself (a blank target). Whether it
  // stays below the root is judged when the row is materialised.
  static std::string RowFolder(std::string_view target);

  // Unpacks the rows' packages from the source folder into the binaries folder. A blank
  // binaries folder is common::errors::ArgumentError ("binariesDir is required."); files
  // already written stay when a row is refused. A triggered stop token ends it before the
  // next entry it would write (common::errors::StopRequestedError), what it wrote left.
  static MaterializationResult Materialize(
      const std::filesystem::path& package_source_dir, const std::filesystem::path& binaries_dir,
      const std::optional<serialization::FrameworkManifestPayloadLayout>& layout,
      logging::ProgressSink* log, const std::stop_token& stop = {});

  // Whether the layout is there and routes at least one package.
  static bool RoutesPackages(
      const std::optional<serialization::FrameworkManifestPayloadLayout>& layout) {
    return layout && layout->Entries && !layout->Entries->empty();
  }

  // The path of an entry ("/"-separated) below its "lib/<tfm>/" or "tools/<tfm>/" folder;
  // nothing for other entries, an empty rest, or a rest with a ".." part.
  static std::optional<std::string> StripFrameworkPrefix(std::string_view entry_name);
  // "<id>.<version>.nupkg" in the folder, else the first ".nupkg" whose name equals it
  // ignoring case.
  static std::optional<std::filesystem::path> ResolvePackageFile(
      const std::filesystem::path& source_dir, const std::string& file_name);
};

}  // namespace morvantel::core::framework
