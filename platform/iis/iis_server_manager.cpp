/*
 * Opens the IIS configuration as an in-memory XML document that callers edit through node handles
 * and then write back whole. The constructor checks rights, takes the lock, parses and finds the
 * host section, in that order; CommitChanges saves the result, and destruction without it drops
 * the edits. RequireIis is a separate early test that takes no lock.
 */
#include "platform/iis/iis_server_manager.h"

#include <string>

#include "common/fs/file_system.h"
#include "common/text/ascii_text.h"
#include "platform/iis/iis_configuration_access.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

// A missing attribute reads as empty text, so an empty value matches an element without the key.
// No match gives a null node, which tests as false.
pugi::xml_node ChildWhere(pugi::xml_node parent, const char* element, const char* key,
                          std::string_view value) {
  for (pugi::xml_node node : parent.children(element)) {
    if (common::text::EqualsIgnoreCase(node.attribute(key).value(), value)) return node;
  }
  return {};
}

pugi::xml_node ChildOrAdd(pugi::xml_node parent, const char* element) {
  pugi::xml_node child = parent.child(element);
  return child ? child : parent.append_child(element);
}

namespace {

// What a server without IIS lacks, in the words of Windows Server's own tools.
constexpr std::string_view kIisToInstall =
    " Install the Web Server (IIS) role with its management tools (Server Manager's Add Roles "
    "and Features, or Install-WindowsFeature Web-Server -IncludeManagementTools), or install "
    "without --iis.";

IisNotInstalledError NotInstalled(const std::filesystem::path& file) {
  return IisNotInstalledError("IIS is not installed: the configuration file " + file.string() +
                              " does not exist." + std::string(kIisToInstall));
}

}  // namespace

void RequireIis(const Machine& machine) {
  const std::filesystem::path file = IisConfigurationFile(machine);
  std::filesystem::file_status status;
  try {
    status = common::fs::Files().Status(file);
  } catch (const std::exception&) {
    // A file that cannot be looked at may still be there: opening it says why it fails.
    return;
  }
  if (status.type() == std::filesystem::file_type::not_found) throw NotInstalled(file);
}

ServerManager::ServerManager(const Machine& machine)
    : machine_(machine), path_(IisConfigurationFile(machine)) {
  if (!MayAdministerIis(machine)) {
    throw IisConfigurationError("Cannot read configuration file due to insufficient permissions: " +
                                path_.string());
  }
  // Where the build has a lock, it must come before the read: otherwise a commit could overwrite a
  // change made between reading and locking.
  lock_ = LockIisConfiguration(machine);
  // The default options discard comments and the XML declaration; as a commit writes the whole
  // document, the file would lose its own.
  const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;
  const pugi::xml_parse_result parsed = document_.load_file(path_.c_str(), options);
  if (parsed.status == pugi::status_file_not_found) {
    throw NotInstalled(path_);
  }
  if (parsed.status == pugi::status_io_error || parsed.status == pugi::status_out_of_memory) {
    throw IisConfigurationError("Cannot read configuration file " + path_.string() + ": " +
                                parsed.description());
  }
  if (!parsed) {
    throw IisConfigurationError(
        "Configuration file is not well-formed XML: " + std::string(parsed.description()) +
        " at offset " + std::to_string(parsed.offset) + " (" + path_.string() + ")");
  }
  // A child of a null node is null too, so one test covers either element missing. host_ points
  // into document_.
  host_ = document_.child("configuration").child("system.applicationHost");
  if (!host_) {
    throw IisConfigurationError("Configuration file " + path_.string() +
                                " has no <configuration><system.applicationHost> section.");
  }
}

void ServerManager::CommitChanges() {
  CommitIisConfiguration(machine_, document_);
}

}  // namespace morvantel::platform
