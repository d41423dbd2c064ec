/*
 * Builds a host directory from a previous install and a payload, and writes the JSON ledger of
 * where each file went. A deployment runs in a fixed order: copy the previous install, list it,
 * remember its configuration, overlay the payload, put the configuration back, then keep or purge
 * what the payload did not bring. The left-over candidates carry state between steps: the listing
 * fills them, the overlay strikes names out and the last step settles the rest.
 * PlacementsIfAlreadyDeployed reaches the same placements by comparing files, so a caller can tell
 * that a deployment would change nothing.
 */
#include "core/framework/instance_pool_router.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <typeinfo>

#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "common/trust/sha256.h"
#include "core/framework/host_files.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

using common::errors::ArgumentError;
using common::fs::Files;
using text::EndsWithIgnoreCase;
using text::EqualsIgnoreCase;
using text::IsBlank;
using text::LessIgnoreCase;
using text::StartsWithIgnoreCase;

// Goes with the Removed action; the retained flag below goes with Added, so a ledger reader can
// tell a file the payload brought, which has no flag, from one that merely stayed.
constexpr std::string_view kPurgedFlag = "purged-not-in-payload";
constexpr std::string_view kRetainedFlag = "retained-not-in-payload";
constexpr std::string_view kLedgerFileName =
    common::instance_layout::layout_names::kPoolLedgerFileName;
constexpr std::string_view kLedgerSchema = "morvantel.instance.pool-ledger@1";

using logging::ReportTo;

// The demangler allocates its result with malloc, hence the free deleter. When it fails, the raw
// type name is returned, so a message still names some type.
std::string Demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Only the value is escaped; the name is written as given and must be plain text. For example,
// file and a\b give "file": "a\\b".
void Quoted(std::string& out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\": \"";
  out += InstancePoolRouter::JsonEscape(value);
  out += '"';
}

using HostDirDeployment = InstancePoolRouter::HostDirDeployment;
// Paths relative to the folder they were listed in.
using RelativePaths = std::vector<std::filesystem::path>;

// Where the files are written: the build folder, or the host directory itself.
const std::filesystem::path& WrittenDir(const HostDirDeployment& deployment) {
  // Every read and write of the deployment goes through this choice, so with a build folder set
  // the target directory is left untouched unless it is also the previous install being read.
  return deployment.BuildDir ? *deployment.BuildDir : deployment.TargetDir;
}

// A file of the host directory at its place once the deployment is in place.
PoolPlacement MakePlacement(const HostDirDeployment& deployment,
                            const std::filesystem::path& relative, PlacementAction action,
                            std::optional<std::string> flag) {
  PoolPlacement placement;
  placement.File = relative.string();
  // Built on the target even when the file was written to a build folder: the placement names
  // where the file will be after the build folder has been renamed into place.
  placement.Target = host_files::AbsoluteText(deployment.TargetDir / relative);
  placement.Category = deployment.Label;
  placement.Release = deployment.Release;
  placement.Flag = std::move(flag);
  placement.Action = action;
  placement.Pool = PoolDestination::HostDirectory;
  return placement;
}

// The previous install is the base, so files the payload does not bring survive.
void RestorePreviousInstall(const HostDirDeployment& deployment, logging::ProgressSink* log) {
  const auto& previous_dir = deployment.PreviousDir;
  // Without a previous install the written folder keeps whatever it already holds, which is then
  // treated as the previous content by the later steps.
  if (!previous_dir ||
      host_files::TypeReached(*previous_dir) == std::filesystem::file_type::not_found) {
    return;
  }
  host_files::CopyTreeOverwrite(*previous_dir, WrittenDir(deployment));
  ReportTo(log, "deploy[" + deployment.Label + "]: restored " + previous_dir->string() + " -> " +
                    WrittenDir(deployment).string() + "; payload will be overlaid on top");
}

