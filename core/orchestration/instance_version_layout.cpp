/*
 * Brings the instance's version record up to date: it loads or builds a JSON document in memory,
 * adds or replaces the entries that are missing or out of date, and writes the file once at the
 * end. LoadOrRebuild picks the starting document, which is the stored one or an empty skeleton,
 * and the entry builders supply the parts that EnsureInstanceVersionLayout sets on it. A flag
 * collects whether any entry was set and decides the final write, so an exception on the way
 * leaves the stored record as it was.
 */
#include "core/orchestration/instance_version_layout.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/orchestration/instance_folder.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;
namespace json = common::json;
namespace layout = instance_version_layout;

namespace {

using logging::ReportTo;

// What reading the file gave: a document, or none with the last failure (if any).
struct ReadOutcome {
  std::optional<json::Value> document;
  // Set only when the latest attempt threw; it stays empty when the file parsed as the literal
  // null.
  std::optional<std::string> failure;
};

// Retries on any standard exception, whether from reading or from parsing, so a file caught in a
// passing bad state gets another chance. It does not throw for those failures; the caller tells
// the cases apart by which of the two members is filled.
ReadOutcome ReadRecord(const fs::path& file, common::time::Clock& clock) {
  ReadOutcome outcome;
  for (int attempt = 1; attempt <= layout::kReadAttempts; ++attempt) {
    try {
      const std::string text = common::fs::ReadWholeFile(file);
      json::Value node = json::Parse(common::text::StripUtf8Bom(text));
      // Clears the error of an earlier attempt. If attempt 1 throws and attempts 2 and 3 give
      // null, the outcome has neither document nor failure, and no unreadable copy is made.
      outcome.failure.reset();
      if (!node.is_null()) {
        outcome.document = std::move(node);
        return outcome;
      }
      continue;  // the literal null: no document, nothing to wait for
    } catch (const std::exception& error) {
      outcome.failure = error.what();
    }
    // The pause grows with the attempt number, and none follows the last attempt because no read
    // comes after it.
    if (attempt < layout::kReadAttempts) clock.Sleep(layout::kRetryPause * attempt);
  }
  return outcome;
}

json::Value Skeleton() {
  json::Value record = json::Value::Object();
  record.Append("Hash", json::Value::String(""));
  record.Append("Solutions", json::Value::Array());
  record.Append("Services", json::Value::Array());
  return record;
}

json::Value RegionalSettings(const InstallationOptions& options) {
  json::Value settings = json::Value::Object();
  settings.Append("TimeZoneId", json::Value::String(options.TimeZoneId));
  settings.Append("Locale", json::Value::String(options.Locale));
  settings.Append("CountryCode", json::Value::String(options.CountryCode));
  settings.Append("StorageMode", json::Value::String(options.TemporalStorage));
  settings.Append("SchemaVersion", json::Value::Integer(1));
  return settings;
}

json::Value PortalEntry(std::string_view last_update) {
  json::Value portal = json::Value::Object();
  portal.Append("PreviosVersion", json::Value::Null());
  portal.Append("Version", json::Value::String(std::string(layout::kPortalVersion)));
  portal.Append("LastUpdate", json::Value::String(std::string(last_update)));
  portal.Append("Dlls", json::Value::Array());
  return portal;
}

// Builds the whole entry anew, so members that an earlier Framework entry held beyond these four
// are not carried over.
json::Value FrameworkEntry(const std::optional<std::string>& previous, std::string_view version,
                           std::string_view last_update) {
  json::Value entry = json::Value::Object();
  // A blank previous version is stored as null, so readers find either null or a version text with
  // content.
  entry.Append("PreviosVersion", previous && !common::text::IsBlank(*previous)
                                     ? json::Value::String(*previous)
                                     : json::Value::Null());
  entry.Append("Version", json::Value::String(std::string(version)));
  entry.Append("Stamp", json::Value::String(std::string(version)));
  entry.Append("LastUpdate", json::Value::String(std::string(last_update)));
  return entry;
}

// The "Version" text of an entry that is an object; a JSON null counts as none, any other
// kind of value is refused.
std::optional<std::string> VersionOf(const json::Value* entry, std::string_view entry_name) {
  // An entry of another kind, such as a string, counts as having no version, so the caller
  // replaces it instead of failing.
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const json::Value* version = entry->FindLastExact("Version");
  if (version == nullptr || version->is_null()) return std::nullopt;
  if (!version->is_string()) {
    throw std::runtime_error("instance.json " + std::string(entry_name) + ".Version is " +
                             std::string(json::KindName(version->kind())) + ", not a string.");
  }
  return version->as_string();
}

bool CarriesAssemblies(const fs::path& pool) {
  std::error_code missing;
  // With the error code overload a missing pool folder gives an error and an end iterator instead
  // of an exception, so it counts as having no assemblies. Subfolders are searched too, and the
  // first .dll ends the walk.
  for (auto it = fs::recursive_directory_iterator(pool, missing);
       !missing && it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory() &&
        common::text::EndsWithIgnoreCase(it->path().filename().string(), ".dll")) {
      return true;
    }
  }
  return false;
}

