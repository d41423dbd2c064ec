// The checks of a Framework payload that both framework roads make before the pool is
// trusted: the cross-channel coverage of the platform-owned assemblies and the channel
// of the third-party closure.

#include <algorithm>
#include <map>
#include <set>

#include "common/archive/zip_archive.h"
#include "common/text/ascii_text.h"
#include "core/framework/framework_install_run.h"
#include "core/framework/framework_installer.h"
#include "core/framework/install_refusal.h"
#include "core/framework/instance_pool_router.h"
#include "core/framework/nuget_payload_layout.h"
#include "core/framework/version_markers.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using common::text::EndsWithIgnoreCase;
using common::text::Join;
using common::text::LessIgnoreCase;
using common::text::Split;
using common::text::StartsWithIgnoreCase;
using logging::ReportTo;

using NameSet = std::set<std::string, LessIgnoreCase>;

// Compares the extension ignoring case, so "A.DLL" passes as well as "a.dll". It looks at the name
// alone, so callers exclude directories themselves.
bool IsDll(const fs::path& file) {
  return EndsWithIgnoreCase(file.filename().string(), ".dll");
}

// Cuts at the last dot only, so "A.B.dll" becomes "A.B" and the inner dots of an assembly name
// survive. A name without a dot comes back whole.
std::string WithoutExtension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

// The ".nupkg" files directly in the folder; none when it is missing.
std::vector<fs::path> PackageFiles(const fs::path& package_dir) {
  std::vector<fs::path> files;
  std::error_code missing;
  // The error_code overload turns a folder that cannot be opened into an empty range instead of an
  // exception. It covers the opening only: an error while advancing through the folder still
  // throws.
  for (const auto& entry : fs::directory_iterator(package_dir, missing)) {
    if (!entry.is_directory() && EndsWithIgnoreCase(entry.path().filename().string(), ".nupkg")) {
      files.push_back(entry.path());
    }
  }
  return files;
}

// Builds the Binaries side of the coverage comparison. It looks only at files directly in the
// folder and applies the same name filter and extension stripping as
// AddPackagedPlatformAssemblies. The two must stay in step, or the sets would differ for reasons
// that have nothing to do with the payload.
NameSet FlatPlatformAssemblies(const fs::path& binaries_dir) {
  NameSet names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(binaries_dir, missing)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() && IsDll(entry.path()) &&
        FrameworkInstaller::IsCrossChannelComparable(name)) {
      names.insert(WithoutExtension(name));
    }
  }
  return names;
}

// The platform-owned assemblies the package carries under its chosen "lib/<tfm>/".
void AddPackagedPlatformAssemblies(const fs::path& package, NameSet& names,
                                   logging::ProgressSink* log) {
  // Works in two passes because the target framework can be chosen only once every folder under
  // "lib/" is known. The first pass collects the dll entries and their distinct folders, the
  // second keeps the entries below the chosen folder. Names are added to the caller's set, so
  // calls for several packages build up a union.
  const auto archive = common::archive::ZipArchive::Open(package);
  std::vector<std::string> libraries;
  std::vector<std::string> folders;
  for (const auto& entry : archive.Entries()) {
    if (!StartsWithIgnoreCase(entry.name, "lib/") || !EndsWithIgnoreCase(entry.name, ".dll")) {
      continue;
    }
    libraries.push_back(entry.name);
    const auto parts = Split(entry.name, '/');
    // Folders are compared ignoring case, so "lib/net8.0/" and "lib/Net8.0/" offer one candidate,
    // in the spelling met first.
    const bool known = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
      return common::text::EqualsIgnoreCase(f, parts[1]);
    });
    // Three parts are needed for the middle one to be a folder. "lib/net8.0/A.dll" splits into
    // three and offers "net8.0", while "lib/A.dll" splits into two, and its second part is a file
    // name that must not be offered as a framework.
    if (parts.size() >= 3 && !known) folders.emplace_back(parts[1]);
  }
  const std::optional<std::string> chosen = NuGetPayloadLayout::SelectTargetFramework(folders, log);
  // Without a chosen framework the package adds no names. An assembly that only this package
  // carries is then reported as missing from the packages.
  if (!chosen) return;
  // The closing slash makes the match cover a whole folder name: "lib/net8.0/" does not match
  // entries under "lib/net8.0-windows/".
  const std::string prefix = "lib/" + *chosen + "/";
  for (const std::string& library : libraries) {
    if (!StartsWithIgnoreCase(library, prefix)) continue;
    // Takes the last path segment, so a dll nested deeper below the chosen folder counts under its
    // bare file name.
    const std::string last(Split(library, '/').back());
    if (!last.empty() && FrameworkInstaller::IsCrossChannelComparable(last)) {
      names.insert(WithoutExtension(last));
    }
  }
}

// The names of the first set that the second lacks, sorted ordinally.
std::vector<std::string> Missing(const NameSet& from, const NameSet& in) {
  std::vector<std::string> missing;
  for (const std::string& name : from) {
    if (!in.contains(name)) missing.push_back(name);
  }
  // The set iterates in an order that ignores case, so the names are sorted again by byte value.
  // "a" and "B" come out of the set in that order and leave here as "B", "a".
  std::sort(missing.begin(), missing.end());
  return missing;
}

}  // namespace

