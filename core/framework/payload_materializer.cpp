#include "core/framework/payload_materializer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/archive/contained_path.h"
#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_manifest_validator.h"
#include "core/framework/host_files.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

namespace json = common::json;
using common::fs::Files;
using Reader = core::framework::FrameworkManifestValidator;
using serialization::FrameworkManifestPayloadEntry;
using serialization::FrameworkManifestPayloadLayout;

constexpr int kListedCollisions = 5;

using logging::ReportTo;

// A routing table or a package that cannot be materialized. The public operations carry it
// as the inner failure of the install's abort.
class FrameworkPayloadException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one public operation, its refusals turned into the install's abort with code 6.
template <class Operation>
auto AbortingOnRefusal(Operation operation) {
  try {
    return operation();
  } catch (const FrameworkPayloadException& error) {
    throw errors::InstallationAbortedException(errors::setup_error_codes::kInstallFailed,
                                               error.what(), std::current_exception());
  }
}

// The target as log lines show it: "<binaries root>" for an empty one.
std::string DescribeTarget(std::string_view target) {
  return target.empty() ? "<binaries root>" : std::string(target);
}

std::optional<FrameworkManifestPayloadLayout> ParseLayoutOrRefuse(const std::string& manifest,
                                                                  const std::string& path,
                                                                  logging::ProgressSink* log) {
  json::Value root;
  try {
    root = json::Parse(manifest);
  } catch (const std::exception& error) {
    ReportTo(log, "[warn] Could not read payloadLayout from '" + path + "': " + error.what());
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  const json::Value* table = Reader::TryGetMember(root, "payloadLayout");
  if (table == nullptr || table->is_null()) return std::nullopt;
  if (!table->is_object()) {
    throw FrameworkPayloadException(
        "Framework manifest at '" + path + "' has a payloadLayout that is a JSON " +
        std::string(Reader::JsonKindName(*table)) +
        ", not an object. The routing table decides where every host binary lands, so a shape "
        "that cannot be read is refused rather than treated as absent.");
  }
  FrameworkManifestPayloadLayout layout;
  layout.SchemaVersion = Reader::ReadInt32(*table, "schemaVersion");
  std::vector<FrameworkManifestPayloadEntry> rows;
  if (const json::Value* entries = Reader::TryGetMember(*table, "entries")) {
    if (!entries->is_array()) {
      throw FrameworkPayloadException(
          "Framework manifest at '" + path + "' has payloadLayout.entries as a JSON " +
          std::string(Reader::JsonKindName(*entries)) + ", not an array.");
    }
    for (const auto& item : entries->items()) {
      if (!item.is_object()) {
        throw FrameworkPayloadException("Framework manifest at '" + path +
                                        "' has a non-object entry in payloadLayout.entries.");
      }
      FrameworkManifestPayloadEntry row;
      row.Id = Reader::ReadString(item, "id");
      row.Version = Reader::ReadString(item, "version");
      row.Target = Reader::ReadString(item, "target");
      rows.push_back(std::move(row));
    }
  }
  layout.Entries = std::move(rows);
  if (layout.SchemaVersion != 0 && layout.SchemaVersion != 1) {
    ReportTo(log, "[warn] payloadLayout.schemaVersion is " + std::to_string(layout.SchemaVersion) +
                      "; this build implements 1. Reading it with the version-1 rule — a newer "
                      "producer may route packages this build cannot place.");
  }
  return layout;
}

std::optional<FrameworkManifestPayloadLayout> ReadLayoutOrRefuse(
    const std::filesystem::path& manifest_path, logging::ProgressSink* log) {
  if (text::IsBlank(common::fs::PathUtf8(manifest_path)) ||
      !host_files::ReachesEntry(manifest_path)) {
    return std::nullopt;
  }
  const std::string path = manifest_path.string();
  std::string manifest;
  try {
    manifest = common::fs::ReadWholeFile(manifest_path);
  } catch (const std::exception& error) {
    ReportTo(log, "[warn] Could not read payloadLayout from '" + path + "': " + error.what());
    return std::nullopt;
  }
  return ParseLayoutOrRefuse(manifest, path, log);
}

// The row's folder below the root (the root for a blank target).
std::filesystem::path ResolveTargetDir(const std::filesystem::path& root, std::string_view target,
                                       std::string_view id) {
  const std::string cleaned = FrameworkPayloadMaterializer::RowFolder(target);
  if (cleaned.empty()) return root;
  if (common::archive::IsRootedName(cleaned)) {
    throw FrameworkPayloadException("Payload layout target for package '" + std::string(id) +
                                    "' is an absolute path ('" + std::string(target) +
                                    "'). Targets are relative to the category's Binaries/ root.");
  }
  const auto folder = common::archive::Combine(root, cleaned);
  if (!folder || !common::fs::IsInsideOrSame(root, *folder)) {
    throw FrameworkPayloadException(
        "Payload layout target for package '" + std::string(id) + "' ('" + std::string(target) +
        "') resolves outside the category binaries root '" + root.string() + "'.");
  }
  return *folder;
}

// Says why there is nothing to materialize (no table, or a table without rows) and gives
// true then; false when the table routes packages.
bool ReportNothingToMaterialize(const std::optional<FrameworkManifestPayloadLayout>& layout,
                                logging::ProgressSink* log) {
  if (!layout) {
    ReportTo(log,
             "Payload layout: manifest declares no payloadLayout member — treating this as a "
             "pre-recipe package whose binaries travel inside the archive. Nothing materialized.");
    return true;
  }
  if (!FrameworkPayloadMaterializer::RoutesPackages(layout)) {
    ReportTo(log,
             "Payload layout: declared (schemaVersion " + std::to_string(layout->SchemaVersion) +
                 ") with 0 entries — this category routes no package into a host tree. Nothing "
                 "materialized.");
    return true;
  }
  return false;
}

void RequirePackageSourceDir(const std::filesystem::path& package_source_dir,
                             std::size_t row_count) {
  if (text::IsBlank(common::fs::PathUtf8(package_source_dir)) ||
      !host_files::ReachesFolder(package_source_dir)) {
    throw FrameworkPayloadException(
        "Payload layout declares " + std::to_string(row_count) +
        " package(s) to unpack, but the package source directory does not exist: '" +
        package_source_dir.string() +
        "'. The packages named by payloadLayout must be on disk before the payload can be "
        "materialized; refusing to deploy a host directory that would contain no binaries.");
  }
}

// One row of the table with the package file it names.
struct RoutedPackage {
  std::string Id;
  std::string Version;
  std::string Target;       // as the row gives it
  std::string ShownTarget;  // as log lines and refusals show it
  std::filesystem::path File;
};

// The row's package file in the source folder; a row that names no file, a file name with a
// path in it, or a file that is not there is refused.
RoutedPackage ResolveRowPackage(const FrameworkManifestPayloadEntry& row,
                                const std::filesystem::path& package_source_dir) {
  RoutedPackage routed{
      row.Id.value_or(""), row.Version.value_or(""), row.Target.value_or(""), "", {}};
  routed.ShownTarget = DescribeTarget(routed.Target);
  const std::string& id = routed.Id;
  const std::string& version = routed.Version;
  if (text::IsBlank(id) || text::IsBlank(version)) {
    throw FrameworkPayloadException(
        "Payload layout carries an entry with no id or no version (id='" + id + "', version='" +
        version + "', target='" + routed.Target +
        "'). A row that cannot name a file cannot be resolved to one.");
  }
  const std::string file_name = id + "." + version + ".nupkg";
  // The row names a file of the source folder; a name with a path in it would look
  // elsewhere.
  if (!common::archive::IsSinglePathSegment(file_name)) {
    throw FrameworkPayloadException("Payload layout declares package '" + id + "' " + version +
                                    " for target '" + routed.ShownTarget + "', whose file name '" +
                                    file_name + "' is not a plain file name of '" +
                                    package_source_dir.string() +
                                    "'. Refusing to look for it outside that folder.");
  }
  const auto package =
      FrameworkPayloadMaterializer::ResolvePackageFile(package_source_dir, file_name);
  if (!package) {
    throw FrameworkPayloadException(
        "Payload layout declares package '" + id + "' " + version + " for target '" +
        routed.ShownTarget + "', but '" + file_name + "' is not present in '" +
        package_source_dir.string() +
        "'. The host directory would be deployed without it and the operation would report "
        "success, so it is refused here instead. Check the feed acquisition step or rebuild "
        "the payload so the package travels with the manifest that names it.");
  }
  routed.File = *package;
  return routed;
}

// What one row wrote.
struct RowWriteCounts {
  std::int32_t Files = 0;
  std::int32_t Collisions = 0;
  std::int64_t Bytes = 0;
};

// The binaries root of one call and which row wrote each file so far (paths compared
// exactly), so that a later row writing the same file counts as a collision.
struct MaterializationWriters {
  std::filesystem::path Root;
  std::map<std::filesystem::path, std::string> WriterOf;
};

// A package two of whose entries name one file on Windows ("lib/net8.0/A.dll" beside
// "lib/net8.0/a.dll"), or one of whose names Windows reads otherwise ("lib/net8.0/A.dll."
// is "A.dll" there), is refused before any of its entries is written: the later would
// replace the earlier without counting as a collision.
void RefuseRoutedEntriesWindowsCannotPlace(const common::archive::ZipArchive& archive,
                                           const std::string& id) {
  try {
    common::archive::RefuseEntriesWindowsCannotPlace(archive);
  } catch (const common::archive::ArchiveError& error) {
    throw FrameworkPayloadException("Package '" + id + "' cannot be unpacked: " + error.what());
  }
}

// Writes the package's "lib/<tfm>/" and "tools/<tfm>/" entries into the target folder; an
// entry that would land outside the binaries root is refused.
RowWriteCounts UnpackRoutedPackage(const RoutedPackage& package,
                                   const std::filesystem::path& target_dir,
                                   MaterializationWriters& writers, logging::ProgressSink* log,
                                   const std::stop_token& stop) {
  const std::filesystem::path& root = writers.Root;
  const std::string& id = package.Id;
  RowWriteCounts counts;
  const auto archive = common::archive::ZipArchive::Open(package.File);
  RefuseRoutedEntriesWindowsCannotPlace(archive, id);
  for (const auto& entry : archive.Entries()) {
    const std::string name = common::archive::ToForwardSlashes(entry.name);
    if (name.empty() || name.ends_with('/')) continue;
    const auto rest = FrameworkPayloadMaterializer::StripFrameworkPrefix(name);
    if (!rest) continue;
    common::errors::ThrowIfStopRequested(stop);
    const auto combined = common::archive::Combine(target_dir, *rest);
    if (!combined || !common::fs::IsStrictlyInside(root, *combined)) {
      const std::string resolved =
          combined ? combined->string() : (target_dir / common::fs::PathFromUtf8(*rest)).string();
      throw FrameworkPayloadException(
          "Package '" + id + "' contains entry '" + entry.name +
          "' which would be written outside the category binaries root '" + root.string() +
          "' (resolved to '" + resolved +
          "'). Refusing to extract a package that writes outside its install tree.");
    }
    const auto& destination = *combined;
    Files().CreateFolders(destination.parent_path());
    if (const auto it = writers.WriterOf.find(destination); it != writers.WriterOf.end()) {
      ++counts.Collisions;
      if (counts.Collisions <= kListedCollisions) {
        ReportTo(log, "[warn] Payload collision: '" + id + "' overwrites '" +
                          destination.lexically_relative(root).string() + "' already written by '" +
                          it->second + "'.");
      }
    }
    writers.WriterOf[destination] = id;
    counts.Bytes += static_cast<std::int64_t>(archive.WriteToFile(entry, destination, true));
    ++counts.Files;
  }
  return counts;
}

// The row's closing lines: the collision total past the listed ones, a package that wrote
// nothing, and what it wrote.
void ReportRowWritten(const RoutedPackage& package, const RowWriteCounts& counts,
                      logging::ProgressSink* log) {
  const std::string& id = package.Id;
  const std::string& version = package.Version;
  if (counts.Collisions > kListedCollisions) {
    ReportTo(log, "[warn] Payload collision: '" + id + "' overwrote " +
                      std::to_string(counts.Collisions) +
                      " already-written files in total (first 5 listed above).");
  }
  if (counts.Files == 0) {
    ReportTo(log, "[warn] Package '" + id + "' " + version +
                      " carried no lib/{tfm} or tools/{tfm} content, so nothing was written to '" +
                      package.ShownTarget +
                      "'. The package is present but empty of payload — check how the producer "
                      "packed it.");
  }
  ReportTo(log, "Materialized '" + id + "' " + version + " -> " + package.ShownTarget + " (" +
                    std::to_string(counts.Files) + " files, " + std::to_string(counts.Bytes) +
                    " bytes)");
}

MaterializationResult MaterializeOrRefuse(
    const std::filesystem::path& package_source_dir, const std::filesystem::path& binaries_dir,
    const std::optional<FrameworkManifestPayloadLayout>& layout, logging::ProgressSink* log,
    const std::stop_token& stop) {
  if (text::IsBlank(common::fs::PathUtf8(binaries_dir))) {
    throw common::errors::ArgumentError("binariesDir", "binariesDir is required.");
  }
  MaterializationResult result;
  if (ReportNothingToMaterialize(layout, log)) {
    result.NothingToMaterialize = true;
    return result;
  }
  const std::vector<FrameworkManifestPayloadEntry>& rows = *layout->Entries;
  RequirePackageSourceDir(package_source_dir, rows.size());
  Files().CreateFolders(binaries_dir);
  MaterializationWriters writers{common::fs::NormalizeRoot(binaries_dir), {}};
  for (const FrameworkManifestPayloadEntry& row : rows) {
    const RoutedPackage package = ResolveRowPackage(row, package_source_dir);
    const auto target_dir = ResolveTargetDir(writers.Root, package.Target, package.Id);
    const RowWriteCounts counts = UnpackRoutedPackage(package, target_dir, writers, log, stop);
    result.Packages += 1;
    result.Files += counts.Files;
    result.Bytes += counts.Bytes;
    result.Collisions += counts.Collisions;
    ReportRowWritten(package, counts, log);
  }
  ReportTo(log, "Payload layout materialized: " + std::to_string(result.Packages) +
                    " package(s), " + std::to_string(result.Files) + " file(s), " +
                    std::to_string(result.Bytes) + " byte(s), " +
                    std::to_string(result.Collisions) + " collision(s).");
  return result;
}

}  // namespace

