/*
 * Builds the install manifest of an instance and replaces the old one on disk, merging what this
 * run knows with what the previous manifest recorded. A write reads the previous manifest first,
 * carries selected facts over from it (install time, service registration, site ownership, failure
 * code), then swaps the new file in; a standard or unknown exception becomes a warning line and an
 * empty result. The same tolerant reader serves the lookup of recorded ports. The update service
 * can also be entered into a manifest already in memory, which the caller must then write out.
 */
#include "core/manifest/install_manifest_writer.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_join.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/full_disk_failure.h"
#include "core/manifest/manifest_registration.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::manifest {
namespace {

namespace fs = std::filesystem;
using common::fs::JoinPath;
using common::instance_layout::InstallFolderLayout;
using common::instance_layout::InstanceLayout;
using common::text::IsBlank;
using common::text::IsMissingOrBlank;
using common::text::TrimTrailingCharacters;
using common::text::TrimWhiteSpace;
using serialization::InstallManifest;
using serialization::InstallManifestIis;
using serialization::InstallManifestPaths;
using serialization::InstallManifestPorts;
using serialization::InstallManifestRegistration;
using serialization::InstallManifestService;
// Names and directories recorded by the product compare ignoring case.
using common::text::EqualsIgnoreCaseInvariant;

// Recorded directories are compared without trailing separators of either kind.
constexpr std::string_view kPathSeparators = "/\\";
constexpr std::string_view kWindowsServiceKind = "windows-service";
constexpr std::string_view kSystemdKind = "systemd";
constexpr std::string_view kWarnPrefix = "[warn] install manifest could not be written: ";

// Trimmed text, or nothing when blank.
std::optional<std::string> TrimmedOrNone(std::string_view text) {
  if (IsBlank(text)) return std::nullopt;
  return std::string(TrimWhiteSpace(text));
}

void Report(logging::ProgressSink* log, std::string_view line) {
  if (log) log->Report(line);
}

// Three answers: present, absent, or nothing when there is no path to probe or the probe itself
// failed. StickyTrue relies on "nothing" being distinct from "absent".
std::optional<bool> Exists(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return UpdateServiceLayout::SafeExists(*path);
}

// For the name "abc" the systemd path is "/etc/systemd/system/abc.service". On Windows there is no
// unit file, so the existence probe has nothing to look at either.
std::optional<std::string> UnitPathFor(std::string_view name, bool is_windows) {
  if (is_windows) return std::nullopt;
  return "/etc/systemd/system/" + std::string(name) + ".service";
}

// The first previous entry of the same role (any letter case) or of the same name
// (exactly), so a service that an earlier write recorded under another role still passes on
// what was known of it.
const InstallManifestService* FindPreviousService(const std::optional<InstallManifest>& previous,
                                                  std::string_view role, std::string_view name) {
  if (!previous || !previous->Services) return nullptr;
  for (const std::optional<InstallManifestService>& entry : *previous->Services) {
    // The array may hold null elements; they are passed over.
    if (!entry) continue;
    // List order decides, not the kind of match: an earlier entry with the same name wins over a
    // later one with the same role.
    if ((entry->Role && EqualsIgnoreCaseInvariant(*entry->Role, role)) ||
        (entry->Name && *entry->Name == name)) {
      // The pointer reaches into previous, so it must not be used after that manifest is gone or
      // its services change.
      return &*entry;
    }
  }
  return nullptr;
}

InstallManifestService MakeService(std::string_view role, const std::string& name, bool is_windows,
                                   const std::optional<InstallManifest>& previous) {
  InstallManifestService service;
  service.Role = std::string(role);
  service.Name = name;
  service.Kind = std::string(is_windows ? kWindowsServiceKind : kSystemdKind);
  service.UnitPath = UnitPathFor(name, is_windows);
  service.LaunchdPlistPath = std::nullopt;
  const InstallManifestService* earlier = FindPreviousService(previous, role, name);
  // On Windows the unit path is empty and the probe yields nothing, so the flag is simply what the
  // earlier entry held. On systemd an existing unit file sets it to true, and an earlier true
  // outlasts a missing file.
  service.Registered = InstallManifestWriter::StickyTrue(
      earlier ? earlier->Registered : std::nullopt, Exists(service.UnitPath));
  return service;
}

std::vector<std::optional<InstallManifestService>> BuildServices(
    const deploy::FrameworkDeployOptions& deploy, bool is_windows,
    const std::optional<InstallManifest>& previous) {
  namespace roles = common::instance_layout::service_roles;
  std::vector<std::optional<InstallManifestService>> services;
  // The names come from the deploy settings, so these must already carry the right instance name
  // when they arrive here.
  services.push_back(MakeService(roles::kApplicationService, deploy.ResolveApplicationServiceName(),
                                 is_windows, previous));
  services.push_back(MakeService(roles::kWorkflowService, deploy.ResolveWorkflowServiceName(),
                                 is_windows, previous));
  // On Windows the portal runs under IIS, not as a service of its own.
  if (!is_windows) {
    services.push_back(
        MakeService(roles::kWebPortal, deploy.ResolveWebPortalServiceName(), is_windows, previous));
  }
  services.push_back(MakeService(roles::kUpdateService,
                                 UpdateServiceLayout::ResolveServiceName(deploy.InstanceName),
                                 is_windows, previous));
  return services;
}

bool ReportedHost(const deploy::FrameworkDeployResult* result, std::string_view prefix) {
  // Without a deployment result no host counts as reported, and the caller falls back on the
  // earlier manifest.
  if (!result) return false;
  return std::any_of(
      result->RegisteredHosts.begin(), result->RegisteredHosts.end(), [&](const std::string& host) {
        // The length is checked first so that a shorter host name is not compared as if it were
        // the whole prefix.
        return host.size() >= prefix.size() &&
               EqualsIgnoreCaseInvariant(std::string_view(host).substr(0, prefix.size()), prefix);
      });
}

InstallManifestIis BuildIis(const deploy::FrameworkDeployOptions& deploy,
                            const deploy::FrameworkDeployResult* deploy_result,
                            bool services_registered,
                            const std::optional<InstallManifest>& previous) {
  InstallManifestIis iis;
  iis.SiteName = deploy.ResolveIisSiteName();
  iis.AppPoolName = deploy.ResolveIisAppPoolName();
  // Only a run that registers services and reports an IIS host can newly claim the site. Otherwise
  // the earlier claim stands: if a first run created the site and a second one skips services, the
  // flag stays true, and the uninstaller still learns that the install made it.
  if (services_registered && ReportedHost(deploy_result, "IIS:")) {
    iis.CreatedByInstall = true;
  } else {
    iis.CreatedByInstall = previous && previous->Iis && previous->Iis->CreatedByInstall;
  }
  return iis;
}

std::optional<std::string> BuildMainInstanceUrl(const orchestration::InstallationOptions& options,
                                                const std::optional<InstallManifest>& previous) {
  // A URL given for this run wins over the recorded one.
  if (options.MainInstanceUrl && !IsBlank(*options.MainInstanceUrl)) {
    return std::string(TrimWhiteSpace(*options.MainInstanceUrl));
  }
  // A main instance has no other main instance to point to, so a URL recorded earlier is dropped
  // here and not carried over.
  if (options.IsMainInstance || !previous) return std::nullopt;
  return previous->MainInstanceUrl;
}

std::optional<std::string> BuildFailureCode(bool complete,
                                            std::optional<std::string_view> failure_code,
                                            const std::optional<InstallManifest>& previous) {
  // Completion clears the code, even when the caller passed one or the previous manifest had one.
  if (complete) return std::nullopt;
  if (failure_code && !IsBlank(*failure_code)) return std::string(*failure_code);
  // A partial write without a code of its own keeps the last known reason.
  return previous ? previous->FailureCode : std::nullopt;
}

}  // namespace

