/*
 * Publishes a site in IIS in stages: pool, site and bindings are edited in one change set and
 * committed, then icacls grants the pool's identity rights on the folder, then netsh binds the
 * certificate if HTTPS is wanted. A tool that ends with a failing exit code becomes a warning and
 * the work goes on, whereas one that cannot be started throws. A warning from the certificate step
 * leads to a second change set that takes the HTTPS binding out again. Existing pools and sites
 * are found by name and updated in place.
 */
#include "platform/iis/iis_site_configurator.h"

#include <pugixml.hpp>

#include "common/fs/atomic_file.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/iis/iis_server_manager.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"

namespace morvantel::platform {

namespace {

using common::text::IsBlank;
using common::text::TrimWhiteSpace;

constexpr std::string_view kPoolIdentityPrefix = "IIS AppPool\\";
// Object and container inheritance (OI, CI) pass the right on to files and folders created later;
// RX is read and execute.
constexpr std::string_view kFolderRights = "(OI)(CI)RX";
constexpr int kBindingExists = 183;

// Overwrites an attribute in place and appends it only when absent, so repeated runs never
// duplicate one. The view is copied into a string because pugixml needs terminated text.
void SetAttribute(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) attribute = node.append_attribute(name);
  attribute.set_value(std::string(value).c_str());
}

// An existing pool keeps the spelling of its name, since the match ignores case, and keeps
// whatever settings are not assigned here; those assigned are overwritten on each run.
void ConfigurePool(ServerManager& manager, const IisSiteConfigurator::IisSiteSpec& spec) {
  pugi::xml_node pools = manager.ApplicationPools();
  pugi::xml_node pool = ChildWhere(pools, "add", "name", spec.AppPoolName);
  if (!pool) {
    pool = pools.append_child("add");
    SetAttribute(pool, "name", spec.AppPoolName);
  }
  SetAttribute(pool, "managedRuntimeVersion", spec.ManagedRuntimeVersion);
  SetAttribute(pool, "managedPipelineMode", "Integrated");
  SetAttribute(pool, "autoStart", "true");
  SetAttribute(ChildOrAdd(pool, "processModel"), "identityType",
               IisSiteConfigurator::PoolIdentityType(spec.IdentityType));
}

// The next free site id: one above the highest in use.
long long NextSiteId(pugi::xml_node sites) {
  // Starting from 0 gives the first site id 1, and a site without a readable id counts as 0. Gaps
  // are not filled: ids 1 and 5 give 6.
  long long highest = 0;
  for (pugi::xml_node site : sites.children("site")) {
    highest = std::max(highest, site.attribute("id").as_llong(0));
  }
  return highest + 1;
}

pugi::xml_node AddBinding(pugi::xml_node site, std::string_view protocol,
                          std::string_view information) {
  pugi::xml_node binding = ChildOrAdd(site, "bindings").append_child("binding");
  SetAttribute(binding, "protocol", protocol);
  SetAttribute(binding, "bindingInformation", information);
  return binding;
}

// Finds or builds the application "/" and, inside it, the virtual directory "/", whose
// physicalPath is the site's folder. New ones are put in front of their siblings; other
// applications and directories stay as they are.
pugi::xml_node RootVirtualDirectory(pugi::xml_node site) {
  pugi::xml_node application = ChildWhere(site, "application", "path", "/");
  if (!application) {
    application = site.prepend_child("application");
    SetAttribute(application, "path", "/");
  }
  pugi::xml_node directory = ChildWhere(application, "virtualDirectory", "path", "/");
  if (!directory) {
    directory = application.prepend_child("virtualDirectory");
    SetAttribute(directory, "path", "/");
  }
  return directory;
}

// Returns a site that has exactly one binding, the HTTP one from the spec. The HTTPS binding is
// left to CreateOrUpdate, which must add it after this call because the update path clears the old
// bindings.
pugi::xml_node ConfigureSite(ServerManager& manager, const IisSiteConfigurator::IisSiteSpec& spec) {
  pugi::xml_node sites = manager.Sites();
  const std::string http = IisSiteConfigurator::BindingInformation(spec.HttpPort, spec.HostName);
  pugi::xml_node site = ChildWhere(sites, "site", "name", spec.SiteName);
  if (!site) {
    const long long id = NextSiteId(sites);
    site = sites.append_child("site");
    SetAttribute(site, "name", spec.SiteName);
    SetAttribute(site, "id", std::to_string(id));
    SetAttribute(RootVirtualDirectory(site), "physicalPath", spec.PhysicalPath);
    AddBinding(site, "http", http);
  } else {
    // An existing site keeps its id and only its root folder is redirected.
    SetAttribute(RootVirtualDirectory(site), "physicalPath", spec.PhysicalPath);
    // Old bindings are removed rather than merged, so a site moved from port 80 to 8080 no longer
    // answers on 80. The loop asks for the first binding afresh each time because a removed node's
    // handle is no longer valid.
    pugi::xml_node bindings = ChildOrAdd(site, "bindings");
    while (pugi::xml_node binding = bindings.child("binding")) bindings.remove_child(binding);
    AddBinding(site, "http", http);
  }
  return site;
}

bool HasHttpsBinding(pugi::xml_node site) {
  return static_cast<bool>(ChildWhere(site.child("bindings"), "binding", "protocol", "https"));
}

// An absent port, 0 and negative values all mean no HTTPS.
bool WantsHttps(const IisSiteConfigurator::IisSiteSpec& spec) {
  return spec.HttpsPort && *spec.HttpsPort > 0;
}

// An HTTPS binding is written only for a port a certificate is to be bound to.
bool BindsHttps(const IisSiteConfigurator::IisSiteSpec& spec) {
  // This one test decides both whether the binding is written and whether netsh runs, so the two
  // cannot disagree. It also guards the dereferences of the port and the thumbprint in
  // CreateOrUpdate.
  return WantsHttps(spec) && spec.CertificateThumbprint && !IsBlank(*spec.CertificateThumbprint);
}

// What the tool said, on the one line of a warning.
std::string ToolError(const IisProcessResult& result) {
  return ShownToolText(result.standard_error);
}

std::string OrEmpty(const std::optional<std::string>& value) {
  return value ? *value : std::string();
}

}  // namespace

