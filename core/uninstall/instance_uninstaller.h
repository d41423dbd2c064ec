#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/file_removal.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/uninstall_result.h"
#include "core/uninstall/uninstall_scope.h"
#include "platform/iis/iis_site_ownership.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {
class ServiceQuery;
}  // namespace morvantel::platform

namespace morvantel::core::uninstall {

// What the uninstaller works through. The entry point hands in the process's own; tests
// hand in a scripted tool runner, a fake clock and clients of their own.
struct InstanceUninstallerServices {
  // The machine: its service manager's registrations, its Windows folder (appcmd.exe),
  // its drive roots and the fixed scan roots of the neighbour snapshot.
  const platform::Machine& machine;
  // Runs sc.exe and appcmd.exe.
  platform::ToolRunner& runner;
  common::time::Clock& clock;
  // Makes the client of the one deregistration request, limited to the given time. None:
  // a CurlHttpClient under normal CA verification.
  std::function<std::unique_ptr<net::HttpClient>(std::chrono::milliseconds time_limit)>
      http_client_factory = {};
  // How directories and the manifest are removed. None: this machine's own, which never
  // follows a link out of the install root.
  FileRemoval* file_removal = nullptr;
  // How long one appcmd.exe run may take before it is killed.
  std::chrono::milliseconds appcmd_time_limit = std::chrono::seconds{60};
  // The run's environment, which says where the current user's desktop is (the install's
  // console shortcut). Required.
  platform::EnvironmentLookup environment = {};
  // The user's temporary folder as the run's environment names it, where offline installs
  // stage their payload. Required.
  std::function<std::filesystem::path()> temp_folder = {};
};

// The instance's install manifest as a run finds it in the installation folder: read once
// (InstanceUninstaller::FindManifest), under the folder's lock, and handed to every step that
// goes by it, so that the notice, the plan and the removal act on one reading.
struct FoundManifest {
  // The instance's manifest (InstanceUninstaller::TryLoadManifest); none when none reads.
  std::optional<serialization::InstallManifest> Manifest;
  // Without one: the instance's own manifest file when it is there and does not read
  // (InstanceUninstaller::TornManifestPath); empty otherwise.
  std::string Torn;

  const serialization::InstallManifest* Get() const { return Manifest ? &*Manifest : nullptr; }
};

// Removes one instance from the machine exactly as its install manifest records it, and
// touches nothing that another instance still uses or owns. One run, in this order: load
// the manifest, record every other instance's payload, deregister a secondary from its
// MAIN instance, remove the Windows services, remove the IIS site and pool, delete the
// instance's files, and prove that no neighbour lost a payload artefact. Each scope that
// completes is written back into the manifest ("completedScopes"), so a run that stopped
// half way can simply be repeated: every step tolerates what an earlier run removed.
//
// Beyond its files, what the uninstaller deletes is confined to what the instance owns:
// a service, site or pool is removed only under a name scoped to this instance; a name the
// manifest records for another instance, or for no instance, is left alone with a warning.
//
// The object keeps no state between runs.
class InstanceUninstaller {
 public:
  // The order services are removed in: the supervising update service first (so it cannot
  // restart what is being removed), the application service last.
  static constexpr std::array<std::string_view, 4> ServiceRemovalOrder = {
      common::instance_layout::service_roles::kUpdateService,
      common::instance_layout::service_roles::kWebPortal,
      common::instance_layout::service_roles::kWorkflowService,
      common::instance_layout::service_roles::kApplicationService};

  static constexpr std::chrono::milliseconds kDeregisterTimeLimit = std::chrono::seconds{10};
  static constexpr std::string_view kDeregisterPath = "/gate/runtimeservice/Federation.Deregister";
  // appcmd.exe's code for "Cannot find SITE/APPPOOL object": what a repeated run meets.
  static constexpr int kAppcmdNotFound = 1168;