serialization::InstallManifestRegistration ManifestRegistration(
    const options::InstallRegistrationState& state) {
  InstallManifestRegistration registration;
  registration.Status = std::string(options::RegistrationStatusText(state.Status));
  registration.AttemptedAt = TrimmedOrNone(state.AttemptedAt);
  registration.FailureCode = state.FailureCode;
  registration.QueuePath = TrimmedOrNone(state.QueuePath);
  // The instance id is recorded only for a finished registration; for any other status the field
  // stays empty even when the state carries an id.
  if (state.Status == options::RegistrationStatus::Registered) {
    registration.InstanceId = TrimmedOrNone(state.InstanceId);
  }
  return registration;
}

// A recorded true is never taken back by a probe. Previous true with probe false gives true;
// previous nothing with probe false gives false; previous false with no probe result stays false;
// with neither known the result is nothing.
std::optional<bool> InstallManifestWriter::StickyTrue(std::optional<bool> previous,
                                                      std::optional<bool> probe) {
  if (previous.value_or(false) || probe.value_or(false)) return true;
  if (probe) return probe;
  return previous;
}

std::string InstallManifestWriter::ResolveUninstallScriptPath(std::string_view install_dir) {
  return InstallFolderLayout(common::fs::PathFromUtf8(install_dir)).UninstallScriptPath().string();
}

