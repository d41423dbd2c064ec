// Removal of the instance's Windows services and of its IIS site and pool.
#include <filesystem>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/setup_manifests.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "core/uninstall/uninstall_report.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/instance_services.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::uninstall {

using install_folder::HoldsInstanceManifest;

namespace {

namespace fs = std::filesystem;
namespace roles = common::instance_layout::service_roles;
using common::instance_layout::ComposeInstanceScopedName;
using common::instance_layout::InstanceLayout;
using serialization::InstallManifest;

// The name the manifest records for the role (the first entry of that role, ignoring
// case); empty when there is none.
std::string RecordedServiceName(const InstallManifest* manifest, std::string_view role) {
  // Without a manifest, or with one that has no services list, the answer is empty, and
  // OrderedServiceNames then falls back to the derived name.
  if (manifest == nullptr || !manifest->Services) return {};
  for (const std::optional<serialization::InstallManifestService>& entry : *manifest->Services) {
    // List elements may be null, so each is tested before its role is read. The first entry of the
    // role ends the search even if its name is blank, and later entries of that role are not
    // looked at.
    if (entry && common::text::EqualsIgnoreCase(Text(entry->Role), role)) {
      return std::string(Text(entry->Name));
    }
  }
  return {};
}

// The returned function keeps the bare pointer, so the sink must outlive whatever holds the log.
// In RemoveServices the registrar that gets it is a local and ends with the call.
platform::ToolLog ToolLogOf(logging::ProgressSink* progress) {
  return [progress](std::string_view line) { ReportTo(progress, line); };
}

// "serves C:\A\Web, the web folder of C:\A, another installation folder of instance
// 'Alpha' - left alone; remove it there.", or the same of another program's site.
std::string DescribeServingSite(const platform::JudgedIisSite& site,
                                const common::instance_layout::InstanceName& instance) {
  // The path comes from the IIS configuration, so control characters are escaped before it goes
  // into a report line, and a blank one is put into words.
  const std::string path = common::text::IsBlank(site.ShownPhysicalPath)
                               ? std::string("no physical path")
                               : common::text::EscapeControlCharacters(site.ShownPhysicalPath);
  if (site.Owner == platform::IisSiteOwner::OtherFolder) {
    return "serves " + path + ", the web folder of " + site.OwnerFolder +
           ", another installation folder of instance '" + instance.Text() +
           "' - left alone; remove it there.";
  }
  return "serves " + path + ", no installation folder of instance '" + instance.Text() +
         "': another program's site - left alone.";
}

// The site of the names, or the pool with the site that keeps it, named with whose it is.
void ReportIisObjectLeftAlone(std::string_view shown, const std::string& name, bool is_site,
                              const platform::JudgedIisSite& holder,
                              const common::instance_layout::InstanceName& instance,
                              logging::ProgressSink* progress) {
  // A site gives "<shown> 'A' serves ...", while a pool gives "<shown> 'A' goes with IIS site 'B',
  // which serves ...", because a pool has no folder of its own to name.
  std::string line = "[warn] " + std::string(shown) + " '" + name + "' ";
  if (!is_site) {
    line += "goes with IIS site '" + common::text::EscapeControlCharacters(holder.Site.Name) +
            "', which ";
  }
  ReportTo(progress, line + DescribeServingSite(holder, instance));
}

}  // namespace

// Yields exactly one name for each role of ServiceRemovalOrder, in that order, and RemoveServices
// deletes in the order it gets. A recorded name wins over the derived one only if it is scoped to
// this instance. It may carry any of the four roles, not just the one being looked up, so a name
// can occur twice; once deleted, it is found absent the second time.
std::vector<std::string> InstanceUninstaller::OrderedServiceNames(
    const InstallManifest* manifest, const common::instance_layout::InstanceName& instance,
    logging::ProgressSink* progress) {
  std::vector<std::string> names;
  for (std::string_view role : ServiceRemovalOrder) {
    const std::string derived = ComposeInstanceScopedName(instance.Text(), role);
    const std::string recorded = RecordedServiceName(manifest, role);
    if (common::text::IsBlank(recorded)) {
      names.push_back(derived);
    } else if (IsInstanceScopedName(recorded, instance,
                                    {roles::kApplicationService, roles::kWorkflowService,
                                     roles::kWebPortal, roles::kUpdateService})) {
      names.push_back(recorded);
    } else {
      // Deleting it would take a service from another instance, or one this install never
      // made, off the machine; only the instance's own scoped name is looked for instead.
      ReportTo(progress, "[warn] Service " + recorded +
                             " recorded in the install manifest for the " + std::string(role) +
                             " role is not this instance's (its name would be " + derived +
                             ") - left alone; looking for " + derived + " instead.");
      names.push_back(derived);
    }
  }
  return names;
}

