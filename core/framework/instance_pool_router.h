#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "core/framework/pool_placement.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::framework {

// Deploys a host category's payload into its host directory without losing what the
// operator configured there, and keeps the ledger of where every host file came from.
class InstancePoolRouter final {
 public:
  InstancePoolRouter() = delete;

  // One host directory's deployment.
  struct HostDirDeployment {
    std::filesystem::path BinariesDir{};  // the category's payload
    std::filesystem::path TargetDir{};    // the host directory to build
    // The host directory as the previous install left it (the swap's backup); nothing, or a
    // folder that does not exist, for a first install.
    std::optional<std::filesystem::path> PreviousDir{};
    std::string Label{};    // the install category's name, in log lines and placements
    std::string Release{};  // the release being deployed, in placements
    // Delete ".dll"/".pdb" files of the previous install that the payload no longer has,
    // so a stale copy is not loaded instead of the pooled one.
    bool PurgeStaleManagedFiles = false;
    // The folder the files are written into when it is not TargetDir itself: one beside it
    // that the caller renames into TargetDir's place once it is built. Placements name the
    // files at TargetDir all the same.
    std::optional<std::filesystem::path> BuildDir{};
    // Called once the previous install is copied, before the payload goes over it.
    std::function<void()> PreviousInstallCopied{};
    // The run's stop request, looked at before each payload file is copied
    // (common::errors::StopRequestedError): a large host folder is not built to its end
    // for a run that is to stop.
    std::stop_token Cancellation{};
  };

  // Rebuilds the host directory (in the build folder when one is given): copies the
  // previous directory (when given and present) into it, snapshots the preserved configuration
  // files, overlays the payload from the binaries folder, puts the snapshot back so the operator's
  // configuration wins, then purges (when asked: ".dll"/".pdb") or keeps the files of the previous
  // install that the payload no longer has. Returns the placements in the order made. Blank folders
  // are common::errors::ArgumentError ("binariesDir is required.", "targetDir is required.").
  // File-system errors other than an unreadable configuration file and a failed purge
  // propagate.
  static std::vector<PoolPlacement> DeployHostDir(const HostDirDeployment& deployment,
                                                  logging::ProgressSink* log);
  // The same, with the deletion of purged files handed in: the seam through which tests
  // make a deletion fail as a locked file makes it fail on the server.
  using FileRemover = std::function<void(const std::filesystem::path&)>;
  static std::vector<PoolPlacement> DeployHostDir(const HostDirDeployment& deployment,
                                                  logging::ProgressSink* log,
                                                  const FileRemover& remove_file);

  // The placements DeployHostDir would make when the host directory (TargetDir, no build
  // folder) already holds what it would build there from the payload and itself: every
  // payload file as a file of its own (no link) with the payload file's SHA-256 digest, a
  // preserved configuration file only there (the directory's own copy wins), and, when stale
  // managed files are purged, none of them. Nothing when the deployment would change the
  // directory, or it is no real folder. Errors reading a file propagate.
  static std::optional<std::vector<PoolPlacement>> PlacementsIfAlreadyDeployed(
      const HostDirDeployment& deployment);

  // Writes "pool-manifest.json" into the folder (nothing for a blank folder): one record
  // per target, targets compared ignoring case, a later placement replacing an earlier
  // one's content in its place.
  static void WriteLedger(const std::filesystem::path& folder,
                          const std::vector<PoolPlacement>& placements, logging::ProgressSink* log,
                          const common::time::Clock& clock);
  // The ledger's text, as WriteLedger writes it.
  static std::string BuildLedgerText(const std::vector<PoolPlacement>& placements,
                                     std::int64_t utc_ticks);

  // True for ids that begin with "Morvantel." or "MV_", ASCII case ignored.
  static bool IsPlatformOwned(std::string_view id);
  // The folder's "Binaries" sub-folder when it exists, else the folder itself.
  static std::filesystem::path ResolveBinariesDir(const std::filesystem::path& folder);
  // "<type> errno=<code> hresult=0x<8 hex digits>": the operating system's error number of
  // a system error and its result code (0x8007 and the number's low 16 bits), 0 and 0 for
  // failures that carry none.
  static std::string DescribeIoError(const std::exception_ptr& failure);

  // Preserved configuration files, by name alone, ASCII case ignored: "web.config", any
  // "*.config", any "appsettings*.json". "*.runtimeconfig.json" is payload.
  static bool IsPreservedConfigFile(std::string_view file_name);
  // JSON string escaping of the ledger: \t \n \r \" \\, other characters below 32 as
  // \u00xx, invalid UTF-8 as U+FFFD, everything else as it is.
  static std::string JsonEscape(std::string_view text);
};

}  // namespace morvantel::core::framework