std::string FrameworkPayloadMaterializer::RowFolder(std::string_view target) {
  if (text::IsBlank(target)) return "";
  const std::string forward = common::archive::ToForwardSlashes(target);
  return std::string(text::TrimCharacters(text::TrimWhiteSpace(forward), "/"));
}

std::optional<FrameworkManifestPayloadLayout> FrameworkPayloadMaterializer::ParsePayloadLayout(
    const std::string& manifest, const std::string& shown_path, logging::ProgressSink* log) {
  return AbortingOnRefusal([&] { return ParseLayoutOrRefuse(manifest, shown_path, log); });
}

std::optional<std::string> FrameworkPayloadMaterializer::StripFrameworkPrefix(
    std::string_view name) {
  const std::size_t first = name.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view head = name.substr(0, first);
  if (!text::EqualsIgnoreCase(head, "lib") && !text::EqualsIgnoreCase(head, "tools")) {
    return std::nullopt;
  }
  const std::size_t second = name.find('/', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  const std::string_view rest = name.substr(second + 1);
  if (rest.empty() || common::fs::HasParentSegment(rest, common::fs::SegmentSeparators::kSlash))
    return std::nullopt;
  return std::string(rest);
}

std::optional<std::filesystem::path> FrameworkPayloadMaterializer::ResolvePackageFile(
    const std::filesystem::path& source_dir, const std::string& file_name) {
  // The listing spells each file as the disk does, so the path found opens as it is
  // whatever letter case the row gives.
  std::vector<std::filesystem::path> packages;
  for (const common::fs::FolderEntry& entry : Files().List(source_dir)) {
    if (host_files::TypeReached(entry) != std::filesystem::file_type::regular) continue;
    const std::string name = entry.path.filename().string();
    if (name == file_name) return entry.path;
    if (text::EndsWithIgnoreCase(name, ".nupkg")) packages.push_back(entry.path);
  }
  std::sort(packages.begin(), packages.end());
  for (const auto& package : packages) {
    if (text::EqualsIgnoreCase(package.filename().string(), file_name)) return package;
  }
  return std::nullopt;
}

std::optional<FrameworkManifestPayloadLayout> FrameworkPayloadMaterializer::ReadPayloadLayout(
    const std::filesystem::path& manifest_path, logging::ProgressSink* log) {
  return AbortingOnRefusal([&] { return ReadLayoutOrRefuse(manifest_path, log); });
}

MaterializationResult FrameworkPayloadMaterializer::Materialize(
    const std::filesystem::path& package_source_dir, const std::filesystem::path& binaries_dir,
    const std::optional<FrameworkManifestPayloadLayout>& layout, logging::ProgressSink* log,
    const std::stop_token& stop) {
  return AbortingOnRefusal(
      [&] { return MaterializeOrRefuse(package_source_dir, binaries_dir, layout, log, stop); });
}

}  // namespace morvantel::core::framework