// Handles each service on its own: a failure is reported and the loop goes on to the next. False
// means that a deletion threw or that a registration is still there afterwards. A service that
// belongs elsewhere is noted in the result as refused but does not make the return value false.
bool InstanceUninstaller::RemoveServices(const InstallManifest* manifest,
                                         const InstanceLayout& layout,
                                         logging::ProgressSink* progress, std::stop_token ct,
                                         UninstallResult* result) const {
  bool ok = true;
  platform::ServiceRegistrar registrar(services_.runner, services_.clock, ToolLogOf(progress));
  const platform::ServiceQuery query(&services_.machine, services_.runner);
  for (const std::string& name : OrderedServiceNames(manifest, layout.Name(), progress)) {
    // The stop request is looked at only between services, so a removal that has begun runs to its
    // end. Services deleted before the throw stay deleted.
    if (ct.stop_requested()) throw UninstallCancelledError();
    // An absent service is no failure, which lets a repeated run pass over what an earlier one
    // already removed.
    if (!query.ServiceExists(name)) {
      ReportTo(progress, "Service " + name + " not present - skip.");
      continue;
    }
    // The name alone does not prove ownership: two installation folders can hold an instance of
    // the same name, so the registered executable decides.
    if (!IsThisFoldersService(layout, name, query, progress)) {
      if (result != nullptr) result->Refuse("service " + name);
      continue;
    }
    ReportTo(progress, "Removing service " + name);
    try {
      registrar.Delete(name);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Failed to remove service " + name + ": " + failure.what());
      ok = false;
    }
    // Asked again whether or not Delete threw, because Windows may only mark a service for
    // deletion while handles to it are open. If Delete threw but the service is gone, the return
    // value is still false, yet nothing is listed as survived.
    if (query.ServiceExists(name)) {
      ReportTo(progress, "[warn] Service registration survived removal: " + name);
      if (result != nullptr) result->Survived("service " + name);
      ok = false;
    }
  }
  return ok;
}

// Judges the service by the image path registered for it and returns true only when that belongs
// to this folder. Both other outcomes report whose service it is and return false, which
// RemoveServices turns into a refusal.
bool InstanceUninstaller::IsThisFoldersService(const InstanceLayout& layout,
                                               const std::string& name,
                                               const platform::ServiceQuery& query,
                                               logging::ProgressSink* progress) const {
  // An image path that cannot be had is passed on as empty text, so the judgement is made in any
  // case.
  const platform::InstanceService service = platform::JudgeInstanceService(
      services_.machine, layout, name, query.RegisteredImagePath(name).value_or(""));
  switch (service.Owner) {
    case platform::ServiceOwner::ThisFolder:
      return true;
    case platform::ServiceOwner::OtherFolder:
      ReportTo(progress, "[warn] Service " + name + " runs from " + service.OwnerFolder +
                             ", another installation folder of instance '" + layout.InstanceName() +
                             "' - left alone; remove it there.");
      return false;
    // Leaves the switch for the shared ending, so anything not matched as this folder's or another
    // folder's is refused as well.
    case platform::ServiceOwner::OtherProgram:
      break;
  }
  ReportTo(progress, "[warn] Service " + platform::DescribeOtherProgramsService(service) +
                         " is another program's: its executable lies in no installation folder "
                         "of instance '" +
                         layout.InstanceName() + "' - left alone.");
  return false;
}

// The manifest's status decides the tone: after an unfinished install the text gets an "(expected:
// ...)" ending, while after a finished one, or without a manifest, it gets a "[warn]" prefix.
void InstanceUninstaller::ReportAbsentArtifact(const InstallManifest* manifest,
                                               std::string_view text,
                                               logging::ProgressSink* progress) {
  if (manifest != nullptr && serialization::IsPartialStatus(manifest->Status)) {
    ReportTo(progress, std::string(text) +
                           " (expected: the install never finished, so this was never created)");
  } else {
    ReportTo(progress, "[warn] " + std::string(text));
  }
}

// A site the install did not make is the operator's and stays, said as a warning; one IIS
// does not have is nothing to warn about, so it is passed over as an absent service is.
// What an unfinished install never made keeps its own line.
void InstanceUninstaller::ReportSiteNotCreated(const InstallManifest& manifest,
                                               const InstanceLayout& layout,
                                               const std::string& site,
                                               logging::ProgressSink* progress) const {
  // The status is tested first, so an unfinished install does not cause the IIS configuration to
  // be read. Only a proven absence takes the quiet line; Unknown falls through to the warning like
  // Present.
  if (!serialization::IsPartialStatus(manifest.Status) &&
      IisSitePresence(layout, site) == SitePresence::Absent) {
    ReportTo(progress, "IIS site '" + site + "' not present - skip.");
    return;
  }
  ReportAbsentArtifact(&manifest,
                       "IIS site '" + site +
                           "' was not created by the installer (createdByInstall != true) - "
                           "left in place.",
                       progress);
}