  // Throws common::errors::ArgumentNullError ("services") for services without their
  // environment or temporary folder.
  explicit InstanceUninstaller(InstanceUninstallerServices services);

  // Removes the instance named from the install root install_dir (the folder holding
  // "Setup", "Services", "Web" and "Apps"). The name stands for the instance the install
  // made of it (its letters and digits). Files are deleted only when delete_files is set and
  // the scope holds Files; a run that deletes them also drops the instance's queued store
  // registrations, the console shortcut the install put on the desktop and its offline
  // staging, all before the manifest goes (see InstanceFileRemover::DeleteFiles), and only
  // for a folder that holds the instance. Every step and warning goes to the progress sink.
  // Without a manifest (none, or the instance's own one torn, which is said) the derived
  // folders are deleted only when the folder, as it stood before this run removed anything,
  // proves to hold the instance (InstanceFileRemover::ProveInstall). release_run_lock: the
  // caller's lock of the installation folder, let go just before the file step prunes
  // "Setup" and the root; the caller still lets go when the run ends before.
  // A folder that holds nothing of the instance (no manifest, torn or whole, nothing that
  // proves an install, no service of its names, no IIS site of its name) is left as it is:
  // the run says the instance is not installed there and removes nothing (NothingInstalled).
  // Otherwise the run first sweeps what runs of any verb left in the folder
  // (RemoveFolderRunLeftovers); the caller holds the folder's run lock.
  // Ok when every attempted step succeeded, nothing was refused and no other instance lost
  // a payload artefact; not Ok when the run finished with warnings: the result says which
  // (Incomplete and Survivors: what the run tried and could not remove; Refused: what a
  // protection rule kept; Neighbours: the after-check of the file step). Throws
  // common::errors::ArgumentError (parameter "instanceName") for a blank name and one the
  // install's name rule refuses (common::instance_layout::InstanceName; the verb refuses
  // those first, and hands over the name it parsed); UninstallCancelledError when the token
  // is triggered during service removal or file deletion.
  // The instance as the verb made it (its layout: the installation folder the verb parsed,
  // normal as core::input::InstallFolder::Parse makes it, and the name), with its manifest as
  // the run found it (FindManifest).
  // The overloads that take the folder as text normalise it first (NormalizeRootPath): a
  // blank text, or one that does not normalise, is no folder.
  UninstallResult UninstallAsync(const common::instance_layout::InstanceLayout& instance,
                                 const FoundManifest& found, bool delete_files,
                                 UninstallScope scope, logging::ProgressSink* progress,
                                 std::stop_token ct = {},
                                 const RunLockRelease& release_run_lock = {}) const;
  // The instance named by texts, its manifest found first.
  UninstallResult UninstallAsync(std::string_view instance_name, std::string_view install_dir,
                                 bool delete_files, UninstallScope scope,
                                 logging::ProgressSink* progress, std::stop_token ct = {},
                                 const RunLockRelease& release_run_lock = {}) const;
  UninstallResult UninstallAsync(const common::instance_layout::InstanceName& instance_name,
                                 std::string_view install_dir, bool delete_files,
                                 UninstallScope scope, logging::ProgressSink* progress,
                                 std::stop_token ct = {},
                                 const RunLockRelease& release_run_lock = {}) const;

  // Whether the installation folder holds nothing of the instance: no manifest of it (torn or
  // whole), nothing that proves an install of it, no service of its names and no IIS site of
  // its name. UninstallAsync then removes nothing; a dry run plans nothing.
  bool FindsNoInstall(const common::instance_layout::InstanceLayout& instance,
                      const FoundManifest& found) const;
  bool FindsNoInstall(const common::instance_layout::InstanceName& instance_name,
                      std::string_view install_dir) const;

  // The instance's manifest in its installation folder, or its torn own file (FoundManifest);
  // nothing of either for a blank folder.
  static FoundManifest FindManifest(const common::instance_layout::InstanceLayout& instance,
                                    const common::time::Clock& clock);