// A preserved configuration file as the host directory held it before the payload came:
// its bytes, or the link it was (an operator's link stays a link, and is never read or
// written through).
struct PreservedConfigFile {
  // Kept relative to the host directory, so the file can be put back under the same folder it was
  // read from. For a link, Bytes and Written stay at their defaults and only LinkTarget counts.
  std::filesystem::path Relative;
  std::string Bytes;
  std::filesystem::file_time_type Written;
  std::optional<std::filesystem::path> LinkTarget;
};

// The operator's configuration, read before the payload can overwrite it (paths compared
// ignoring case). A file that cannot be read is reported and left to the payload.
std::vector<PreservedConfigFile> SnapshotPreservedConfigFiles(
    const std::filesystem::path& target_dir, const RelativePaths& existing,
    logging::ProgressSink* log) {
  std::vector<PreservedConfigFile> snapshot;
  std::set<std::string, LessIgnoreCase> snapshot_keys;
  int snapshot_failures = 0;
  for (const auto& relative : existing) {
    if (!InstancePoolRouter::IsPreservedConfigFile(relative.filename().string())) continue;
    // A second spelling of a name already remembered is skipped: after Web.config, a listed
    // web.config adds nothing.
    if (snapshot_keys.contains(relative.string())) continue;
    try {
      const auto file = target_dir / relative;
      // Tested before any read, because reading would follow the link and store the contents of
      // the file it points to.
      if (host_files::IsLink(file)) {
        snapshot.push_back({relative, {}, {}, std::filesystem::read_symlink(file)});
        snapshot_keys.insert(relative.string());
        continue;
      }
      std::string bytes = common::fs::ReadWholeFile(file);
      snapshot.push_back(
          {relative, std::move(bytes), std::filesystem::last_write_time(file), std::nullopt});
      // Entered only after the entry is stored, so a file whose read or time lookup failed does
      // not count as remembered.
      snapshot_keys.insert(relative.string());
    } catch (const std::system_error&) {
      ++snapshot_failures;
      ReportTo(log, "[config] snapshot skipped '" + relative.string() +
                        "': " + InstancePoolRouter::DescribeIoError(std::current_exception()));
    }
  }
  // The total is failures plus successes: with two files remembered and one failed, the warning
  // says 1 of 3. The deployment goes on regardless.
  if (snapshot_failures > 0) {
    ReportTo(log,
             "[warn] config snapshot incomplete: " + std::to_string(snapshot_failures) + " of " +
                 std::to_string(snapshot_failures + static_cast<int>(snapshot.size())) +
                 " preserved config file(s) could not be read; the payload's copy of each will "
                 "survive this deploy.");
  }
  return snapshot;
}

// Everything in the host directory before the payload is a left-over unless the payload
// brings it again (paths compared ignoring case).
using LeftOverCandidates = std::map<std::string, std::filesystem::path, LessIgnoreCase>;

LeftOverCandidates ListLeftOverCandidates(const RelativePaths& existing) {
  LeftOverCandidates candidates;
  // When two names differ only in case, emplace keeps the first, so they give one candidate and
  // later one placement.
  for (const auto& relative : existing) candidates.emplace(relative.string(), relative);
  return candidates;
}

bool HoldsPreservedConfigFile(const RelativePaths& existing) {
  for (const auto& relative : existing) {
    if (InstancePoolRouter::IsPreservedConfigFile(relative.filename().string())) return true;
  }
  return false;
}

// Copies every payload file over the host directory; each is no left-over and gives a
// placement.
void OverlayPayload(const HostDirDeployment& deployment, LeftOverCandidates& candidates,
                    std::vector<PoolPlacement>& placements) {
  for (const auto& relative : host_files::ListFilesRecursive(deployment.BinariesDir)) {
    // Checked before each file, so a stop ends the overlay between two copies. The exception
    // leaves the files copied so far in the written folder; taking them back is the caller's part.
    common::errors::ThrowIfStopRequested(deployment.Cancellation);
    const auto destination = WrittenDir(deployment) / relative;
    // A payload file may lie in a subfolder the previous install never had, so its folders must
    // exist before the copy.
    host_files::CreateRealFoldersOf(WrittenDir(deployment), relative);
    host_files::CopyFileKeepingTime(deployment.BinariesDir / relative, destination);
    // The map ignores case, so a payload App.dll also strikes out an existing app.dll, which would
    // otherwise be purged or reported as retained a second time.
    candidates.erase(relative.string());
    placements.push_back(MakePlacement(deployment, relative, PlacementAction::Added, std::nullopt));
  }
}