// Compares two sets of assembly names, one from the flat folder and one united over all embedded
// packages, and refuses the install when either holds a name the other lacks. Only names are
// compared, not versions or contents.
void FrameworkInstaller::VerifyPlatformAssemblyCoverage(const fs::path& package_dir,
                                                        const fs::path& binaries_dir,
                                                        std::string_view version,
                                                        logging::ProgressSink* log) {
  const NameSet binaries = FlatPlatformAssemblies(binaries_dir);
  // Tested before any package is opened. With an empty flat set, every packaged assembly would
  // otherwise be reported as absent from Binaries/, and a packages-only payload would be refused.
  if (binaries.empty()) {
    ReportTo(log,
             "Framework payload carries no flat platform-owned assemblies under Binaries/ — "
             "packages-only layout, cross-channel coverage check skipped.");
    return;
  }
  const std::vector<fs::path> packages = PackageFiles(package_dir);
  // With no packages there is no second channel to compare with, so the check ends without a
  // message.
  if (packages.empty()) return;
  NameSet packaged;
  // One carrying package is enough for a name to be covered, since all packages feed the same set.
  for (const fs::path& package : packages) AddPackagedPlatformAssemblies(package, packaged, log);

  const std::vector<std::string> only_flat = Missing(binaries, packaged);
  const std::vector<std::string> only_packaged = Missing(packaged, binaries);
  // Both directions are gathered before refusing, so one message shows the whole disagreement.
  // With A and B in Binaries/ and B and C in the packages, A is listed as carried by no package
  // and C as absent from Binaries/.
  std::vector<std::string> problems;
  if (!only_flat.empty()) {
    problems.push_back("present in Binaries/ but carried by NO embedded package (" +
                       std::to_string(only_flat.size()) + "): " + Join(only_flat, ", "));
  }
  if (!only_packaged.empty()) {
    problems.push_back("carried by an embedded package but absent from Binaries/ (" +
                       std::to_string(only_packaged.size()) + "): " + Join(only_packaged, ", "));
  }
  if (!problems.empty()) {
    RefuseInstall("Framework package " + std::string(version) +
                  " is internally inconsistent: its flat Binaries/ listing and its embedded NuGet "
                  "packages do not cover the same set of platform-owned assemblies. " +
                  Join(problems, "; ") +
                  ". A pool assembled from a partial payload fails at assembly-resolution time "
                  "instead, far from this cause. " +
                  std::string(kRetryInAnotherFolder));
  }
  // Reached only when neither set lacks a name of the other, so the size of the flat set is the
  // count for both channels.
  ReportTo(log, "Framework payload coverage verified for " + std::string(version) + ": " +
                    std::to_string(binaries.size()) +
                    " platform-owned assemblies present in BOTH Binaries/ and the " +
                    std::to_string(packages.size()) + " embedded NuGet package(s).");
}

// Decides where the third-party assemblies come from. Files in the payload win, then foreign
// packages declared in the manifest, and the install is refused when both counts are zero. It
// reports or refuses but copies and fetches nothing.
void FrameworkInstaller::ResolveForeignClosureChannel(
    const fs::path& binaries_dir,
    const std::vector<serialization::FrameworkManifestNuGetPackage>& declared_packages,
    logging::ProgressSink* log) {
  // The three counts do not overlap: the first two walk their own subfolders, while the flat count
  // does not descend into any. A missing subfolder adds 0, so a single file in one place is enough
  // to settle on the payload.
  const std::int64_t payload_files = CountFiles(binaries_dir / "NugetLibs") +
                                     CountFiles(binaries_dir / "runtimes") +
                                     CountFlatForeignAssemblies(binaries_dir);
  const auto foreign =
      std::count_if(declared_packages.begin(), declared_packages.end(),
                    [](const serialization::FrameworkManifestNuGetPackage& package) {
                      // An entry with an absent or empty id is not recognised as owned and
                      // therefore counts as foreign.
                      return !IsMorvantelOwnedPackageId(package.Id);
                    });
  if (payload_files > 0) {
    ReportTo(log, "Third-party closure: from the payload (" + std::to_string(payload_files) +
                      " file(s) under Binaries/NugetLibs, Binaries/runtimes and the flat Binaries "
                      "listing)" +
                      (foreign > 0 ? ", plus " + std::to_string(foreign) +
                                         " foreign package(s) from the NuGet channel."
                                   : std::string(".")));
    return;
  }
  if (foreign > 0) {
    ReportTo(log, "Third-party closure: from the NuGet channel (" + std::to_string(foreign) +
                      " foreign package(s) in manifest.packages[]). The payload carried no foreign "
                      "tree — that is the expected shape since "
                      "Categories:Framework:EmitForeignPayload was retired, not a defect.");
    return;
  }
  // An empty package list also ends here, because zero declared packages means zero foreign ones.
  RefuseInstall(
      "Framework payload carries NO third-party closure in any channel: no Binaries/NugetLibs, "
      "no Binaries/runtimes, no foreign assembly in the flat Binaries listing, and every one of "
      "the " +
      std::to_string(declared_packages.size()) +
      " package(s) in manifest.packages[] is Morvantel-owned. Every host resolves its "
      "third-party assemblies from Version/Current/Nugets, so this instance would install "
      "cleanly and then fail at assembly resolution the first time a service starts — the "
      "failure would surface as a FileNotFoundException or DllNotFoundException with nothing "
      "pointing back here. Acquiring the closure from the NuGet feed instead is NOT yet "
      "possible during a fresh install: this installer holds no feed credential (the key "
      "arrives with registration, and registration needs a running console host), so the "
      "anonymous feed surface has to land first. Re-publish the framework with "
      "Categories:Framework:EmitForeignPayload=true, or with "
      "Categories:Framework:HostClosureAsPackages=true so the closure ships as packages. " +
      std::string(kRetryInAnotherFolder));
}