  // The instance's manifest: the file of its normalised name when that records this
  // instance (a hand-edited file at that name may record another, and the other's manifest
  // must not steer this removal), else the first "instance-*.json" of the "Setup" folder,
  // in name order, whose instance name normalises to the name ignoring case. Nothing on
  // any failure.
  static std::optional<serialization::InstallManifest> TryLoadManifest(
      const common::instance_layout::InstanceLayout& instance, const common::time::Clock& clock);
  static std::optional<serialization::InstallManifest> TryLoadManifest(
      std::string_view install_dir, const common::instance_layout::InstanceName& instance_name,
      const common::time::Clock& clock);

  // The manifest read leniently, with its paths part repaired: an absent one becomes an
  // empty one, and a manifest path that is blank or names any other file than the one read
  // becomes the path read, so that the scope record and the file step act on this file.
  static std::optional<serialization::InstallManifest> ReadManifest(
      std::string_view path, const common::time::Clock& clock);

  // Tells a secondary's MAIN instance that the node is going (one POST, 10 seconds at
  // most). True only when MAIN accepted; every other outcome is a progress line. install_dir:
  // the installation folder (normal), where the node's fingerprint lies when the manifest
  // records no folder.
  bool DeregisterFromMainAsync(const serialization::InstallManifest* manifest,
                               const std::filesystem::path& install_dir,
                               logging::ProgressSink* progress, std::stop_token ct) const;

  // The node fingerprint: the first "instance.fingerprint" (the instance's "Cache" folder,
  // then the install root's) whose trimmed text is a GUID, in lower-case hyphenated form;
  // empty when there is none.
  static std::string TryReadNodeFingerprint(const serialization::InstallManifest& manifest,
                                            const std::filesystem::path& install_dir);

  // Backslashes doubled, then double quotes escaped; nothing else.
  static std::string JsonStringEscape(std::string_view text);

  // Removes the instance's services in removal order, and of them only the ones that run
  // from a host folder of the layout's installation folder: a service of the instance's
  // names that runs from another installation folder, or another program's service that
  // carries them, is never stopped or deleted; it is named in a warning and, when a result
  // is given, among its refused. False when a service could not be removed or survived its
  // removal (each survivor is recorded in the result).
  bool RemoveServices(const serialization::InstallManifest* manifest,
                      const common::instance_layout::InstanceLayout& layout,
                      logging::ProgressSink* progress, std::stop_token ct,
                      UninstallResult* result = nullptr) const;

  // The service name looked up for each role of ServiceRemovalOrder: the manifest's name
  // for the role when it is this instance's, else the instance-scoped name of the role. A
  // recorded name that is not this instance's is reported (when a sink is given).
  static std::vector<std::string> OrderedServiceNames(
      const serialization::InstallManifest* manifest,
      const common::instance_layout::InstanceName& instance,
      logging::ProgressSink* progress = nullptr);

  // Removes the instance's IIS site and pool with appcmd.exe, and of them only the ones
  // that are the layout's installation folder's: a site of the instance's name that serves
  // another installation folder's "Web" folder, or another program's site of the name, is
  // never deleted, and neither is the pool that goes with such a site (the site of its
  // name, or a site running in it, that is not this folder's); each is named in a warning
  // and, when a result is given, among its refused. False when a removal was attempted and
  // failed, or the IIS configuration could not be read to tell whose the site is (so the
  // web site scope is not recorded as completed); a site the install did not create, one
  // that is not this instance's, an absent site and a machine without appcmd.exe are no
  // failures. A site the install did not create is left in place with a warning when IIS
  // has it, and passed over as not present when IIS has none of it. A site or pool whose
  // removal failed is recorded in the result (when given) as a survivor.
  bool RemoveIis(const serialization::InstallManifest* manifest,
                 const common::instance_layout::InstanceLayout& layout,
                 logging::ProgressSink* progress, UninstallResult* result = nullptr) const;

