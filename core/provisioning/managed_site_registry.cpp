// The registry entry of the instance's default management site: Sites/<installation
// id>.json, which tells the product which folder holds the site, its aliases and who owns
// it.

#include <pugixml.hpp>

#include <algorithm>

#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/provisioning/instance_provisioner.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::random::Guid;
using common::text::EqualsIgnoreCase;
using common::text::FirstChildElement;
using common::text::TrimWhiteSpace;

// Goes into the owner block as "appName"; the "appId" beside it is the site's own fixed id.
constexpr std::string_view kOwnerAppName = "management-site";

using logging::ReportTo;

// Whether a registry file already names the site's folder; a file that cannot be read is
// logged and passed over.
bool NamesSite(const fs::directory_entry& entry, std::string_view site,
               logging::ProgressSink* log) {
  // Taken before the try block, so that the warning in the handler can name the file.
  const std::string file_name = entry.path().filename().string();
  try {
    const json::Value root =
        json::Parse(common::text::StripUtf8Bom(common::fs::ReadWholeFile(entry.path())));
    // Valid JSON that is no object counts as naming no site, without a warning; only a failed read
    // or parse is logged.
    if (!root.is_object()) return false;
    const json::Value* directory = root.FindLastExact("directory");
    // Surrounding white space and letter case are ignored, so " LocalHost " names the site
    // "localhost". A missing "directory", or one that is no string, matches nothing.
    return directory != nullptr && directory->is_string() &&
           EqualsIgnoreCase(TrimWhiteSpace(directory->as_string()), site);
  } catch (const std::exception& error) {
    // One damaged file must not stop the search, so it counts as naming nothing and the caller
    // goes on to the next one.
    ReportTo(log, "[provision] WARNING: unreadable registry file '" + file_name +
                      "' ignored: " + error.what());
    return false;
  }
}

// Gives the name of the first file, in path order, that names the site. The folder must exist,
// because the iterator throws otherwise; the caller makes sure of it by first finding the site's
// folder inside.
std::optional<std::string> RegistryFileNaming(const fs::path& sites, std::string_view site,
                                              logging::ProgressSink* log) {
  std::vector<fs::directory_entry> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(sites)) {
    // With an error code the status query does not throw: an entry whose type cannot be determined
    // counts as no regular file and is skipped.
    std::error_code ignored;
    const std::string name = entry.path().filename().string();
    // This test is case-sensitive, so "a.JSON" is passed over.
    if (!entry.is_regular_file(ignored) || !name.ends_with(".json")) continue;
    // Sites.json lies in the same folder but is not treated as the entry of a single site.
    if (EqualsIgnoreCase(name, "Sites.json")) continue;
    files.push_back(entry);
  }
  // Directory iteration has no defined order; sorting makes the file that is reported the same on
  // each run.
  std::sort(files.begin(), files.end());
  for (const fs::directory_entry& entry : files) {
    if (NamesSite(entry, site, log)) return entry.path().filename().string();
  }
  return std::nullopt;
}

using Hosts = std::vector<InstanceProvisioner::SiteAlias>;

// The first mention of a host wins, with its redirect flag. After "localhost" was added with
// false, a later "LOCALHOST" with true changes nothing.
void AddHost(Hosts& hosts, std::string_view host, bool is_redirect) {
  for (const auto& known : hosts) {
    if (EqualsIgnoreCase(known.host, host)) return;
  }
  hosts.push_back({std::string(host), is_redirect});
}

json::Value StringValue(std::string_view text) {
  return json::Value::String(std::string(text));
}

