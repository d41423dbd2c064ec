/*
 * Unpacks a folder of ".nupkg" files into a shared pool and reports what was placed where. Install
 * wraps InstallPackages, which lists the files, identifies and checks them against the declared
 * digests, unpacks the managed libraries in parallel, then goes through the packages one by one
 * for runtime assets and log lines. A PackageInProgress carries a package through these steps, so
 * its digest, key and library count must be set before the step that reads them. PoolPathsOf
 * shares the entry selection with the install, so both name the same pool layout.
 */
#include "core/framework/nuget_payload_layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/archive/contained_path.h"
#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/windows_names.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "common/trust/sha256.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/host_files.h"
#include "core/framework/nuget_package_identity.h"
#include "core/framework/parallel_work.h"
#include "core/framework/target_framework_choice.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

using common::archive::ZipArchive;
using common::errors::ArgumentError;
using common::fs::Files;
using text::CompareIgnoreCase;
using text::EqualsIgnoreCase;
using text::LessIgnoreCase;
using text::Split;
using text::StartsWithIgnoreCase;

using logging::ReportTo;

// Stable, so names that differ in case alone keep the order in which they were found.
void SortIgnoringCase(std::vector<std::string>& items) {
  std::stable_sort(items.begin(), items.end(), LessIgnoreCase());
}

// The last name of a path, "/" and "\" both separating, as the server reads it.
std::string_view BareFileName(std::string_view name) {
  // A name without a separator is returned whole, and one that ends in a separator gives an empty
  // view, which RuntimeAssetBelow uses to recognise folder entries. "lib/net8.0\A.dll" gives
  // "A.dll".
  const std::size_t at = name.find_last_of("/\\");
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

// Both the manifest's declarations and the packages' own identities go through here, so the two
// sides can be looked up against each other. Case is not folded in the key; the maps and sets that
// hold it compare with LessIgnoreCase.
std::string Key(std::string_view id, std::string_view version) {
  return std::string(id) + "\n" + std::string(version);
}

// The managed libraries of the package's one best target framework: its "lib/<tfm>/"
// ".dll" entries, each placed by its bare file name.
struct ChosenLibraries {
  // Nothing when no framework was selected; entries is then empty too.
  std::optional<std::string> target_framework;
  // Pointers into the archive's own entry list, so they must not be used after the archive is
  // gone.
  std::vector<const common::archive::ZipEntryInfo*> entries;
};

// Works in two passes, because the framework can be chosen only once the folders of all the
// libraries are known: the first gathers the ".dll" entries and their framework folders, the
// second keeps the entries below the chosen folder.
ChosenLibraries ChooseLibraries(const ZipArchive& archive, logging::ProgressSink* log) {
  std::vector<const common::archive::ZipEntryInfo*> libraries;
  std::vector<std::string> candidates;
  for (const auto& entry : archive.Entries()) {
    if (!StartsWithIgnoreCase(entry.name, "lib/") ||
        !text::EndsWithIgnoreCase(entry.name, ".dll")) {
      continue;
    }
    libraries.push_back(&entry);
    const auto segments = Split(entry.name, '/');
    // "lib/A.dll" has two segments and so names no framework folder. It offers no candidate, and
    // the prefix test below drops it as well.
    if (segments.size() < 3) continue;
    const std::string folder(segments[1]);
    // "lib/Net48/" and "lib/net48/" count as one candidate under the spelling met first; the
    // prefix test ignores case, so entries of both spellings are still taken.
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const auto& c) { return EqualsIgnoreCase(c, folder); });
    if (!known) candidates.push_back(folder);
  }
  ChosenLibraries chosen{NuGetPayloadLayout::SelectTargetFramework(candidates, log), {}};
  if (!chosen.target_framework) return chosen;
  // The closing slash keeps a longer folder name out: "lib/net8.0/" does not match
  // "lib/net8.0-windows/A.dll".
  const std::string prefix = "lib/" + *chosen.target_framework + "/";
  for (const auto* entry : libraries) {
    if (StartsWithIgnoreCase(entry->name, prefix)) chosen.entries.push_back(entry);
  }
  return chosen;
}