// The operator's configuration wins over the payload's, with the time it was written.
void RestorePreservedConfigFiles(const std::filesystem::path& target_dir,
                                 const std::vector<PreservedConfigFile>& snapshot,
                                 bool saw_preserved_config, logging::ProgressSink* log) {
  for (const auto& kept_file : snapshot) {
    const auto file = target_dir / kept_file.Relative;
    if (kept_file.LinkTarget) {
      // The payload may have put its own file at this place, and a link cannot be created over an
      // existing name.
      if (Files().Exists(file)) Files().Remove(file);
      Files().CreateLink(*kept_file.LinkTarget, file);
      continue;
    }
    host_files::WriteWholeFile(file, kept_file.Bytes);
    // Must follow the write, which itself sets the time to now.
    host_files::SetLastWriteTime(file, kept_file.Written);
  }
  // Preserved names were listed, yet none could be remembered. A directory that never held such
  // files also has an empty snapshot, but gets no warning.
  if (snapshot.empty() && saw_preserved_config) {
    ReportTo(
        log,
        "[warn] 0 config file(s) preserved — payload config will win. The target directory does "
        "hold preserved-shape config files, so this is a snapshot failure, not an empty "
        "instance.");
  }
}

// A stale managed file of the previous install that a purge deletes.
bool IsPurgedLeftOver(const HostDirDeployment& deployment, const std::filesystem::path& relative) {
  // With purging on, Old.DLL is deleted while Old.xml stays; with purging off, nothing is.
  const std::string name = relative.filename().string();
  return deployment.PurgeStaleManagedFiles &&
         (EndsWithIgnoreCase(name, ".dll") || EndsWithIgnoreCase(name, ".pdb")) &&
         !InstancePoolRouter::IsPreservedConfigFile(name);
}

// Whether the host directory's file is what the payload's would leave there.
bool HoldsPayloadFile(const std::filesystem::path& payload_file,
                      const std::filesystem::path& live_file) {
  // A link on either side, or a live path that is missing or no regular file, counts as a
  // difference, so the caller deploys instead of leaving the directory alone.
  if (host_files::IsLink(payload_file) || host_files::IsLink(live_file) ||
      host_files::TypeReached(live_file) != std::filesystem::file_type::regular) {
    return false;
  }
  // Contents are not compared here: a deployment would put the live configuration back over the
  // payload's anyway, so differing bytes change nothing.
  if (InstancePoolRouter::IsPreservedConfigFile(live_file.filename().string())) return true;
  return common::trust::Sha256HexOfFile(payload_file) == common::trust::Sha256HexOfFile(live_file);
}

// A file that could not be purged counts in both Kept and PurgeFailures. Of ten candidates with
// three purged and one failure, Kept is 7, Purged 3 and PurgeFailures 1, so Kept and Purged
// together give the number of candidates.
struct LeftOverCounts {
  int Kept = 0;
  int Purged = 0;
  int PurgeFailures = 0;
};