// Whether IIS has a site of the name; unknown when its configuration cannot be read.
InstanceUninstaller::SitePresence InstanceUninstaller::IisSitePresence(
    const InstanceLayout& layout, const std::string& site) const {
  // There is nothing to look up without a name, and Unknown keeps the caller from claiming that
  // the site is absent.
  if (common::text::IsBlank(site)) return SitePresence::Unknown;
  try {
    // Only the existence of the site matters here, so neither a pool name nor a folder test is
    // supplied.
    const platform::InstanceWebSite found =
        platform::InstanceWebSite::Find(services_.machine, layout, site, /*pool_name=*/"", {});
    return found.Site() != nullptr ? SitePresence::Present : SitePresence::Absent;
  } catch (const platform::IisConfigurationError&) {
    return SitePresence::Unknown;
  }
}

// Takes the two names from the manifest's IIS section or, without one, from the layout, then
// passes the site and the pool through RemoveIisObject. False means at least one of them failed;
// one left alone because it belongs elsewhere is recorded as refused and does not count as a
// failure.
bool InstanceUninstaller::RemoveIis(const InstallManifest* manifest, const InstanceLayout& layout,
                                    logging::ProgressSink* progress,
                                    UninstallResult* result) const {
  std::string site;
  std::string pool;
  if (manifest != nullptr && manifest->Iis) {
    site = std::string(Text(manifest->Iis->SiteName));
    // Returns before the pool name is even read, so the pool stays along with a site the install
    // did not create. This counts as success.
    if (!manifest->Iis->CreatedByInstall) {
      ReportSiteNotCreated(*manifest, layout, site, progress);
      return true;
    }
    pool = std::string(Text(manifest->Iis->AppPoolName));
  } else {
    site = layout.IisSiteName();
    pool = layout.IisAppPoolName();
  }
  // Judged once, when the first of the two is about to go, so that a run that removes
  // neither reads nothing; by the instance's own names, also where the manifest records
  // another's (that one is left alone anyway).
  const auto own = [&](const std::string& name, const IisObjectKind& kind) {
    return IsInstanceScopedName(name, layout.Name(), {kind.role}) ? name
                                                                  : layout.ServiceName(kind.role);
  };
  // The outer optional tells whether the judgement was made, the inner one whether the
  // configuration could be read. A failed read is therefore remembered too: the pool does not
  // trigger a second read or a second warning.
  std::optional<std::optional<platform::InstanceWebSite>> judged;
  const WebSiteJudgement web_site = [&]() -> const platform::InstanceWebSite* {
    if (!judged) judged = JudgeWebSite(layout, own(site, kIisSite), own(pool, kIisPool), progress);
    // Points into the local above, so it is valid only until RemoveIis returns.
    return *judged ? &**judged : nullptr;
  };
  bool ok = true;
  // Pointers to the kinds are paired up rather than copies, because RemoveIisObject recognises the
  // site by the address of kIisSite.
  for (const auto& [kind, name] : {std::pair{&kIisSite, &site}, std::pair{&kIisPool, &pool}}) {
    // A blank name in the manifest is passed over and counts neither as refused nor as failed.
    if (common::text::IsBlank(*name)) continue;
    const std::string shown = std::string(kind->shown) + " " + *name;
    switch (RemoveIisObject(layout, *kind, *name, web_site, progress)) {
      case IisRemoval::Done:
        break;
      case IisRemoval::LeftAlone:
        if (result != nullptr) result->Refuse(shown);
        break;
      case IisRemoval::Failed:
        if (result != nullptr) result->Survived(shown);
        ok = false;
        break;
    }
  }
  return ok;
}

