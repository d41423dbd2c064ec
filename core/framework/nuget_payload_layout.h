#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/zip_archive.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

// The native runtime assets written for one package.
struct NuGetRuntimeAssetPlacement {
  std::vector<std::string> RuntimeIdentifiers;  // distinct, sorted ignoring case
  std::vector<std::string> Files;               // written paths, in archive order
  static const NuGetRuntimeAssetPlacement& Empty();
};

// One package installed into the pool.
struct NuGetPackagePlacement {
  std::string Id;       // as the ".nuspec" spells it
  std::string Version;  // as the ".nuspec" spells it
  std::string SourcePath;
  std::string StoredPackagePath;  // its copy in "NugetPkgs"
  std::string LibrariesDir;       // "NugetLibs/<id>/<version>", created even when empty
  std::optional<std::string> TargetFramework;  // the chosen "lib/" folder; none without libraries
  std::vector<std::string> Files;              // stored package, library files, runtime files
  NuGetRuntimeAssetPlacement RuntimeAssets;
  std::int32_t Status = 0;  // 0: libraries extracted; 1: stored without managed libraries
};

struct NuGetPayloadInstallResult {
  std::string PackagesDir;   // "NugetPkgs"
  std::string LibrariesDir;  // "NugetLibs"
  std::string RuntimesDir;   // "runtimes", "" when runtime assets were not asked for
  std::vector<NuGetPackagePlacement> Packages;  // in processing order
  std::vector<std::string> Files;               // every file written, in order

  std::vector<NuGetPackagePlacement> Installed() const;
  std::vector<NuGetPackagePlacement> Skipped() const;
  std::int32_t RuntimeAssetFileCount() const;
  std::vector<std::string> RuntimeIdentifiers() const;  // distinct and sorted, ignoring case
};

// A framework payload that cannot be installed into the pool.
class NuGetPayloadException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the framework's NuGet packages into the instance's shared pool
// ("Version/Current/Nugets"): a copy of each package in "NugetPkgs", the managed libraries
// of its one best target framework in "NugetLibs/<id>/<version>", and optionally its
// native runtime assets in "runtimes". Names taken from inside a package (its id and
// version, its entry names) never lead outside the pool folder they are meant for.
class NuGetPayloadLayout final {
 public:
  NuGetPayloadLayout() = delete;

  // The ".nupkg" files directly in the source folder, in path order (ignoring case), each
  // checked against the manifest's package list (when there is one and it is not empty) by
  // identity and digest; a package two of whose entries name one file or folder as Windows
  // compares names, or one of whose names Windows reads otherwise
  // (common::archive::RefuseEntriesWindowsCannotPlace), is refused before anything of any
  // package is written. Blank folders are
  // common::errors::ArgumentError; a payload that cannot be installed is
  // core::errors::InstallationAbortedException code 6, carrying the NuGetPayloadException that
  // refused it; unreadable archives, ".nuspec" XML or files their own errors. A failure leaves the
  // packages already written in place. With runtime assets asked for, a summary line ends the run's
  // lines. A triggered stop token ends it before the next package or entry it would hash or
  // write (common::errors::StopRequestedError), what it wrote left in place as after a
  // failure.
  static NuGetPayloadInstallResult Install(
      const std::filesystem::path& package_source_dir, const std::filesystem::path& nugets_root,
      const std::optional<std::vector<serialization::FrameworkManifestNuGetPackage>>& packages,
      logging::ProgressSink* log, bool extract_runtime_assets, const std::stop_token& stop = {});

  // Copies a payload's prebuilt "Binaries/NugetLibs" and "Binaries/runtimes" into the
  // pool, replacing files; returns the written paths.
  static std::vector<std::string> CopySharedPayload(const std::filesystem::path& binaries_dir,
                                                    const std::filesystem::path& nugets_root);

  // The best "lib/" folder among the names, or nothing for none: "net10.0" at once, else
  // the highest-ranked recognised name (net8.0 over netcoreapp3.1 over netstandard2.1 over
  // a name above net10.0 over net48), else the last name in ordinal order ignoring case.
  static std::optional<std::string> SelectTargetFramework(const std::vector<std::string>& names,
                                                          logging::ProgressSink* log);

  // Where the package's files land below the pool folder, "/"-separated: its libraries in
  // "NugetLibs/<id>/<version>/<file>" and its runtime assets in "runtimes/<rid>/...", as
  // Install places them (the package file itself goes to "NugetPkgs/" under its own name).
  // Throws as Install does for a package without a usable identity.
  static std::vector<std::string> PoolPathsOf(const common::archive::ZipArchive& package);

  struct Identity {
    std::string Id;
    std::string Version;
  };
  // The id and version of the package's root ".nuspec"; NuGetPayloadException for a
  // package without one or with an incomplete or unusable identity.
  static Identity ReadIdentity(const std::filesystem::path& package_path);
};

}  // namespace morvantel::core::framework