// Left-overs: stale managed files would be loaded instead of the pooled ones, so they go
// when a purge is asked for; everything else, and a file that cannot be deleted, stays.
LeftOverCounts SettleLeftOvers(const HostDirDeployment& deployment,
                               const LeftOverCandidates& candidates,
                               const InstancePoolRouter::FileRemover& remove_file,
                               std::vector<PoolPlacement>& placements, logging::ProgressSink* log) {
  LeftOverCounts counts;
  for (const auto& [key, relative] : candidates) {
    const auto file = WrittenDir(deployment) / relative;
    if (IsPurgedLeftOver(deployment, relative)) {
      try {
        // A file already gone is still recorded as purged. The placement is added only after the
        // removal returned, so a failed removal never leaves a Removed entry behind.
        if (Files().Exists(file)) remove_file(file);
        placements.push_back(MakePlacement(deployment, relative, PlacementAction::Removed,
                                           std::string(kPurgedFlag)));
        ++counts.Purged;
        continue;
      } catch (const std::system_error&) {
        // No continue here: control falls through to the code below the if, which records the file
        // as retained, since it is still in the directory.
        ++counts.PurgeFailures;
        ReportTo(log, "[warn] deploy[" + deployment.Label + "]: could not purge '" +
                          relative.string() +
                          "': " + InstancePoolRouter::DescribeIoError(std::current_exception()) +
                          ". Kept and reported as retained.");
      }
    }
    placements.push_back(
        MakePlacement(deployment, relative, PlacementAction::Added, std::string(kRetainedFlag)));
    ++counts.Kept;
  }
  return counts;
}

void ReportHostDirDeployed(const HostDirDeployment& deployment, std::size_t payload_count,
                           const LeftOverCounts& left_overs, std::size_t preserved_count,
                           logging::ProgressSink* log) {
  const std::string& label = deployment.Label;
  // File modes are not carried on the product's platform, so the count of executable modes
  // carried over from the previous install is always 0; the summary line names it all the
  // same.
  ReportTo(log, "deploy[" + label + "]: " + std::to_string(payload_count) + " from payload, " +
                    std::to_string(left_overs.Kept) + " retained from the previous install, " +
                    std::to_string(left_overs.Purged) + " purged (not in payload), " +
                    std::to_string(preserved_count) +
                    " config file(s) preserved, 0 executable mode(s) carried");
  if (left_overs.PurgeFailures > 0) {
    ReportTo(log,
             "[warn] deploy[" + label + "]: " + std::to_string(left_overs.PurgeFailures) +
                 " stale managed file(s) could not be deleted and remain in the host directory. "
                 "They stay eligible for local assembly resolution, so a stale copy may still "
                 "win over the pooled one.");
  }
}

}  // namespace

// The test looks at the bare file name, ignoring case: App.exe.config and
// appsettings.Production.json match, settings.json does not.
bool InstancePoolRouter::IsPreservedConfigFile(std::string_view file_name) {
  if (EqualsIgnoreCase(file_name, "web.config")) return true;
  if (EndsWithIgnoreCase(file_name, ".config")) return true;
  return StartsWithIgnoreCase(file_name, "appsettings") && EndsWithIgnoreCase(file_name, ".json");
}

// The dot and the underscore are part of the prefixes, so an id such as MorvantelTools does not
// match.
bool InstancePoolRouter::IsPlatformOwned(std::string_view id) {
  return StartsWithIgnoreCase(id, "Morvantel.") || StartsWithIgnoreCase(id, "MV_");
}

// A payload may keep its files in a Binaries subfolder; when that is missing or no directory, the
// folder itself is taken as the payload.
std::filesystem::path InstancePoolRouter::ResolveBinariesDir(const std::filesystem::path& folder) {
  const auto binaries = folder / "Binaries";
  return host_files::TypeReached(binaries) == std::filesystem::file_type::directory ? binaries
                                                                                    : folder;
}

std::string InstancePoolRouter::DescribeIoError(const std::exception_ptr& failure) {
  std::string type = "unknown exception";
  int code = 0;
  try {
    // Rethrowing is the way to get at the type inside an exception_ptr. A null pointer skips it
    // and leaves "unknown exception" with code 0, as does a thrown value that is no
    // std::exception.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    type = Demangled(typeid(error));
    // The machine's own refusals carry Windows' error numbers, which is what the result
    // code stands for.
    if (error.code().category() == std::generic_category() ||
        error.code().category() == std::system_category() ||
        error.code().category() == common::fs::WindowsFileErrorCategory()) {
      code = error.code().value();
    }
  } catch (const std::exception& error) {
    type = Demangled(typeid(error));
  } catch (...) {
  }
  // The low 16 bits of the code go under the 0x8007 prefix: code 5 gives 0x80070005 and code 32
  // gives 0x80070020. Code 0 gives 00000000, so a failure without a usable code is not dressed up
  // as a Windows one.
  const std::uint32_t result =
      code != 0 ? 0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu) : 0u;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", result);
  return type + " errno=" + std::to_string(code) + " hresult=0x" + hex;
}