IisSiteConfigurator::IisSiteConfigurator(const Machine& machine, ToolRunner& runner,
                                         common::random::RandomSource& random)
    : machine_(machine), runner_(runner), random_(random) {}

std::string IisSiteConfigurator::BindingInformation(int port,
                                                    const std::optional<std::string>& host_name) {
  return "*:" + std::to_string(port) + ":" + OrEmpty(host_name);
}

std::string IisSiteConfigurator::PoolIdentityType(std::string_view identity_type) {
  if (identity_type == "LocalSystem" || identity_type == "LocalService" ||
      identity_type == "NetworkService") {
    return std::string(identity_type);
  }
  // The comparison is case-sensitive, so "localsystem" or an empty text ends here and gets the
  // pool's own identity instead of a more powerful account.
  return "ApplicationPoolIdentity";
}

std::vector<std::string> IisSiteConfigurator::CreateOrUpdate(const IisSiteSpec& spec) {
  {
    // The inner scope ends this change set early, so that RemoveHttpsBinding can later open its
    // own and take the lock anew. Node handles such as `site` point into the manager's document
    // and must not outlive it.
    ServerManager manager(machine_);
    ConfigurePool(manager, spec);
    pugi::xml_node site = ConfigureSite(manager, spec);
    if (BindsHttps(spec) && !HasHttpsBinding(site)) {
      AddBinding(site, "https", BindingInformation(*spec.HttpsPort, spec.HostName));
    }
    // Applications below the root are moved to the pool as well. This has to follow ConfigureSite,
    // which makes sure that the root application exists.
    for (pugi::xml_node application : site.children("application")) {
      SetAttribute(application, "applicationPool", spec.AppPoolName);
    }
    SetAttribute(site, "serverAutoStart", "true");
    manager.CommitChanges();
  }  // the change set and the machine's state lock are released before any tool runs
  std::vector<std::string> warnings;
  // The configuration is already committed here, so an exception from starting icacls leaves the
  // new pool and site in place.
  if (auto warning = GrantAppPoolPermissions(spec.AppPoolName, spec.PhysicalPath)) {
    warnings.push_back(std::move(*warning));
  }
  if (!BindsHttps(spec)) return warnings;
  if (auto warning = BindCertificate(*spec.HttpsPort, *spec.CertificateThumbprint)) {
    warnings.push_back(std::move(*warning));
    if (auto removal = RemoveHttpsBinding(spec)) warnings.push_back(std::move(*removal));
  }
  return warnings;
}

// Expects a spec that passed BindsHttps, as it dereferences the port unchecked. It reads the file
// again, since the first change set is closed, and removes every HTTPS binding of the site,
// whatever its port or host name.
std::optional<std::string> IisSiteConfigurator::RemoveHttpsBinding(const IisSiteSpec& spec) {
  const std::string information = BindingInformation(*spec.HttpsPort, spec.HostName);
  try {
    ServerManager manager(machine_);
    pugi::xml_node bindings =
        ChildWhere(manager.Sites(), "site", "name", spec.SiteName).child("bindings");
    // If the site or its bindings are gone by now, the null node yields no match, the loop does
    // not run and the document is written back without an edit.
    while (pugi::xml_node https = ChildWhere(bindings, "binding", "protocol", "https")) {
      bindings.remove_child(https);
    }
    manager.CommitChanges();
  } catch (const std::exception& failure) {
    // Returned instead of thrown, so that the caller still gets the earlier warning about the
    // certificate along with this one.
    return "the HTTPS binding " + information + " of site '" + spec.SiteName +
           "' has no certificate bound and could not be taken out: " + failure.what();
  }
  return std::nullopt;
}