// The part of a runtime asset's name below "runtimes/" ("<rid>/native/<file>"), for the
// entries the pool takes; nothing for any other entry.
std::optional<std::string> RuntimeAssetBelow(const common::archive::ZipEntryInfo& entry) {
  constexpr std::string_view kPrefix = "runtimes/";
  // The size test drops the bare "runtimes/" entry, which has nothing below the prefix.
  if (!StartsWithIgnoreCase(entry.name, kPrefix) || entry.name.size() <= kPrefix.size()) {
    return std::nullopt;
  }
  // An entry that ends in a separator is a folder, not a file to place.
  if (BareFileName(entry.name).empty()) return std::nullopt;
  // Separators are unified before the segments are counted, so "win-x64\native\e.dll" counts as
  // three segments rather than one.
  std::string below = common::archive::ToForwardSlashes(entry.name.substr(kPrefix.size()));
  // "runtimes/win-x64/native/e.dll" leaves three segments and is taken; "runtimes/win-x64/e.dll"
  // leaves two and is not. The middle name itself is not tested, so a folder other than "native"
  // passes too.
  if (Split(below, '/').size() < 3) return std::nullopt;
  return below;
}

// Writes the chosen libraries side by side into the target folder, whatever sub-folder they had in
// the package, and appends their paths to files. The framework is returned even when its entries
// were skipped, so the caller counts the files added instead of relying on this result.
std::optional<std::string> ExtractRuntimeLibraries(
    const ZipArchive& archive, const std::filesystem::path& target, const std::string& owner,
    std::vector<std::string>& files, logging::ProgressSink* log, const std::stop_token& stop) {
  const ChosenLibraries chosen = ChooseLibraries(archive, log);
  for (const auto* entry : chosen.entries) {
    common::errors::ThrowIfStopRequested(stop);
    const auto destination =
        common::archive::ResolveStrictlyInside(target, BareFileName(entry->name));
    // An entry whose name does not resolve inside the package's folder is reported and left out;
    // the rest of the package is still unpacked.
    if (!destination) {
      ReportTo(log, "Skipped a library entry that escapes its package folder: " + owner + " -> " +
                        entry->name);
      continue;
    }
    archive.WriteToFile(*entry, *destination, true);
    files.push_back(destination->string());
  }
  return chosen.target_framework;
}

// Writes one package's runtime assets into the tree that the packages share. The owners map must
// be the same one for all packages of an install, since it is how a path already written by an
// earlier package is noticed. Paths are appended both to files and to the returned placement.
NuGetRuntimeAssetPlacement ExtractRuntimeAssets(
    const ZipArchive& archive, const std::filesystem::path& runtimes_root, const std::string& owner,
    std::vector<std::string>& files, std::map<std::string, std::string, LessIgnoreCase>& owners,
    logging::ProgressSink* log, const std::stop_token& stop) {
  NuGetRuntimeAssetPlacement placement;
  for (const auto& entry : archive.Entries()) {
    const std::optional<std::string> asset = RuntimeAssetBelow(entry);
    if (!asset) continue;
    common::errors::ThrowIfStopRequested(stop);
    const std::string& below = *asset;
    const auto segments = Split(below, '/');
    const auto target = common::archive::ResolveStrictlyInside(runtimes_root, below);
    if (!target) {
      ReportTo(log, "Skipped a runtime entry that escapes the runtimes pool: " + owner + " -> " +
                        entry.name);
      continue;
    }
    const std::string target_text = target->string();
    // Paths are compared ignoring case, as are owners, so a second file of the same id and version
    // rewriting a path is not reported.
    if (const auto it = owners.find(target_text);
        it != owners.end() && !EqualsIgnoreCase(it->second, owner)) {
      ReportTo(log, "Runtime asset written twice by different packages: " + entry.name + " — '" +
                        it->second + "' then '" + owner + "'; the second wins.");
    }
    // Assets keep their sub-folders below the runtimes root, so the parent may not exist yet. This
    // is also where the runtimes folder itself comes into being.
    Files().CreateFolders(target->parent_path());
    archive.WriteToFile(entry, *target, true);
    // Recorded after the report above, so with packages A, B and C writing one path the lines read
    // "A then B" and "B then C".
    owners[target_text] = owner;
    files.push_back(target_text);
    placement.Files.push_back(target_text);
    // The first segment is the runtime identifier: "win-x64/native/e.dll" gives "win-x64".
    const std::string rid(segments[0]);
    const bool known =
        std::any_of(placement.RuntimeIdentifiers.begin(), placement.RuntimeIdentifiers.end(),
                    [&](const std::string& r) { return EqualsIgnoreCase(r, rid); });
    if (!known) placement.RuntimeIdentifiers.push_back(rid);
  }
  if (placement.Files.empty()) return NuGetRuntimeAssetPlacement::Empty();
  SortIgnoringCase(placement.RuntimeIdentifiers);
  return placement;
}