  // Drops the entries of the instance id from the installation folder's registration
  // queue, unless another instance of the folder holds the same id in its own fingerprint.
  // A queue that cannot be rewritten is a warning, and its entries a survivor.
  void DropQueuedRegistrations(const common::instance_layout::InstanceLayout& layout,
                               const std::string& instance_id, UninstallResult& result,
                               logging::ProgressSink* progress) const;
  // Removes what the instance's offline installs staged in the user's temporary folder,
  // and the program's folders above it there when that leaves them empty. A folder that
  // would not go is a warning and a survivor.
  void RemoveOfflineStaging(const common::instance_layout::InstanceLayout& layout,
                            UninstallResult& result, logging::ProgressSink* progress) const;
  // Removes the console shortcut the install put on the current user's desktop for the
  // instance: its file, only when it still points at a management console on this machine
  // (at the manifest's management port when one is recorded). A shortcut that would not go
  // is a warning and a survivor.
  void RemoveConsoleShortcut(const common::instance_layout::InstanceLayout& layout,
                             const serialization::InstallManifest* manifest,
                             UninstallResult& result, logging::ProgressSink* progress) const;

  // The instance's own manifest file when it is there and does not read (a torn write):
  // the file of the instance's name in install_dir's "Setup" folder, no link. Empty when
  // there is none, or when it reads.
  static std::string TornManifestPath(const common::instance_layout::InstanceLayout& instance,
                                      const common::time::Clock& clock);
  static std::string TornManifestPath(std::string_view install_dir,
                                      const common::instance_layout::InstanceName& instance_name,
                                      const common::time::Clock& clock);

  // The text as a plain line for an unfinished install (the artefact was never made),
  // otherwise as a warning.
  static void ReportAbsentArtifact(const serialization::InstallManifest* manifest,
                                   std::string_view text, logging::ProgressSink* progress);

  enum class AppcmdOutcome {
    NotInstalled,   // no appcmd.exe on this machine: nothing to remove
    Done,           // removed
    AlreadyAbsent,  // appcmd found nothing of that name
    Failed,         // appcmd failed, timed out or could not be started
  };
  // appcmd.exe <verb> "<name>", with the time limit.
  AppcmdOutcome TryAppcmd(std::string_view verb, std::string_view name,
                          logging::ProgressSink* progress) const;

  // Adds the scope to the run's list (once) and rewrites the manifest's "completedScopes".
  // Only the instance's manifest in install_dir/"Setup" is ever rewritten; a manifest path
  // that leads anywhere else is reported and left alone. install_dir: normal.
  static void RecordScope(const serialization::InstallManifest* manifest,
                          const std::filesystem::path& install_dir,
                          std::vector<std::string>& completed, std::string_view scope,
                          logging::ProgressSink* progress);

  // Rewrites the manifest file with "completedScopes" first and every other member as it
  // was, through path + ".tmp" (created exclusively) and a replacing move; a rewrite that
  // lost "instanceName" or "schemaVersion" is dropped. Failures are warnings.
  static void WriteCompletedScopes(std::string_view path, const std::vector<std::string>& completed,
                                   logging::ProgressSink* progress);

  // Deletes the file when it exists; any failure is ignored.
  static void TryDeleteFile(std::string_view path);

  // Whether the name is the scoped name, for one of the roles, of the instance (named as its
  // manifest records it when that name stands for the one given, as the run resolves it
  // once). Names compare ignoring case, as the service manager and IIS compare them.
  static bool IsInstanceScopedName(std::string_view name,
                                   const common::instance_layout::InstanceName& instance,
                                   std::initializer_list<std::string_view> roles);