// Only builds the value in memory; the caller writes it. The one time stamp fills both the created
// and the updated member, so they are equal in a new entry.
json::Value RegistryEntry(const std::string& installation_id, std::string_view display_name,
                          const Hosts& hosts, const std::string& now) {
  json::Value aliases = json::Value::Array();
  for (const auto& alias : hosts) {
    json::Value item = json::Value::Object();
    item.Append("host", StringValue(alias.host));
    item.Append("isRedirect", json::Value::Bool(alias.is_redirect));
    aliases.PushBack(std::move(item));
  }
  json::Value owner = json::Value::Object();
  owner.Append("appId", StringValue(InstanceProvisioner::kManagementSiteId));
  owner.Append("appName", StringValue(kOwnerAppName));
  // Members without a value are written as explicit nulls, not left out.
  owner.Append("organizationId", json::Value::Null());
  owner.Append("organizationName", json::Value::Null());
  owner.Append("solutionId", json::Value::Null());
  owner.Append("solutionName", json::Value::Null());
  owner.Append("version", StringValue(InstanceProvisioner::kSeedVersion));

  json::Value entry = json::Value::Object();
  entry.Append("schemaVersion", json::Value::Integer(1));
  entry.Append("installationId", StringValue(installation_id));
  entry.Append("siteId", StringValue(InstanceProvisioner::kManagementSiteId));
  // NamesSite compares this member on the next run. It has to stay the name that
  // RegisterManagedDefaultSite searches for, or each run would add another entry.
  entry.Append("directory", StringValue(InstanceProvisioner::kManagedSiteName));
  entry.Append("displayName", StringValue(display_name));
  entry.Append("enabled", json::Value::Bool(true));
  entry.Append("localOnly", json::Value::Bool(false));
  entry.Append("aliases", std::move(aliases));
  entry.Append("owner", std::move(owner));
  entry.Append("source", StringValue("installed"));
  entry.Append("createdAtUtc", StringValue(now));
  entry.Append("updatedAtUtc", StringValue(now));
  entry.Append("warnings", json::Value::Null());
  return entry;
}

// "True" and " TRUE " count; "1", "yes" and an empty text are false.
bool IsTrueText(std::string_view text) {
  return EqualsIgnoreCase(TrimWhiteSpace(text), "true");
}

}  // namespace

// Both early exits come before anything is generated or written, so a skipped run leaves the
// folder as it was. Failures of the directory listing and of the write are not caught here and
// reach the caller.
std::optional<fs::path> InstanceProvisioner::RegisterManagedDefaultSite(
    const fs::path& instance_root, logging::ProgressSink* log) const {
  const std::string site_name(kManagedSiteName);
  const fs::path sites = instance_root / common::instance_layout::layout_names::kSitesFolder;
  const fs::path site = sites / common::fs::PathFromUtf8(site_name);
  std::error_code error;
  // A status query that fails gives false here, so it leads to the logged skip and not to an
  // exception.
  if (!fs::exists(site, error)) {
    ReportTo(log, "[provision] site '" + site_name +
                      "' not present — managed site registry entry skipped.");
    return std::nullopt;
  }
  // The search goes by content, because the file name comes from a random id and cannot be
  // predicted on a repeated run.
  if (const std::optional<std::string> existing = RegistryFileNaming(sites, site_name, log)) {
    ReportTo(log, "[provision] registry entry for '" + site_name + "' already present (" +
                      *existing + ") — skip.");
    return std::nullopt;
  }
  // Settings that are absent or unreadable give no name and no aliases; the entry is still
  // written, with the site's name and the local addresses as its hosts.
  const auto [name, aliases] =
      ReadSiteNameAndAliases(site / common::instance_layout::layout_names::kSiteSettingsFileName);
  Hosts hosts;
  AddHost(hosts, site_name, false);
  for (const SiteAlias& alias : aliases) {
    const std::string_view host = TrimWhiteSpace(alias.host);
    if (!host.empty()) AddHost(hosts, host, alias.is_redirect);
  }
  for (const std::string& address : LocalUnicastAddresses(log)) AddHost(hosts, address, false);

  // The same id names the file and fills "installationId", so the two always agree.
  const std::string installation_id = Guid::New(random_).ToString();
  const std::string now = common::time::FormatWholeSecondsUtc(clock_.UtcNowTicks());
  // Both tests are needed: a Name element holding only white space arrives as a present but empty
  // string.
  const std::string display_name = name && !name->empty() ? *name : site_name;
  const json::Value entry = RegistryEntry(installation_id, display_name, hosts, now);
  json::WriteOptions options;
  options.indented = true;
  const fs::path file =
      sites /
      common::fs::PathFromUtf8(
          common::instance_layout::InstanceLayout::SiteRegistryEntryFileName(installation_id));
  // Moved there without replacing anything: an entry that appeared meanwhile is never
  // overwritten.
  common::fs::WriteNewFileAtomically(file, json::Write(entry, options));
  ReportTo(log, "[provision] managed site '" + site_name + "' registered → Sites/" +
                    installation_id + ".json (siteId=" + std::string(kManagementSiteId) +
                    ", source=installed, owner version " + std::string(kSeedVersion) + ")");
  return file;
}