// Keeps a copy of the unreadable file and says what the rebuild loses.
void KeepUnreadableCopy(const fs::path& file, const std::string& failure,
                        const common::time::Clock& clock, logging::ProgressSink* progress) {
  // Fourteen characters reach down to the second. Two failures within one second share a name, and
  // the overwrite mode lets the later copy take the place of the earlier.
  const std::string stamp = common::time::FormatFolderStamp(clock.UtcNowTicks()).substr(0, 14);
  const fs::path copy =
      common::fs::PathFromUtf8(file.string() + std::string(layout::kUnreadableSuffix) + stamp);
  try {
    common::fs::Files().CopyFile(file, copy, common::fs::CopyMode::Overwrite);
  } catch (const fs::filesystem_error&) {
    // The rebuild goes ahead without the copy; the message says where it would be.
  }
  ReportTo(progress, "[instance.json] could not be read after 3 attempts (" + failure +
                         "). A copy was kept at '" + copy.string() +
                         "'. Rebuilding the skeleton — any base-app registrations written by the "
                         "provisioning step are NOT in the rebuilt file and the management "
                         "console will not resolve its site until they are restored.");
}

json::Value LoadOrRebuild(const fs::path& file, bool was_missing, common::time::Clock& clock,
                          logging::ProgressSink* progress) {
  // A missing file skips the reading, so a first install neither waits through the retries nor
  // logs a rebuild warning.
  if (was_missing) return Skeleton();
  ReadOutcome outcome = ReadRecord(file, clock);
  if (outcome.document) {
    // Valid JSON of another kind is refused, not rebuilt, so its content stays on disk for someone
    // to look at.
    if (!outcome.document->is_object()) {
      throw std::runtime_error("instance.json at '" + file.string() + "' holds " +
                               std::string(json::KindName(outcome.document->kind())) +
                               ", not an object.");
    }
    return std::move(*outcome.document);
  }
  if (outcome.failure) KeepUnreadableCopy(file, *outcome.failure, clock, progress);
  // The skeleton has no Portal entry, so the caller always adds one and marks the record changed,
  // which is what gets a rebuilt record written.
  return Skeleton();
}

void WriteRecord(const fs::path& file, const json::Value& record) {
  json::WriteOptions options;
  options.escaping = json::Escaping::Default;
  options.indented = true;
  options.indent_unit = "  ";
  options.newline = "\r\n";
  common::fs::WriteFileAtomically(file, json::Write(record, options));
}

}  // namespace

void EnsureInstanceVersionLayout(const InstallationOptions& options,
                                 std::optional<std::string_view> framework_version,
                                 logging::ProgressSink* progress, common::time::Clock& clock) {
  const fs::path instance = InstanceFolder(options);
  const fs::path version_dir = instance / "Version";
  common::fs::Files().CreateFolders(version_dir / "Current");
  const fs::path file = version_dir / layout::kFileName;
  // Taken before loading, because it steers two later choices: whether to read at all and whether
  // to add the regional settings.
  const bool was_missing = common::fs::Files().Status(file).type() == fs::file_type::not_found;
  json::Value record = LoadOrRebuild(file, was_missing, clock, progress);
  const std::string now = common::time::FormatWholeSecondsUtc(clock.UtcNowTicks());
  bool changed = false;

  // Regional settings come from the options only when the file did not exist; for an existing
  // file, later options do not alter what it records.
  if (was_missing) {
    const json::Value* regional = record.FindLastExact("RegionalSettings");
    if (regional == nullptr || regional->is_null()) {
      record.Set("RegionalSettings", RegionalSettings(options));
      changed = true;
    }
  }
  const std::optional<std::string> portal_version =
      VersionOf(record.FindLastExact("Portal"), "Portal");
  // The entry is replaced as a whole, so its Dlls list starts empty again and its LastUpdate
  // becomes the present time.
  if (!portal_version || common::text::IsBlank(*portal_version)) {
    record.Set("Portal", PortalEntry(now));
    ReportTo(progress, "instance.json Portal.Version=" + std::string(layout::kPortalVersion) +
                           " written (back-compat fallback)");
    changed = true;
  }
  if (framework_version && !common::text::IsBlank(*framework_version)) {
    const std::string version(*framework_version);
    const std::optional<std::string> previous =
        VersionOf(record.FindLastExact("Framework"), "Framework");
    // An absent previous version also differs from the new one. With "1.2" stored and "1.3" given,
    // the entry gets Version "1.3" and PreviosVersion "1.2"; with "1.3" stored the entry and its
    // LastUpdate stay untouched.
    if (previous != version) {
      record.Set("Framework", FrameworkEntry(previous, version, now));
      ReportTo(progress,
               !previous || common::text::IsBlank(*previous)
                   ? "instance.json Framework.Version=" + version + " written (active pool)"
                   : "instance.json Framework.Version " + *previous + " \u2192 " + version +
                         " (previous pool kept on disk)");
      changed = true;
    }
    // Checked even when the recorded version did not change, so a pool that is still empty is
    // reported on each run that names a framework version.
    const fs::path pool = version_dir / "Current" / "Nugets" / "NugetLibs";
    if (!CarriesAssemblies(pool)) {
      ReportTo(progress,
               "[warn] instance.json records Framework.Version=" + version +
                   " but the instance framework pool '" + pool.string() +
                   "' carries no assemblies. The framework category did not land, or its "
                   "NuGet payload was never expanded. Every host that loads the framework "
                   "from this pool will fail to start; the Web.Portal prerequisite check "
                   "refuses the host rather than letting it crash-loop.");
    }
  }
  // A run that finds everything in place leaves the file alone.
  if (changed) WriteRecord(file, record);
}

}  // namespace morvantel::core::orchestration