std::optional<InstallManifest> InstallManifestWriter::TryReadPrevious(
    std::string_view path, const common::time::Clock& clock) {
  // A blank path, a file that yields no content, blank content and content that does not parse all
  // give the same answer: no previous manifest.
  if (IsBlank(path)) return std::nullopt;
  try {
    const std::optional<std::string> whole =
        common::fs::TryReadWholeFile(common::fs::PathFromUtf8(path));
    if (!whole) return std::nullopt;
    // A byte-order mark is tolerated the way a UTF-8 text reader drops it.
    const std::string_view text = common::text::StripUtf8Bom(*whole);
    // The manifest is JSON, whose white space is ASCII only.
    if (common::text::IsAsciiBlank(text)) return std::nullopt;
    return serialization::Deserialize<InstallManifest>(
        text, serialization::SetupJsonOptions::Read(), clock);
  } catch (const std::exception&) {
    // Any standard exception from reading or parsing ends here, so a damaged manifest cannot stop
    // a new one from being written. The facts it held are then not carried over.
    return std::nullopt;
  }
}

void InstallManifestWriter::WriteAtomic(const fs::path& path, const InstallManifest& manifest) {
  // A manifest written in place could be left torn by a crash, and a torn manifest reads
  // back as none, losing what the uninstaller needs (which site the install created); so
  // the only way in is the replacing move, and a failure leaves the old file whole.
  common::fs::WriteFileAtomically(
      path, serialization::Serialize(manifest, serialization::SetupJsonOptions::Write()));
}

std::optional<std::string> InstallManifestWriter::Write(
    orchestration::InstallationOptions* options, const deploy::FrameworkDeployResult* deploy_result,
    bool complete, std::optional<std::string_view> failure_code, logging::ProgressSink* log,
    const common::time::Clock& clock) {
  // The registration written is the default-built state, which replaces the one in the old
  // manifest. A caller that holds a state has to use the overload that takes it.
  return Write(options, orchestration::InstallRegistrationState{}, deploy_result, complete,
               failure_code, log, clock);
}

std::optional<std::string> InstallManifestWriter::Write(
    orchestration::InstallationOptions* options,
    const orchestration::InstallRegistrationState& registration,
    const deploy::FrameworkDeployResult* deploy_result, bool complete,
    std::optional<std::string_view> failure_code, logging::ProgressSink* log,
    const common::time::Clock& clock) {
  // Null options end the call quietly: nothing is written and no warning is reported.
  if (!options) return std::nullopt;
  return Write(*options, options->Deploy, registration, deploy_result, complete, failure_code, log,
               clock);
}

std::optional<std::string> InstallManifestWriter::Write(
    const orchestration::InstallationOptions& options, deploy::FrameworkDeployOptions& deploy,
    const orchestration::InstallRegistrationState& registration,
    const deploy::FrameworkDeployResult* deploy_result, bool complete,
    std::optional<std::string_view> failure_code, logging::ProgressSink* log,
    const common::time::Clock& clock) {
  // The manifest is a record of the run, not a condition for it, so failures stop here. The caller
  // learns of them from the empty result and the warning line, not from an exception.
  try {
    return WriteOrRaise(options, deploy, registration, deploy_result, complete, failure_code, log,
                        clock);
  } catch (const std::exception&) {
    // The current exception is handed over while its handler is still active; outside the handler
    // std::current_exception would return null.
    Report(log, std::string(kWarnPrefix) +
                    errors::MessageNamingAFullDisk(std::current_exception(),
                                                   {common::fs::PathFromUtf8(options.InstallDir)}));
    return std::nullopt;
  } catch (...) {
    Report(log, std::string(kWarnPrefix) + "unknown failure");
    return std::nullopt;
  }
}