std::pair<std::optional<std::string>, std::vector<InstanceProvisioner::SiteAlias>>
InstanceProvisioner::ReadSiteNameAndAliases(const fs::path& settings_xml) {
  // Declared outside the try block, as the handler still returns the aliases gathered before a
  // failure.
  std::optional<std::string> name;
  std::vector<SiteAlias> aliases;
  try {
    const std::optional<std::string> text = common::fs::TryReadWholeFile(settings_xml);
    if (!text) return {std::nullopt, {}};
    pugi::xml_document document;
    // pugixml's default options drop a document type declaration without a trace; with this flag
    // it becomes a node that the loop below can find.
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    if (!document.load_buffer(text->data(), text->size(), options)) return {std::nullopt, {}};
    for (const pugi::xml_node& node : document.children()) {
      // A declared document type could define entities; such a file is not read.
      if (node.type() == pugi::node_doctype) return {std::nullopt, {}};
    }
    const pugi::xml_node root = document.document_element();
    if (!root) return {std::nullopt, {}};
    // Without a Name element the name stays unset; an empty element gives an empty string.
    if (const pugi::xml_node name_node = FirstChildElement(root, "Name")) {
      name = std::string(TrimWhiteSpace(name_node.text().get()));
    }
    // The child's own name is not checked: any element below Aliases counts if it has a
    // VirtualUrl. A pugixml null node has no children and an empty text, so absent elements need
    // no test of their own.
    for (const pugi::xml_node& alias : FirstChildElement(root, "Aliases").children()) {
      if (alias.type() != pugi::node_element) continue;
      const std::string host(TrimWhiteSpace(FirstChildElement(alias, "VirtualUrl").text().get()));
      // An alias without a VirtualUrl ends up here with an empty host and is left out.
      if (common::text::IsBlank(host)) continue;
      aliases.push_back({host, IsTrueText(FirstChildElement(alias, "IsRedirect").text().get())});
    }
    return {name, aliases};
  } catch (...) {
    // A name already read is given up, and the caller then shows the site's name instead.
    return {std::nullopt, aliases};
  }
}

std::vector<std::string> InstanceProvisioner::LocalUnicastAddresses(
    logging::ProgressSink* log) const {
  // Stays empty when the interfaces cannot be listed; the registry entry is then written without
  // addresses.
  std::vector<std::string> addresses;
  try {
    for (const platform::NetworkInterface& interface : interfaces_.List()) {
      if (!interface.up || interface.loopback) continue;
      for (const std::string& address : interface.ipv4_addresses) {
        // Catches loopback addresses configured on an interface that is not itself marked as
        // loopback.
        if (address.starts_with("127.")) continue;
        // An address found on two interfaces is listed once, at its first place.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
          addresses.push_back(address);
        }
      }
    }
  } catch (const std::exception& error) {
    ReportTo(log,
             std::string("[provision] WARNING: local addresses could not be enumerated for the "
                         "console site: ") +
                 error.what());
  }
  return addresses;
}

}  // namespace morvantel::core::provisioning