std::string InstancePoolRouter::JsonEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Invalid UTF-8 would make the whole file unreadable to a JSON reader.
  for (char c : common::text::ReplaceInvalidUtf8(value)) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 32) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Uses the real file removal; the overload taking a remover lets a caller decide how a purge
// deletes.
std::vector<PoolPlacement> InstancePoolRouter::DeployHostDir(const HostDirDeployment& deployment,
                                                             logging::ProgressSink* log) {
  return DeployHostDir(deployment, log,
                       [](const std::filesystem::path& file) { Files().Remove(file); });
}

std::vector<PoolPlacement> InstancePoolRouter::DeployHostDir(const HostDirDeployment& deployment,
                                                             logging::ProgressSink* log,
                                                             const FileRemover& remove_file) {
  // Both folders are checked before anything is created, so a blank argument leaves the disk as it
  // was.
  if (IsBlank(common::fs::PathUtf8(deployment.BinariesDir))) {
    throw ArgumentError("binariesDir", "binariesDir is required.");
  }
  if (IsBlank(common::fs::PathUtf8(deployment.TargetDir))) {
    throw ArgumentError("targetDir", "targetDir is required.");
  }
  const std::filesystem::path& written = WrittenDir(deployment);
  Files().CreateFolders(written);
  RestorePreviousInstall(deployment, log);
  // Called even when there was no previous install to copy, and before any payload file is
  // written.
  if (deployment.PreviousInstallCopied) deployment.PreviousInstallCopied();
  // Listed after the restore and before the overlay, so it holds exactly the earlier content.
  // Listed later, payload files would look like left-overs; listed sooner, the restored files
  // would be missed.
  const RelativePaths existing = host_files::ListFilesRecursive(written);
  const std::vector<PreservedConfigFile> snapshot =
      SnapshotPreservedConfigFiles(written, existing, log);
  LeftOverCandidates candidates = ListLeftOverCandidates(existing);

  std::vector<PoolPlacement> placements;
  OverlayPayload(deployment, candidates, placements);
  // Taken now because settling the left-overs appends to the same vector, and the summary counts
  // payload files separately.
  const std::size_t payload_count = placements.size();
  // Follows the overlay, which may have replaced these files. It runs even with an empty snapshot,
  // since that case may need its warning.
  RestorePreservedConfigFiles(written, snapshot, HoldsPreservedConfigFile(existing), log);
  const LeftOverCounts left_overs =
      SettleLeftOvers(deployment, candidates, remove_file, placements, log);
  ReportHostDirDeployed(deployment, payload_count, left_overs, snapshot.size(), log);
  return placements;
}