std::string InstallManifestWriter::WriteOrRaise(
    const orchestration::InstallationOptions& options, deploy::FrameworkDeployOptions& deploy,
    const orchestration::InstallRegistrationState& registration,
    const deploy::FrameworkDeployResult* deploy_result, bool complete,
    std::optional<std::string_view> failure_code, logging::ProgressSink* log,
    const common::time::Clock& clock) {
  const std::string& installDir = options.InstallDir;
  // This throw is turned into a warning by the calling Write, like the other failures below.
  if (IsBlank(installDir)) throw std::invalid_argument("InstallDir is empty.");
  const std::string& instanceName = options.InstanceName.Text();

  const InstanceLayout layout(common::fs::PathFromUtf8(installDir), options.InstanceName);
  // The folder must exist before the manifest can be written into it; on a first install nothing
  // has created it for this function.
  common::fs::Files().CreateFolders(layout.SetupDir());
  const std::string manifestPath = layout.ManifestPath().string();

  // This must come before the new manifest replaces the same file, since the old contents are the
  // only source of the carried-over values.
  const std::optional<InstallManifest> previous = TryReadPrevious(manifestPath, clock);
  const bool previousPartial = previous && serialization::IsPartialStatus(previous->Status);

  InstallManifest manifest;
  manifest.SchemaVersion = 2;
  manifest.Status = std::string(serialization::InstallManifestStatusText(
      complete ? serialization::InstallManifestStatus::Complete
               : serialization::InstallManifestStatus::Partial));
  // Of the previous values, the failure code is kept only while the install stays partial.
  manifest.FailureCode = BuildFailureCode(complete, failure_code, previous);
  manifest.InstanceName = instanceName;
  manifest.InstallDir = installDir;
  manifest.Platform = std::string(PlatformToken);
  manifest.WebServer = std::nullopt;
  manifest.PrivilegeRulePath = std::nullopt;
  manifest.IsMainInstance = options.IsMainInstance;
  manifest.MainInstanceUrl = BuildMainInstanceUrl(options, previous);
  // Finishing a partial install keeps its first time: partial at 10:00 and complete at 10:05 still
  // records 10:00. A run over a complete manifest, or over a partial one with no time, takes the
  // current time. The previous manifest can be dereferenced because previousPartial is true only
  // when there is one.
  manifest.InstalledAtUtc = previousPartial && !IsMissingOrBlank(previous->InstalledAtUtc)
                                ? previous->InstalledAtUtc
                                : common::time::FormatManifestTime(clock.UtcNowTicks());
  manifest.ServicesRegistered = !options.SkipServices;
  manifest.ServiceUser = std::nullopt;
  manifest.ServiceGroup = std::nullopt;
  // The names are the instance's own: deploy settings that no deployment filled (services
  // skipped, or a manifest written before the deployment) still carry the default
  // instance's name, and a record of another instance's services would point its uninstall
  // at them.
  deploy::FrameworkDeployOptions named = deploy;
  // The name is set on a copy, so the caller's deploy settings stay as they were. It has to be set
  // before the service, site and pool names are resolved from the copy below.
  named.InstanceName = options.InstanceName;
  // With the Windows flag fixed to true, the list has three entries, without the web portal, and
  // none has a unit path.
  manifest.Services = BuildServices(named, /*isWindows=*/true, previous);
  manifest.Nginx = std::nullopt;
  // The flag passed here was set from SkipServices above, so a run that skipped services cannot
  // newly claim the site.
  manifest.Iis = BuildIis(named, deploy_result, manifest.ServicesRegistered, previous);
  manifest.PolkitRulePath = std::nullopt;
  // Nothing on Windows probes these; they only keep what an earlier write knew.
  manifest.PolkitRuleProvisioned =
      StickyTrue(previous ? previous->PolkitRuleProvisioned : std::nullopt, std::nullopt);
  manifest.ServiceUserProvisioned =
      StickyTrue(previous ? previous->ServiceUserProvisioned : std::nullopt, std::nullopt);
  manifest.Ports = InstallManifestPorts{options.AppPort, options.WorkflowPort, options.MgmtPort};

  InstallManifestPaths paths;
  paths.InstanceDir = layout.InstanceDir().string();
  paths.HostDirs.emplace();
  // These are the layout's own host folders; the list is built afresh, so entries added to an
  // earlier manifest are not carried over by this loop.
  for (const fs::path& hostDir : layout.HostDirs()) paths.HostDirs->push_back(hostDir.string());
  paths.WebDir = layout.WebDir().string();
  paths.LogsDir = layout.InstallLogsDir().string();
  paths.ManifestPath = manifestPath;
  paths.ScriptPath = layout.UninstallScriptPath().string();
  manifest.Paths = std::move(paths);

  // A blank environment falls back to the default; other text is trimmed but keeps its letter
  // case.
  manifest.Environment = IsBlank(options.Environment)
                             ? std::string("Production")
                             : std::string(TrimWhiteSpace(options.Environment));
  // The edition is also lowercased, so " Community " and "community" are recorded alike.
  manifest.Edition = IsBlank(options.Edition)
                         ? std::string("community")
                         : common::text::ToLowerInvariant(TrimWhiteSpace(options.Edition));
  manifest.OrganizationKey = TrimmedOrNone(options.OrganizationKey);
  manifest.OwnerAccount = TrimmedOrNone(options.OwnerAccount);
  // The run always carries a registration state, so it always replaces the earlier one.
  manifest.Registration = ManifestRegistration(registration);

  // The report comes after the replacing move, so the line appears only once the new manifest is
  // in place. A failure here throws past it and leads to the warning instead.
  WriteAtomic(common::fs::PathFromUtf8(manifestPath), manifest);
  Report(log, "Install manifest written (" + *manifest.Status + ") -> " + manifestPath);
  return manifestPath;
}