 private:
  // One run of UninstallAsync: what its stages share, and what they found and did.
  struct UninstallRun;
  // Whether the run goes on to its next stage once a stage is done.
  enum class StageOutcome { GoOn, EndRun };
  using Stage = StageOutcome (InstanceUninstaller::*)(UninstallRun& run) const;
  // The stages of a run, in their order (instance_uninstaller.cpp holds the table).
  StageOutcome EndWhenNothingInstalled(UninstallRun& run) const;
  StageOutcome SweepAndSnapshot(UninstallRun& run) const;
  StageOutcome DeregisterStage(UninstallRun& run) const;
  StageOutcome ServicesStage(UninstallRun& run) const;
  StageOutcome WebSiteStage(UninstallRun& run) const;
  StageOutcome FilesStage(UninstallRun& run) const;
  StageOutcome SayHowItEnded(UninstallRun& run) const;

  std::unique_ptr<net::HttpClient> CreateDeregisterClient() const;
  // Whether the registered service is the layout's folder's own; the warning naming whose
  // it is otherwise.
  bool IsThisFoldersService(const common::instance_layout::InstanceLayout& layout,
                            const std::string& name, const platform::ServiceQuery& query,
                            logging::ProgressSink* progress) const;
  std::optional<std::string> BuildDeregisterBody(const serialization::InstallManifest& manifest,
                                                 const std::filesystem::path& install_dir,
                                                 logging::ProgressSink* progress) const;
  // The instance in the installation folder a text names: the folder normalised here, where
  // the text becomes it (empty for a blank text, or one that does not normalise).
  static common::instance_layout::InstanceLayout GivenLayout(
      std::string_view install_dir, const common::instance_layout::InstanceName& instance_name);
  // Whether the folder holds nothing of the instance but, at most, a manifest (which the
  // caller looks for): no proof of an install (InstanceFileRemover::ProveInstall), no
  // service of its names registered, whoever's, and no IIS site of its name.
  bool FindsNothingOf(const common::instance_layout::InstanceLayout& layout,
                      const InstanceFileRemover& files) const;
  // The file step's hooks: the queue drop, the shortcut and staging removal, the lock.
  FileStepHooks FileStepHooksFor(const common::instance_layout::InstanceLayout& layout,
                                 const serialization::InstallManifest* manifest,
                                 logging::ProgressSink* progress,
                                 const RunLockRelease& release_run_lock) const;
  // The site or the pool, as RemoveIis handles each.
  struct IisObjectKind {
    std::string_view object;  // appcmd's object type
    std::string_view role;    // the role key of the instance-scoped name
    std::string_view shown;   // how a report names it
  };
  static constexpr IisObjectKind kIisSite{
      "site", common::instance_layout::service_roles::kWebPortal, "IIS site"};
  static constexpr IisObjectKind kIisPool{
      "apppool", common::instance_layout::service_roles::kWebPortalPool, "IIS application pool"};
  enum class IisRemoval { Done, LeftAlone, Failed };
  // The line for a recorded site the install did not create: a warning that it stays when
  // IIS has it, a skip when IIS has none of it.
  void ReportSiteNotCreated(const serialization::InstallManifest& manifest,
                            const common::instance_layout::InstanceLayout& layout,
                            const std::string& site, logging::ProgressSink* progress) const;
  enum class SitePresence { Present, Absent, Unknown };
  SitePresence IisSitePresence(const common::instance_layout::InstanceLayout& layout,
                               const std::string& site) const;
  // The instance's site and pool judged against its folder; nothing when the IIS
  // configuration could not be read (said in a warning).
  using WebSiteJudgement = std::function<const platform::InstanceWebSite*()>;
  IisRemoval RemoveIisObject(const common::instance_layout::InstanceLayout& layout,
                             const IisObjectKind& kind, const std::string& name,
                             const WebSiteJudgement& web_site,
                             logging::ProgressSink* progress) const;
  std::optional<platform::InstanceWebSite> JudgeWebSite(
      const common::instance_layout::InstanceLayout& layout, const std::string& site,
      const std::string& pool, logging::ProgressSink* progress) const;
  bool AppcmdInstalled() const;
  std::filesystem::path AppcmdPath() const;

  InstanceUninstallerServices services_;
};

}  // namespace morvantel::core::uninstall