// A package file on its way into the pool.
struct PackageInProgress {
  std::filesystem::path file;
  std::string digest;  // lower-case SHA-256, when the manifest declares digests
  std::string key;     // id, line feed, version
  std::string owner;   // "<id> <version>"
  NuGetPackagePlacement placement;
  // Library files written for this package; zero turns into Status 1 in FinishPackagesInOrder.
  std::size_t library_count = 0;
  std::vector<std::string> lines;  // what the libraries' extraction reported, delivered later
};

// Keeps the lines of work done on another thread for delivery in order.
class LineBuffer final : public logging::ProgressSink {
 public:
  // Holds a reference, so the vector must outlive the sink. There is no lock: each package has its
  // own lines, filled by the one thread working on that package.
  explicit LineBuffer(std::vector<std::string>& lines) : lines_(lines) {}
  void Report(std::string_view line) override { lines_.emplace_back(line); }

 private:
  std::vector<std::string>& lines_;
};

// Two entries that name one file on Windows, or a name Windows reads as another file, a
// device or a stream, would leave bytes where others were declared; such a package is
// refused before anything of any package is written.
void RefuseNuGetEntriesWindowsCannotPlace(const ZipArchive& archive, const std::string& owner) {
  // The archive's error is turned into the exception type that Install catches, so such a package
  // ends the installation with an InstallationAbortedException like other payload faults.
  try {
    common::archive::RefuseEntriesWindowsCannotPlace(archive);
  } catch (const common::archive::ArchiveError& error) {
    throw NuGetPayloadException("NuGet package '" + owner +
                                "' cannot be unpacked: " + error.what());
  }
}

// Identifies the package and checks it against the declared digests (by key), when any
// are declared.
void CheckDeclaration(PackageInProgress& package,
                      const std::map<std::string, std::string, LessIgnoreCase>& expected) {
  const std::string path = package.file.string();
  const auto archive = ZipArchive::Open(package.file);
  const NuGetPayloadLayout::Identity identity = ReadNuGetIdentity(archive, path);
  package.key = Key(identity.Id, identity.Version);
  package.owner = identity.Id + " " + identity.Version;
  package.placement.Id = identity.Id;
  package.placement.Version = identity.Version;
  package.placement.SourcePath = path;
  // Comes before the early return below, so the entry names are examined even when the manifest
  // declares no packages.
  RefuseNuGetEntriesWindowsCannotPlace(archive, package.owner);
  // With no declarations, whether the list is absent or empty, there is nothing to compare with
  // and no digest was computed.
  if (expected.empty()) return;
  const auto it = expected.find(package.key);
  // As soon as one package is declared, a package file outside the declarations stops the install.
  if (it == expected.end()) {
    throw NuGetPayloadException("NuGet package '" + package.owner +
                                "' is not declared by the framework manifest.");
  }
  // A blank declared digest asks for the package's presence alone. Hex digits are compared
  // ignoring case, so an upper-case declaration matches the lower-case digest computed here.
  if (!text::IsBlank(it->second) && !EqualsIgnoreCase(package.digest, it->second)) {
    throw NuGetPayloadException("NuGet package hash mismatch for '" + package.owner + "'.");
  }
}