// Tells whether a manifest in the folder's own "Setup" folder records the port for this same
// install folder, and if so for which instance. Failures read as "not recorded", so false does not
// prove that the port is free.
bool InstallManifestWriter::IsPortRecordedByInstall(std::string_view install_dir, std::int32_t port,
                                                    std::optional<std::string>& instance_name,
                                                    const common::time::Clock& clock) {
  // Cleared first, so that a value left from an earlier call cannot be taken for this answer when
  // the result is false.
  instance_name = std::nullopt;
  if (IsBlank(install_dir)) return false;
  try {
    const fs::path setup = InstallFolderLayout(common::fs::PathFromUtf8(install_dir)).SetupDir();
    std::vector<fs::path> files;
    // A folder that is not there, or cannot be listed, fails here: no manifest records it.
    for (const common::fs::FolderEntry& entry : common::fs::Files().List(setup)) {
      // A link is read through (one to a folder reads as no manifest).
      const bool file = fs::is_regular_file(entry.status) || fs::is_symlink(entry.status);
      if (file && InstallFolderLayout::IsManifestFileName(entry.path.filename().string())) {
        files.push_back(entry.path);
      }
    }
    // Sorting makes the answer independent of the order in which the file system lists entries: if
    // two manifests record the port, the first path in order names the instance.
    std::sort(files.begin(), files.end());
    // This view points into install_dir, so no copy is made. Only trailing separators are dropped:
    // "C:\App\" matches "c:\app", but "C:/App" does not, as inner separators are compared as
    // written.
    const std::string_view root = TrimTrailingCharacters(install_dir, kPathSeparators);
    for (const fs::path& file : files) {
      const std::optional<InstallManifest> manifest = TryReadPrevious(file.string(), clock);
      // A manifest that cannot be read, or that lacks ports or a folder, proves nothing about this
      // port; the search goes on with the next file.
      if (!manifest || !manifest->Ports || IsMissingOrBlank(manifest->InstallDir)) continue;
      const std::string_view recorded =
          TrimTrailingCharacters(*manifest->InstallDir, kPathSeparators);
      // A manifest copied in from another install folder still names that folder, and its ports
      // must not count for this one.
      if (!EqualsIgnoreCaseInvariant(recorded, root)) continue;
      const InstallManifestPorts& ports = *manifest->Ports;
      if (port == ports.App || port == ports.Workflow || port == ports.Management) {
        // With no usable name recorded, the file name without its extension stands in:
        // "instance-a.json" gives "instance-a".
        instance_name = IsMissingOrBlank(manifest->InstanceName) ? file.stem().string()
                                                                 : *manifest->InstanceName;
        return true;
      }
    }
    return false;
  } catch (const std::exception&) {
    instance_name = std::nullopt;
    return false;
  }
}

std::string UpdateServiceLayout::ResolveDirectory(std::string_view install_dir) {
  return InstallFolderLayout(common::fs::PathFromUtf8(install_dir)).UpdateServiceDir().string();
}

