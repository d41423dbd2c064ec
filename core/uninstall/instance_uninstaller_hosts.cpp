// Removal of the instance's Windows services and of its IIS site and pool.
#include <filesystem>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "core/uninstall/uninstall_report.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/instance_services.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::uninstall {

namespace {

namespace fs = std::filesystem;
namespace roles = common::instance_layout::service_roles;
using common::instance_layout::ComposeInstanceScopedName;
using common::instance_layout::InstanceLayout;
using serialization::InstallManifest;

// The name the manifest records for the role (the first entry of that role, ignoring
// case); empty when there is none.
std::string RecordedServiceName(const InstallManifest* manifest, std::string_view role) {
  if (manifest == nullptr || !manifest->Services) return {};
  for (const std::optional<serialization::InstallManifestService>& entry : *manifest->Services) {
    if (entry && common::text::EqualsIgnoreCase(Text(entry->Role), role)) {
      return std::string(Text(entry->Name));
    }
  }
  return {};
}

platform::ToolLog ToolLogOf(logging::ProgressSink* progress) {
  return [progress](std::string_view line) { ReportTo(progress, line); };
}

}  // namespace

std::vector<std::string> InstanceUninstaller::OrderedServiceNames(const InstallManifest* manifest,
                                                                  std::string_view instance_name,
                                                                  logging::ProgressSink* progress) {
  std::vector<std::string> names;
  for (std::string_view role : ServiceRemovalOrder) {
    const std::string derived = ComposeInstanceScopedName(instance_name, role);
    const std::string recorded = RecordedServiceName(manifest, role);
    if (common::text::IsBlank(recorded)) {
      names.push_back(derived);
    } else if (IsInstanceScopedName(recorded, instance_name, manifest,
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

bool InstanceUninstaller::RemoveServices(const InstallManifest* manifest,
                                         const InstanceLayout& layout,
                                         logging::ProgressSink* progress, std::stop_token ct,
                                         UninstallResult* result) const {
  bool ok = true;
  platform::ServiceRegistrar registrar(services_.runner, services_.clock, ToolLogOf(progress));
  const platform::ServiceQuery query(&services_.machine, services_.runner);
  for (const std::string& name : OrderedServiceNames(manifest, layout.InstanceName(), progress)) {
    if (ct.stop_requested()) throw UninstallCancelledError();
    if (!query.ServiceExists(name)) {
      ReportTo(progress, "Service " + name + " not present - skip.");
      continue;
    }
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
    if (query.ServiceExists(name)) {
      ReportTo(progress, "[warn] Service registration survived removal: " + name);
      if (result != nullptr) result->Survived("service " + name);
      ok = false;
    }
  }
  return ok;
}

bool InstanceUninstaller::IsThisFoldersService(const InstanceLayout& layout,
                                               const std::string& name,
                                               const platform::ServiceQuery& query,
                                               logging::ProgressSink* progress) const {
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
    case platform::ServiceOwner::OtherProgram:
      break;
  }
  ReportTo(progress, "[warn] Service " + platform::DescribeOtherProgramsService(service) +
                         " is another program's: its executable lies in no installation folder "
                         "of instance '" +
                         layout.InstanceName() + "' - left alone.");
  return false;
}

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

bool InstanceUninstaller::RemoveIis(const InstallManifest* manifest, std::string_view instance_name,
                                    logging::ProgressSink* progress,
                                    std::vector<std::string>* survivors) const {
  std::string site;
  std::string pool;
  if (manifest != nullptr && manifest->Iis) {
    site = std::string(Text(manifest->Iis->SiteName));
    if (!manifest->Iis->CreatedByInstall) {
      ReportAbsentArtifact(manifest,
                           "IIS site '" + site +
                               "' was not created by the installer (createdByInstall != true) - "
                               "left in place.",
                           progress);
      return true;
    }
    pool = std::string(Text(manifest->Iis->AppPoolName));
  } else {
    // The site and pool names need no folder, only the instance's name.
    const InstanceLayout layout({}, instance_name);
    site = layout.IisSiteName();
    pool = layout.IisAppPoolName();
  }
  bool ok = true;
  const auto remove = [&](std::string_view object, std::string_view role, const std::string& name,
                          std::string_view shown) {
    if (common::text::IsBlank(name)) return;
    if (RemoveIisObject(manifest, instance_name, object, role, name, progress)) return;
    if (survivors != nullptr) survivors->push_back(std::string(shown) + " " + name);
    ok = false;
  };
  remove("site", roles::kWebPortal, site, "IIS site");
  remove("apppool", roles::kWebPortalPool, pool, "IIS application pool");
  return ok;
}

bool InstanceUninstaller::RemoveIisObject(const InstallManifest* manifest,
                                          std::string_view instance_name, std::string_view object,
                                          std::string_view role, std::string_view name,
                                          logging::ProgressSink* progress) const {
  if (!IsInstanceScopedName(name, instance_name, manifest, {role})) {
    const std::string kind = object == "site" ? "site" : "application pool";
    ReportTo(progress, "[warn] IIS " + kind + " '" + std::string(name) +
                           "' recorded in the install manifest is not this instance's (its name "
                           "would be '" +
                           ComposeInstanceScopedName(instance_name, role) + "') - left in place.");
    return true;
  }
  return TryAppcmd("delete " + std::string(object), name, progress) != AppcmdOutcome::Failed;
}

InstanceUninstaller::AppcmdOutcome InstanceUninstaller::TryAppcmd(
    std::string_view verb, std::string_view name, logging::ProgressSink* progress) const {
  const fs::path tool = services_.machine.System32Folder() / "inetsrv" / "appcmd.exe";
  std::error_code error;
  if (!fs::exists(tool, error)) return AppcmdOutcome::NotInstalled;
  const std::string arguments = std::string(verb) + " " + platform::EncloseWindowsArgument(name);
  platform::ToolRequest request;
  request.file = tool.string();
  request.arguments = arguments;
  request.time_limit = services_.appcmd_time_limit;
  request.output_form = platform::ToolOutputForm::CrLfLines;
  platform::ToolResult result;
  try {
    result = services_.runner.Run(request);
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] appcmd " + arguments + " failed: " + failure.what());
    return AppcmdOutcome::Failed;
  }
  std::string line = "[exec] appcmd " + arguments + " -> exit=" + std::to_string(result.exit_code);
  const std::string_view standardError = common::text::TrimAsciiWhiteSpace(result.standard_error);
  if (!standardError.empty()) line += " stderr=" + std::string(standardError);
  ReportTo(progress, line);
  if (result.timed_out) {
    ReportTo(progress, "[warn] appcmd " + arguments + " timed out after " +
                           platform::FormatLimitSeconds(services_.appcmd_time_limit) +
                           "s and was killed; the web site scope stays open.");
    return AppcmdOutcome::Failed;
  }
  if (result.exit_code == 0) return AppcmdOutcome::Done;
  if (result.exit_code == kAppcmdNotFound) return AppcmdOutcome::AlreadyAbsent;
  ReportTo(progress, "[warn] appcmd " + arguments + " failed with exit code " +
                         std::to_string(result.exit_code) +
                         "; the web site scope stays open, so the same uninstall can try again.");
  return AppcmdOutcome::Failed;
}

}  // namespace morvantel::core::uninstall