std::optional<std::string> FrameworkInstaller::ReadCurrentVersion(const fs::path& version_dir) {
  return VersionMarkers::ReadCurrentVersion(version_dir);
}

// Turns the layout's routes into the package records declared in the manifest, in layout order. An
// entry listed twice yields its package twice. A route without a matching declaration refuses the
// whole install instead of being skipped.
std::vector<serialization::FrameworkManifestNuGetPackage> FrameworkInstaller::ResolveLayoutPackages(
    const serialization::FrameworkPackageManifest& manifest,
    const serialization::FrameworkManifestPayloadLayout& layout) {
  std::map<std::string, serialization::FrameworkManifestNuGetPackage, LessIgnoreCase> declared;
  for (const auto& package :
       manifest.Packages.value_or(std::vector<serialization::FrameworkManifestNuGetPackage>{})) {
    // The key joins id and version, so "A" at "1.0" is stored as "A/1.0", and two versions of one
    // id stay separate. Keys compare ignoring case, and emplace keeps the first of two equal
    // declarations.
    declared.emplace(package.Id.value_or("") + "/" + package.Version.value_or(""), package);
  }
  std::vector<serialization::FrameworkManifestNuGetPackage> routed;
  for (const auto& entry :
       layout.Entries.value_or(std::vector<serialization::FrameworkManifestPayloadEntry>{})) {
    // Absent values become empty here just as they do in the declared keys, so an entry without a
    // version matches only a declaration that has none either.
    const std::string id = entry.Id.value_or("");
    const std::string version = entry.Version.value_or("");
    const auto found = declared.find(id + "/" + version);
    if (found == declared.end()) {
      // The target serves the message only and plays no part in the match.
      const std::string target = entry.Target.value_or("");
      RefuseInstall(
          "manifest.payloadLayout routes '" + id + "' " + version + " to '" +
          (common::text::IsAsciiBlank(target) ? std::string("(category root)") : target) +
          "', but manifest.packages[] does not declare that id at that version, so its "
          "contents could not be verified against anything. The two lists are emitted from "
          "the same source by the producer — a disagreement between them means the release "
          "was built by a tool that no longer matches this installer. " +
          std::string(kRetryInAnotherFolder));
    }
    // The manifest's record is returned, not the layout entry. Getting here relies on
    // RefuseInstall not returning, since the iterator would otherwise be the end of the map.
    routed.push_back(found->second);
  }
  return routed;
}

// Counts everything below the directory at any depth that is not itself a directory, so a tree of
// empty folders gives 0. Directory symlinks are not followed, which is the iterator's default.
std::int64_t FrameworkInstaller::CountFiles(const fs::path& directory) {
  std::int64_t count = 0;
  std::error_code missing;
  for (auto it = fs::recursive_directory_iterator(directory, missing);
       !missing && it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) ++count;
  }
  return count;
}

// Tests ownership directly instead of through IsCrossChannelComparable, so a platform-owned "MV_"
// dll is not mistaken for a third-party one.
std::int64_t FrameworkInstaller::CountFlatForeignAssemblies(const fs::path& directory) {
  std::int64_t count = 0;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(directory, missing)) {
    if (!entry.is_directory() && IsDll(entry.path()) &&
        !InstancePoolRouter::IsPlatformOwned(entry.path().filename().string())) {
      ++count;
    }
  }
  return count;
}

// The dot in the first prefix matters: "Morvantel.Core" is owned and so is the bare "Morvantel",
// but "MorvantelTools" is not.
bool FrameworkInstaller::IsMorvantelOwnedPackageId(std::optional<std::string_view> package_id) {
  if (!package_id || package_id->empty()) return false;
  return StartsWithIgnoreCase(*package_id, "Morvantel.") ||
         StartsWithIgnoreCase(*package_id, "MV_") ||
         common::text::EqualsIgnoreCase(*package_id, "Morvantel");
}

// Both sides of the coverage check filter through this function, so a dll whose name starts with
// "MV_" may sit in just one channel without causing a refusal.
bool FrameworkInstaller::IsCrossChannelComparable(std::string_view file_name) {
  return InstancePoolRouter::IsPlatformOwned(file_name) && !StartsWithIgnoreCase(file_name, "MV_");
}

}  // namespace morvantel::core::framework