// Changes nothing on disk. The placements come in the same order as from a deployment: payload
// files first, then left-overs sorted by name ignoring case.
std::optional<std::vector<PoolPlacement>> InstancePoolRouter::PlacementsIfAlreadyDeployed(
    const HostDirDeployment& deployment) {
  // A deployment into a build folder always has something to build, and a target that is missing
  // or not a real folder has nothing to keep.
  if (deployment.BuildDir || !host_files::IsRealFolder(deployment.TargetDir)) return std::nullopt;
  LeftOverCandidates candidates =
      ListLeftOverCandidates(host_files::ListFilesRecursive(deployment.TargetDir));
  std::vector<PoolPlacement> placements;
  for (const auto& relative : host_files::ListFilesRecursive(deployment.BinariesDir)) {
    if (!HoldsPayloadFile(deployment.BinariesDir / relative, deployment.TargetDir / relative)) {
      return std::nullopt;
    }
    candidates.erase(relative.string());
    placements.push_back(MakePlacement(deployment, relative, PlacementAction::Added, std::nullopt));
  }
  for (const auto& [key, relative] : candidates) {
    // One stale file that a purge would delete is enough to make the directory need a change.
    if (IsPurgedLeftOver(deployment, relative)) return std::nullopt;
  }
  // The loop above has ruled out every purge, so the empty remover is never called and each
  // remaining candidate is recorded as retained. The null sink keeps this comparison from
  // reporting.
  SettleLeftOvers(
      deployment, candidates, [](const std::filesystem::path&) {}, placements, nullptr);
  return placements;
}

std::string InstancePoolRouter::BuildLedgerText(const std::vector<PoolPlacement>& placements,
                                                std::int64_t utc_ticks) {
  std::vector<PoolPlacement> records;
  // Maps each target to its index in records. The last placement of a target wins but keeps the
  // first one's position: X, Y, then x gives two records, x and Y. Indexes are used because
  // growing the vector would invalidate pointers into it.
  std::map<std::string, std::size_t, LessIgnoreCase> by_target;
  for (const auto& placement : placements) {
    const auto [it, inserted] = by_target.emplace(placement.Target, records.size());
    if (inserted) {
      records.push_back(placement);
    } else {
      records[it->second] = placement;
    }
  }
  std::string out = "{\n";
  out += "  \"schema\": \"" + std::string(kLedgerSchema) + "\",\n";
  out += "  \"updatedUtc\": \"" + common::time::FormatWholeSecondsUtc(utc_ticks) + "\",\n";
  out += "  \"placements\": [\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    out += "    { ";
    Quoted(out, "file", record.File);
    out += ", ";
    Quoted(out, "target", record.Target);
    out += ", ";
    Quoted(out, "pool", PoolDestinationName(record.Pool));
    out += ", ";
    Quoted(out, "category", record.Category);
    out += ", ";
    Quoted(out, "release", record.Release);
    out += ", ";
    Quoted(out, "action", PlacementActionName(record.Action));
    // An absent flag and an empty one are written alike, by leaving the property out; the same
    // holds for collidedWith below.
    if (record.Flag && !record.Flag->empty()) {
      out += ", ";
      Quoted(out, "flag", *record.Flag);
    }
    if (record.CollidedWith && !record.CollidedWith->empty()) {
      out += ", ";
      Quoted(out, "collidedWith", *record.CollidedWith);
    }
    out += " }";
    // JSON allows no comma after the last element, so only the records before it get one.
    if (i + 1 < records.size()) out += ",";
    out += "\n";
  }
  // With no record the array still holds its (empty) line.
  if (records.empty()) out += "\n";
  out += "  ]\n}\n";
  return out;
}

void InstancePoolRouter::WriteLedger(const std::filesystem::path& folder,
                                     const std::vector<PoolPlacement>& placements,
                                     logging::ProgressSink* log, const common::time::Clock& clock) {
  // A blank folder means no ledger is wanted: nothing is written or reported, and no error is
  // raised.
  if (IsBlank(common::fs::PathUtf8(folder))) return;
  const std::string text = BuildLedgerText(placements, clock.UtcNowTicks());
  Files().CreateFolders(folder);
  const auto file = folder / kLedgerFileName;
  // Replaces the ledger as a whole, so a reader never finds a half-written JSON text.
  common::fs::WriteFileAtomically(file, text);
  // Counts distinct targets with the ledger's own case rule, so the reported number equals the
  // records written even when placements repeat a target.
  std::set<std::string, LessIgnoreCase> targets;
  for (const auto& placement : placements) targets.insert(placement.Target);
  ReportTo(log, "ledger: " + std::to_string(targets.size()) + " placement(s) written to " +
                    file.string());
}

}  // namespace morvantel::core::framework