// The packages' indexes grouped by identity (ignoring case), each group in path order.
std::vector<std::vector<std::size_t>> GroupByIdentity(
    const std::vector<PackageInProgress>& packages) {
  std::map<std::string, std::size_t, LessIgnoreCase> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // The next free group number is stored only when the key is new; otherwise emplace leaves the
    // map alone and gives the existing entry. Keys A, B, a give the groups {0, 2} and {1}.
    const auto [it, added] = group_of.emplace(packages[i].key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// Runs on a worker thread and changes no PackageInProgress but the one passed in. Log lines are
// kept in that package instead of being sent on, as packages finish in no fixed order.
void StoreAndExtractLibraries(PackageInProgress& package, const std::filesystem::path& packages_dir,
                              const std::filesystem::path& libraries_dir, bool keep_lines,
                              const std::stop_token& stop) {
  common::errors::ThrowIfStopRequested(stop);
  NuGetPackagePlacement& placement = package.placement;
  // Package files come from a single folder, so their names differ and the parallel copies do not
  // write to the same path.
  const auto stored = packages_dir / package.file.filename();
  Files().CopyFile(package.file, stored, common::fs::CopyMode::Overwrite);
  placement.StoredPackagePath = stored.string();
  placement.Files.push_back(placement.StoredPackagePath);
  // Id and version can be used as folder names because ReadNuGetIdentity has refused those that
  // are not plain path segments.
  const auto package_libraries = libraries_dir / common::fs::PathFromUtf8(placement.Id) /
                                 common::fs::PathFromUtf8(placement.Version);
  Files().CreateFolders(package_libraries);
  placement.LibrariesDir = package_libraries.string();
  LineBuffer lines(package.lines);
  const auto archive = ZipArchive::Open(package.file);
  // Files already holds the stored package, so libraries are counted as the growth from here: 1
  // before and 4 after means 3 libraries.
  const std::size_t before = placement.Files.size();
  // A null sink spares collecting lines that nobody will receive.
  placement.TargetFramework =
      ExtractRuntimeLibraries(archive, package_libraries, package.owner, placement.Files,
                              keep_lines ? &lines : nullptr, stop);
  package.library_count = placement.Files.size() - before;
}

// Reads Status and RuntimeAssets, so both must be set and the placement not yet moved from. A full
// line reads "Installed framework NuGet package: A 1.0 (lib/net8.0, 2 assembly file(s), 1 runtime
// file(s) for win-x64)".
void LogInstalled(logging::ProgressSink* log, const NuGetPackagePlacement& placement,
                  std::size_t library_count) {
  const std::string owner = placement.Id + " " + placement.Version;
  std::string runtime_note;
  if (!placement.RuntimeAssets.Files.empty()) {
    runtime_note = ", " + std::to_string(placement.RuntimeAssets.Files.size()) +
                   " runtime file(s) for " +
                   text::Join(placement.RuntimeAssets.RuntimeIdentifiers, "/");
  }
  if (placement.Status == 1) {
    ReportTo(log,
             "Stored framework NuGet package with no managed libraries: " + owner + runtime_note);
  } else {
    ReportTo(log, "Installed framework NuGet package: " + owner + " (lib/" +
                      placement.TargetFramework.value_or("") + ", " +
                      std::to_string(library_count) + " assembly file(s)" + runtime_note + ")");
  }
}

// "<id> <version>" of a package key.
std::string DescribeKey(std::string_view key) {
  // Turns the key's line feed into a space for messages: "A", line feed, "1.0" becomes "A 1.0".
  std::string out(key);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The ".nupkg" files directly in the source folder, ordered by path ignoring case; a
// missing or empty folder is refused.
std::vector<std::filesystem::path> ListPayloadPackageFiles(
    const std::filesystem::path& package_source_dir) {
  if (!host_files::ReachesFolder(package_source_dir)) {
    throw NuGetPayloadException("Framework payload does not contain NuGetPackages: " +
                                package_source_dir.string());
  }
  std::vector<std::filesystem::path> package_files;
  for (const common::fs::FolderEntry& entry : Files().List(package_source_dir)) {
    // A folder whose name happens to end in ".nupkg" is passed over.
    if (host_files::TypeReached(entry) != std::filesystem::file_type::directory &&
        text::EndsWithIgnoreCase(entry.path.filename().string(), ".nupkg")) {
      package_files.push_back(entry.path);
    }
  }
  if (package_files.empty()) {
    throw NuGetPayloadException("Framework payload contains an empty NuGetPackages directory: " +
                                package_source_dir.string());
  }
  // This order decides more than the log: the later package wins a shared runtime path, and
  // packages of one identity are unpacked in it.
  std::stable_sort(package_files.begin(), package_files.end(), [](const auto& a, const auto& b) {
    return CompareIgnoreCase(a.string(), b.string()) < 0;
  });
  return package_files;
}

// The manifest's declared packages by key: the keys in the order declared, a repeated key
// keeping the last digest.
struct DeclaredPackageDigests {
  std::vector<std::string> Order;
  std::map<std::string, std::string, LessIgnoreCase> Expected;  // key -> declared SHA-256
};

DeclaredPackageDigests ReadDeclaredPackageDigests(
    const std::optional<std::vector<serialization::FrameworkManifestNuGetPackage>>& declared) {
  DeclaredPackageDigests digests;
  // An empty result switches off hashing, the comparison with the declarations and the final check
  // for missing packages.
  if (!declared) return digests;
  for (const auto& package : *declared) {
    // An absent id or version becomes empty text. No package can match such a key, since
    // ReadNuGetIdentity refuses an incomplete identity, so the entry is reported as missing at the
    // end.
    const std::string key = Key(package.Id.value_or(""), package.Version.value_or(""));
    // Must be asked before the insertion below, or no key would ever look new. Declaring "A 1.0"
    // and then "a 1.0" leaves one key in Order, in the first spelling, with the second digest.
    if (digests.Expected.find(key) == digests.Expected.end()) digests.Order.push_back(key);
    digests.Expected.insert_or_assign(key, package.Sha256.value_or(""));
  }
  return digests;
}

// The pool's folders that an install writes to.
struct NuGetPoolFolders {
  std::filesystem::path Packages;   // "NugetPkgs": the package files as they came
  std::filesystem::path Libraries;  // "NugetLibs": the managed libraries of each package
  std::filesystem::path Runtimes;   // "runtimes": the runtime assets of every package
};

// The pool's package and library folders, made, and named in the result; the runtimes
// folder is named only when runtime assets are extracted.
NuGetPoolFolders PreparePoolFolders(const std::filesystem::path& nugets_root,
                                    bool extract_runtime_assets,
                                    NuGetPayloadInstallResult& result) {
  const NuGetPoolFolders folders{nugets_root / "NugetPkgs", nugets_root / "NugetLibs",
                                 nugets_root / "runtimes"};
  // The runtimes folder is not made here: ExtractRuntimeAssets makes it with the first asset, so
  // RuntimesDir may name a folder that does not exist.
  Files().CreateFolders(folders.Packages);
  Files().CreateFolders(folders.Libraries);
  result.PackagesDir = folders.Packages.string();
  result.LibrariesDir = folders.Libraries.string();
  if (extract_runtime_assets) result.RuntimesDir = folders.Runtimes.string();
  return folders;
}

// Every package identified and checked against the manifest, in path order, before
// anything of any package is written; the digests first, side by side, as hashing only
// reads the files.
std::vector<PackageInProgress> CheckPackagesAgainstDeclaration(
    const std::vector<std::filesystem::path>& package_files, const DeclaredPackageDigests& declared,
    const std::stop_token& stop) {
  // Sized up front, so each parallel call writes the digest of its own element and the vector does
  // not grow meanwhile.
  std::vector<PackageInProgress> packages(package_files.size());
  for (std::size_t i = 0; i < packages.size(); ++i) packages[i].file = package_files[i];
  if (!declared.Expected.empty()) {
    ForEachInParallel(packages.size(), [&](std::size_t i) {
      common::errors::ThrowIfStopRequested(stop);
      packages[i].digest = common::trust::Sha256HexOfFile(packages[i].file);
    });
  }
  // One after another, so of several refused packages the first in path order is the one reported.
  for (PackageInProgress& package : packages) CheckDeclaration(package, declared.Expected);
  return packages;
}

// The libraries of different packages go to folders of their own, so packages are
// unpacked side by side; packages of one identity share a folder and go in path order.
void StoreAndExtractAllLibraries(std::vector<PackageInProgress>& packages,
                                 const NuGetPoolFolders& folders, bool keep_lines,
                                 const std::stop_token& stop) {
  const std::vector<std::vector<std::size_t>> groups = GroupByIdentity(packages);
  // An index belongs to exactly one group, so two threads do not share a PackageInProgress.
  ForEachInParallel(groups.size(), [&](std::size_t g) {
    for (const std::size_t i : groups[g]) {
      StoreAndExtractLibraries(packages[i], folders.Packages, folders.Libraries, keep_lines, stop);
    }
  });
}

// The runtime assets share one tree (the later package in path order wins a path), and
// the lines of every package are delivered in path order. Gives the keys installed.
std::set<std::string, LessIgnoreCase> FinishPackagesInOrder(
    std::vector<PackageInProgress>& packages, const std::filesystem::path& runtimes_root,
    bool extract_runtime_assets, NuGetPayloadInstallResult& result, logging::ProgressSink* log,
    const std::stop_token& stop) {
  // Runs on the calling thread after all libraries are unpacked, which is what makes the winner of
  // a shared runtime path and the order of the log lines repeatable.
  std::set<std::string, LessIgnoreCase> installed;
  std::map<std::string, std::string, LessIgnoreCase> runtime_owners;
  for (PackageInProgress& package : packages) {
    // The lines kept during library extraction go out first, ahead of this package's runtime
    // lines.
    for (const std::string& line : package.lines) ReportTo(log, line);
    NuGetPackagePlacement& placement = package.placement;
    if (extract_runtime_assets) {
      const auto archive = ZipArchive::Open(package.file);
      placement.RuntimeAssets = ExtractRuntimeAssets(archive, runtimes_root, package.owner,
                                                     placement.Files, runtime_owners, log, stop);
    } else {
      placement.RuntimeAssets = NuGetRuntimeAssetPlacement::Empty();
    }
    // Depends on libraries alone: a package that brings only runtime assets still gets Status 1.
    // LogInstalled reads the value below.
    placement.Status = package.library_count == 0 ? 1 : 0;
    result.Files.insert(result.Files.end(), placement.Files.begin(), placement.Files.end());
    installed.insert(package.key);
    LogInstalled(log, placement, package.library_count);
    // The placement is moved from here, so the copying of its files and its log line have to come
    // before.
    result.Packages.push_back(std::move(placement));
  }
  return installed;
}

// The counterpart of CheckDeclaration, which refuses packages that were not declared; this refuses
// declared ones that were not there. It runs last, so the packages that are present have already
// been written to the pool when it throws.
void RequireDeclaredPackagesInstalled(const std::vector<std::string>& declared_order,
                                      const std::set<std::string, LessIgnoreCase>& installed) {
  std::vector<std::string> missing;
  for (const auto& key : declared_order) {
    if (!installed.contains(key)) missing.push_back(DescribeKey(key));
  }
  if (!missing.empty()) {
    throw NuGetPayloadException("Framework payload is missing manifest-declared NuGet packages: " +
                                text::Join(missing, ", "));
  }
}

// The install itself; a payload that cannot be installed is NuGetPayloadException.
NuGetPayloadInstallResult InstallPackages(
    const std::filesystem::path& package_source_dir, const std::filesystem::path& nugets_root,
    const std::optional<std::vector<serialization::FrameworkManifestNuGetPackage>>& declared,
    logging::ProgressSink* log, bool extract_runtime_assets, const std::stop_token& stop) {
  if (text::IsBlank(common::fs::PathUtf8(package_source_dir))) {
    throw ArgumentError("packageSourceDir", "packageSourceDir is required.");
  }
  if (text::IsBlank(common::fs::PathUtf8(nugets_root))) {
    throw ArgumentError("nugetsRoot", "nugetsRoot is required.");
  }
  // Listed before the pool folders are made, so a missing or empty source folder leaves the pool
  // untouched.
  const std::vector<std::filesystem::path> package_files =
      ListPayloadPackageFiles(package_source_dir);
  const DeclaredPackageDigests digests = ReadDeclaredPackageDigests(declared);
  NuGetPayloadInstallResult result;
  const NuGetPoolFolders folders = PreparePoolFolders(nugets_root, extract_runtime_assets, result);
  std::vector<PackageInProgress> packages =
      CheckPackagesAgainstDeclaration(package_files, digests, stop);
  StoreAndExtractAllLibraries(packages, folders, log != nullptr, stop);
  const auto installed =
      FinishPackagesInOrder(packages, folders.Runtimes, extract_runtime_assets, result, log, stop);
  RequireDeclaredPackagesInstalled(digests.Order, installed);
  return result;
}

}  // namespace

// One shared instance, made on first use; the callers here copy it into their placements.
const NuGetRuntimeAssetPlacement& NuGetRuntimeAssetPlacement::Empty() {
  static const NuGetRuntimeAssetPlacement empty;
  return empty;
}

std::vector<NuGetPackagePlacement> NuGetPayloadInstallResult::Installed() const {
  std::vector<NuGetPackagePlacement> out;
  for (const auto& package : Packages) {
    if (package.Status == 0) out.push_back(package);
  }
  return out;
}

// Packages without managed libraries. They are stored in the pool all the same and may have placed
// runtime assets.
std::vector<NuGetPackagePlacement> NuGetPayloadInstallResult::Skipped() const {
  std::vector<NuGetPackagePlacement> out;
  for (const auto& package : Packages) {
    if (package.Status == 1) out.push_back(package);
  }
  return out;
}

// Counts per package, so a path that two packages both wrote counts twice.
std::int32_t NuGetPayloadInstallResult::RuntimeAssetFileCount() const {
  std::size_t count = 0;
  for (const auto& package : Packages) count += package.RuntimeAssets.Files.size();
  return static_cast<std::int32_t>(count);
}

// The union over all packages, an identifier differing only in case taken once in its first
// spelling, sorted ignoring case.
std::vector<std::string> NuGetPayloadInstallResult::RuntimeIdentifiers() const {
  std::vector<std::string> out;
  for (const auto& package : Packages) {
    for (const auto& rid : package.RuntimeAssets.RuntimeIdentifiers) {
      const bool known = std::any_of(
          out.begin(), out.end(), [&](const std::string& r) { return EqualsIgnoreCase(r, rid); });
      if (!known) out.push_back(rid);
    }
  }
  SortIgnoringCase(out);
  return out;
}

std::optional<std::string> NuGetPayloadLayout::SelectTargetFramework(
    const std::vector<std::string>& names, logging::ProgressSink* log) {
  return ChooseTargetFramework(names, log);
}

std::vector<std::string> NuGetPayloadLayout::CopySharedPayload(
    const std::filesystem::path& binaries_dir, const std::filesystem::path& nugets_root) {
  if (text::IsBlank(common::fs::PathUtf8(binaries_dir))) {
    throw ArgumentError("binariesDir", "binariesDir is required.");
  }
  if (text::IsBlank(common::fs::PathUtf8(nugets_root))) {
    throw ArgumentError("nugetsRoot", "nugetsRoot is required.");
  }
  std::vector<std::string> written;
  for (const char* folder : {"NugetLibs", "runtimes"}) {
    const auto source = binaries_dir / common::fs::PathFromUtf8(folder);
    // Either folder may be absent from the binaries; it then adds nothing to the result.
    if (!host_files::ReachesFolder(source)) continue;
    for (const auto& path :
         host_files::CopyTreeOverwrite(source, nugets_root / common::fs::PathFromUtf8(folder))) {
      written.push_back(path.string());
    }
  }
  return written;
}

// Writes nothing. For A 1.0 with "lib/net8.0/A.dll", net8.0 being chosen, and
// "runtimes/win-x64/native/e.dll" it gives "NugetLibs/A/1.0/A.dll" and
// "runtimes/win-x64/native/e.dll", libraries first.
std::vector<std::string> NuGetPayloadLayout::PoolPathsOf(const ZipArchive& package) {
  const Identity identity = ReadNuGetIdentity(package, package.path().string());
  std::vector<std::string> paths;
  // The loop binds to a member of the returned temporary, which keeps the whole temporary alive
  // until the loop ends.
  for (const auto* entry : ChooseLibraries(package, nullptr).entries) {
    paths.push_back("NugetLibs/" + identity.Id + "/" + identity.Version + "/" +
                    std::string(BareFileName(entry->name)));
  }
  for (const auto& entry : package.Entries()) {
    if (std::optional<std::string> asset = RuntimeAssetBelow(entry)) {
      paths.push_back("runtimes/" + *asset);
    }
  }
  return paths;
}

NuGetPayloadInstallResult NuGetPayloadLayout::Install(
    const std::filesystem::path& package_source_dir, const std::filesystem::path& nugets_root,
    const std::optional<std::vector<serialization::FrameworkManifestNuGetPackage>>& packages,
    logging::ProgressSink* log, bool extract_runtime_assets, const std::stop_token& stop) {
  NuGetPayloadInstallResult result;
  try {
    result = InstallPackages(package_source_dir, nugets_root, packages, log, extract_runtime_assets,
                             stop);
  } catch (const NuGetPayloadException& error) {
    // Keeps the original exception as the cause. Other kinds, such as ArgumentError for a blank
    // folder or a stop request, are not converted and reach the caller as thrown.
    throw errors::InstallationAbortedException(errors::setup_error_codes::kInstallFailed,
                                               error.what(), std::current_exception());
  }
  // The summary is written only for installs that extract runtime assets. It ends, for example, in
  // "3 runtime file(s) across 2 RID(s): linux-x64, win-x64."
  if (log != nullptr && extract_runtime_assets) {
    const auto identifiers = result.RuntimeIdentifiers();
    ReportTo(log, "Framework NuGet payload: " + std::to_string(result.Installed().size()) +
                      " package(s) with managed libraries, " +
                      std::to_string(result.Skipped().size()) + " without, " +
                      std::to_string(result.RuntimeAssetFileCount()) + " runtime file(s) across " +
                      std::to_string(identifiers.size()) + " RID(s)" +
                      (identifiers.empty() ? std::string() : ": " + text::Join(identifiers, ", ")) +
                      ".");
  }
  return result;
}

}  // namespace morvantel::core::framework