std::string IisSiteConfigurator::IcaclsGrantArguments(std::string_view pool_name,
                                                      std::string_view physical_path) {
  const std::string identity = std::string(kPoolIdentityPrefix) + std::string(pool_name);
  // The identity and its rights form a single argument, because a pool name may contain blanks. /T
  // applies the grant to the files and folders already below the path.
  return EncloseWindowsArgument(physical_path) + " /grant " +
         EncloseWindowsArgument(identity + ":" + std::string(kFolderRights)) + " /T";
}

std::optional<std::string> IisSiteConfigurator::GrantAppPoolPermissions(
    std::string_view pool_name, std::string_view physical_path) {
  // Skipping gives the same empty result as success, so the caller sees no warning for it.
  if (IsBlank(pool_name) || IsBlank(physical_path)) return std::nullopt;
  const IisProcessResult result =
      RunProcess("icacls", IcaclsGrantArguments(pool_name, physical_path));
  if (result.exit_code == 0) return std::nullopt;
  return "icacls grant for '" + std::string(kPoolIdentityPrefix) + std::string(pool_name) +
         "' failed (" + std::to_string(result.exit_code) + "): " + ToolError(result);
}

std::string IisSiteConfigurator::NetshBindArguments(int https_port, std::string_view thumbprint,
                                                    std::string_view app_id) {
  std::string hash;
  for (const char c : thumbprint) {
    // Thumbprints are often copied with separators: "AB:CD EF" becomes "ABCDEF". Other characters
    // pass through unchanged.
    if (c != ' ' && c != ':') hash.push_back(c);
  }
  return "http add sslcert ipport=0.0.0.0:" + std::to_string(https_port) + " " +
         QuoteWindowsArgument("certhash=" + hash) + " " +
         QuoteWindowsArgument("appid=" + std::string(app_id));
}

std::optional<std::string> IisSiteConfigurator::BindCertificate(int https_port,
                                                                std::string_view thumbprint) {
  // netsh expects the application id in braces. The GUID is new on each call, so two runs with the
  // same spec send different ids.
  const std::string app_id = "{" + common::random::Guid::New(random_).ToString() + "}";
  const IisProcessResult result =
      RunProcess("netsh", NetshBindArguments(https_port, thumbprint, app_id));
  // With 183 there is no warning either, so CreateOrUpdate keeps the HTTPS binding in the
  // configuration.
  if (result.exit_code == 0 || result.exit_code == kBindingExists) return std::nullopt;
  return "netsh sslcert bind failed (" + std::to_string(result.exit_code) +
         "): " + ToolError(result);
}

// A failing exit code is not an exception here: it is returned for the caller to judge, since
// netsh has a second code that counts as success.
IisProcessResult IisSiteConfigurator::RunProcess(std::string_view file,
                                                 std::string_view arguments) {
  ToolRequest request;
  request.file = std::string(file);
  request.arguments = std::string(arguments);
  ToolResult result;
  try {
    result = runner_.Run(request);
  } catch (const ToolStartError&) {
    throw IisOperationError("Failed to start " + std::string(file) + ".");
  }
  return {std::move(result.standard_output), std::move(result.standard_error), result.exit_code};
}

// An absent HTTPS port prints as nothing, while a port of 0 prints as 0, so the two ways of having
// no HTTPS stay distinguishable.
std::string ToString(const IisSiteConfigurator::IisSiteSpec& spec) {
  return "IisSiteSpec { SiteName = " + spec.SiteName + ", AppPoolName = " + spec.AppPoolName +
         ", PhysicalPath = " + spec.PhysicalPath + ", HttpPort = " + std::to_string(spec.HttpPort) +
         ", HttpsPort = " + (spec.HttpsPort ? std::to_string(*spec.HttpsPort) : std::string()) +
         ", HostName = " + OrEmpty(spec.HostName) +
         ", ManagedRuntimeVersion = " + spec.ManagedRuntimeVersion +
         ", IdentityType = " + spec.IdentityType +
         ", CertificateThumbprint = " + OrEmpty(spec.CertificateThumbprint) + " }";
}

}  // namespace morvantel::platform