// The tests run from cheap to costly: the name, then the presence of appcmd, then the judgement,
// which reads the IIS configuration on first use. Deletion comes only after all of them.
InstanceUninstaller::IisRemoval InstanceUninstaller::RemoveIisObject(
    const InstanceLayout& layout, const IisObjectKind& kind, const std::string& name,
    const WebSiteJudgement& web_site, logging::ProgressSink* progress) const {
  // A foreign name is warned about but returned as Done, so it does not appear in the result as
  // refused.
  if (!IsInstanceScopedName(name, layout.Name(), {kind.role})) {
    ReportTo(progress, "[warn] " + std::string(kind.shown) + " '" + name +
                           "' recorded in the install manifest is not this instance's (its name "
                           "would be '" +
                           layout.ServiceName(kind.role) + "') - left in place.");
    return IisRemoval::Done;
  }
  // Without appcmd there is nothing to delete with, and the step counts as done. Standing before
  // web_site(), this also spares reading the configuration.
  if (!AppcmdInstalled()) return IisRemoval::Done;
  const platform::InstanceWebSite* judged = web_site();
  // Null means the configuration could not be read. Deleting without knowing the owner could hit
  // another folder's site, so the object counts as failed and stays.
  if (judged == nullptr) return IisRemoval::Failed;
  const bool is_site = &kind == &kIisSite;
  // A site is kept on its own account, a pool on account of a site that holds it; null in either
  // case clears the way for deletion.
  const platform::JudgedIisSite* holder =
      is_site ? judged->SiteNotThisFolders() : judged->PoolHolder();
  if (holder != nullptr) {
    ReportIisObjectLeftAlone(kind.shown, name, is_site, *holder, layout.Name(), progress);
    return IisRemoval::LeftAlone;
  }
  // AlreadyAbsent and NotInstalled both count as Done, since neither leaves work for another run.
  return TryAppcmd("delete " + std::string(kind.object), name, progress) == AppcmdOutcome::Failed
             ? IisRemoval::Failed
             : IisRemoval::Done;
}

std::optional<platform::InstanceWebSite> InstanceUninstaller::JudgeWebSite(
    const InstanceLayout& layout, const std::string& site, const std::string& pool,
    logging::ProgressSink* progress) const {
  try {
    // Only IisConfigurationError becomes an empty answer; other exceptions pass through to the
    // caller.
    return platform::InstanceWebSite::Find(
        services_.machine, layout, site, pool,
        [this](const fs::path& folder) { return HoldsInstanceManifest(folder, services_.clock); });
  } catch (const platform::IisConfigurationError& failure) {
    ReportTo(progress, "[warn] The IIS configuration could not be read (" +
                           std::string(failure.what()) +
                           "), so it cannot be told whose IIS site '" + site +
                           "' and its pool are - both left in place; the web site scope "
                           "stays open.");
    return std::nullopt;
  }
}

// The overload with an error code makes a path that cannot be examined read as not installed
// instead of throwing.
bool InstanceUninstaller::AppcmdInstalled() const {
  std::error_code error;
  return fs::exists(AppcmdPath(), error);
}

// The full path is used, so the tool is not looked up through PATH.
fs::path InstanceUninstaller::AppcmdPath() const {
  return services_.machine.System32Folder() / "inetsrv" / "appcmd.exe";
}

InstanceUninstaller::AppcmdOutcome InstanceUninstaller::TryAppcmd(
    std::string_view verb, std::string_view name, logging::ProgressSink* progress) const {
  if (!AppcmdInstalled()) return AppcmdOutcome::NotInstalled;
  const fs::path tool = AppcmdPath();
  // Enclosing the name makes one with spaces, such as "My Site", reach appcmd as a single
  // argument.
  const std::string arguments = std::string(verb) + " " + platform::EncloseWindowsArgument(name);
  platform::ToolRequest request;
  request.file = tool.string();
  request.arguments = arguments;
  request.time_limit = services_.appcmd_time_limit;
  request.output_form = platform::ToolOutputForm::CrLfLines;
  platform::ToolResult result;
  try {
    // An exception means the run itself went wrong, so there is no exit code to judge and the
    // outcome is Failed.
    result = services_.runner.Run(request);
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] appcmd " + arguments + " failed: " + failure.what());
    return AppcmdOutcome::Failed;
  }
  std::string line = "[exec] appcmd " + arguments + " -> exit=" + std::to_string(result.exit_code);
  const std::string standardError = platform::ShownToolText(result.standard_error);
  if (!standardError.empty()) line += " stderr=" + standardError;
  ReportTo(progress, line);
  // Tested before the exit code, because the code of a killed process does not tell whether the
  // deletion took place.
  if (result.timed_out) {
    ReportTo(progress, "[warn] appcmd " + arguments + " timed out after " +
                           platform::FormatLimitSeconds(services_.appcmd_time_limit) +
                           "s and was killed; the web site scope stays open.");
    return AppcmdOutcome::Failed;
  }
  if (result.exit_code == 0) return AppcmdOutcome::Done;
  // The object being gone already is what the deletion was after, so it gets an outcome of its own
  // and no warning.
  if (result.exit_code == kAppcmdNotFound) return AppcmdOutcome::AlreadyAbsent;
  ReportTo(progress, "[warn] appcmd " + arguments + " failed with exit code " +
                         std::to_string(result.exit_code) +
                         "; the web site scope stays open, so the same uninstall can try again.");
  return AppcmdOutcome::Failed;
}

}  // namespace morvantel::core::uninstall