std::string UpdateServiceLayout::ResolveServiceName(
    const common::instance_layout::InstanceName& instance) {
  // Deployment and Record both take the name from here, so the two ways of recording the service
  // agree on it.
  return common::instance_layout::ComposeInstanceScopedName(
      instance.Text(), common::instance_layout::service_roles::kUpdateService);
}

std::optional<bool> UpdateServiceLayout::SafeExists(std::string_view path) {
  std::error_code error;
  const bool exists = fs::exists(common::fs::PathFromUtf8(path), error);
  // A failed check is not the same as a missing file. Returning false here would let a path that
  // could not be examined be recorded as not registered.
  if (error) return std::nullopt;
  return exists;
}

// Adds or refreshes the update service in the manifest and makes sure its folder is among the host
// directories. Returns whether anything changed, so the caller can tell if the manifest needs
// writing; nothing is saved here. A second call with the same input and the same unit file state
// returns false.
bool UpdateServiceLayout::Record(InstallManifest* manifest, std::string_view install_dir,
                                 const common::instance_layout::InstanceName& instance,
                                 bool is_windows) {
  if (!manifest || IsBlank(install_dir)) return false;
  const std::string name = ResolveServiceName(instance);
  const std::optional<std::string> unitPath = UnitPathFor(name, is_windows);
  const std::string_view role = common::instance_layout::service_roles::kUpdateService;

  bool changed = false;
  if (!manifest->Services) manifest->Services.emplace();
  auto& services = *manifest->Services;
  // The match is by role alone, unlike the lookup of previous services, which also accepts an
  // equal name. Null elements are passed over, and only the first match is refreshed.
  auto found = std::find_if(services.begin(), services.end(), [&](const auto& entry) {
    return entry && entry->Role && EqualsIgnoreCaseInvariant(*entry->Role, role);
  });
  if (found == services.end()) {
    services.emplace_back(InstallManifestService{});
    // Appending may move the elements and invalidates the end iterator, so the position is taken
    // again from the grown array.
    found = std::prev(services.end());
    changed = true;
  }
  // One dereference is for the iterator, the other for the optional, which holds a value in both
  // cases: the search demands it and the append supplies it. The services array must not grow
  // after this, or the reference would dangle.
  InstallManifestService& entry = **found;
  // Writes a field only when it differs, so that changed reflects real differences and an entry
  // that is already right causes no rewrite.
  const auto assign = [&changed](std::optional<std::string>& field,
                                 std::optional<std::string> value) {
    if (field != value) {
      field = std::move(value);
      changed = true;
    }
  };
  // The role matched ignoring case, so this can still correct its spelling, and that counts as a
  // change.
  assign(entry.Role, std::string(role));
  assign(entry.Name, name);
  assign(entry.Kind, std::string(is_windows ? kWindowsServiceKind : kSystemdKind));
  assign(entry.UnitPath, unitPath);
  assign(entry.LaunchdPlistPath, std::nullopt);
  // Comparing the optionals also tells "unknown" from "false": an entry without the flag whose
  // unit file is found missing goes from nothing to false, which is a change.
  const std::optional<bool> registered =
      InstallManifestWriter::StickyTrue(entry.Registered, Exists(unitPath));
  if (registered != entry.Registered) {
    entry.Registered = registered;
    changed = true;
  }

  // Missing containers are created without setting changed. That is sound because an empty
  // directory list cannot contain the folder, so the append at the end returns true.
  if (!manifest->Paths) manifest->Paths = InstallManifestPaths{};
  if (!manifest->Paths->HostDirs) manifest->Paths->HostDirs.emplace();
  serialization::TextArray& hostDirs = *manifest->Paths->HostDirs;
  const std::string dir = ResolveDirectory(install_dir);
  // A view into dir, which therefore has to outlive the search below.
  const std::string_view wanted = TrimTrailingCharacters(dir, kPathSeparators);
  const bool present = std::any_of(hostDirs.begin(), hostDirs.end(), [&](const auto& element) {
    if (!element) return false;
    const std::string_view have = TrimTrailingCharacters(*element, kPathSeparators);
    // Letter case is ignored only for Windows; elsewhere two spellings are two directories, and
    // both may be listed.
    return is_windows ? EqualsIgnoreCaseInvariant(have, wanted) : have == wanted;
  });
  // The folder is already listed, so the answer depends on the service entry alone.
  if (present) return changed;
  // The folder is stored as resolved, not in the trimmed form used for comparing.
  hostDirs.push_back(dir);
  return true;
}

}  // namespace morvantel::core::manifest
