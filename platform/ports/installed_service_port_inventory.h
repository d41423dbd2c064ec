#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "platform/process/tool_run_logging.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

class Machine;
class RegistryStore;

// One TCP port that an installed instance holds, also while its services are stopped.
struct InstalledPortReservation {
  int Port = 0;
  std::string ServiceName;  // the service whose install root holds the port
  std::string InstallRoot;  // full path, no trailing separator
  // "install manifest", "install manifest and host appsettings" or
  // "host appsettings fallback".
  std::string Source;
  // Whom the port is recorded for: the install manifests that record it, by file name
  // ("instance-Alpha.json"), and the services whose own environment names it. Empty when
  // only the hosts' appsettings files name it: the instances of one install root share
  // those files, so they tell no instance apart.
  std::vector<std::string> RecordedFor = {};
  friend bool operator==(const InstalledPortReservation&,
                         const InstalledPortReservation&) = default;
};

// "InstalledPortReservation { Port = 5005, ServiceName = ..., InstallRoot = ..., Source = ...,
// RecordedFor = [instance-Default.json] }"
std::string ToString(const InstalledPortReservation& reservation);

struct InstalledServicePortInventoryResult {
  std::vector<InstalledPortReservation> Reservations;  // empty when the scan failed
  bool Complete = false;                               // every matching service could be read
  std::optional<std::string> Error;
  friend bool operator==(const InstalledServicePortInventoryResult&,
                         const InstalledServicePortInventoryResult&) = default;
};

// Every port that an installed instance of the product holds, read from the service
// registry, each install root's manifests and its hosts' appsettings.json files, so that
// a new install never takes a port a stopped neighbour needs again. Never throws.
class InstalledServicePortInventory {
 public:
  InstalledServicePortInventory() = delete;

  struct ServiceRegistration {
    std::string Name;
    std::string CommandLine;                        // the registered image path with its arguments
    std::optional<std::vector<int>> DeclaredPorts;  // never filled by the Windows reader
    // The ports the service's own environment block (its "Environment" value) names. The
    // update supervisor's gate and management ports are recorded nowhere else, and it is
    // registered stopped, so without them its ports would look free to every other instance.
    std::vector<int> EnvironmentPorts = {};
    friend bool operator==(const ServiceRegistration&, const ServiceRegistration&) = default;
  };

  // The ports one install manifest records.
  struct ManifestPorts {
    std::string FileName;  // "instance-Alpha.json"
    std::vector<int> Ports;
    friend bool operator==(const ManifestPorts&, const ManifestPorts&) = default;
  };

  static InstalledServicePortInventoryResult Scan(const Machine& machine, const ToolLog& log = {});

  // The registrations a reading gave, in order, and why it stopped when it failed (the list
  // is then to be ignored).
  struct RegistrationsRead {
    std::vector<ServiceRegistration> Registrations;
    std::optional<std::string> Error;
  };

  // The product's Win32 services in the service manager's order, each with the ImagePath
  // of its registry key.
  static RegistrationsRead ReadWindowsRegistrations(const Machine& machine);
  // The second half of the above: the services the service manager enumerated, read from
  // the registry. A service can lose its ImagePath between the two.
  static RegistrationsRead ReadWindowsRegistrations(
      const RegistryStore& registry, const std::vector<std::string>& enumerated_services);
  // The same over any reader of the services' keys (the simulated machine's store, the
  // registry of Windows).
  using ServiceValueReader = std::function<std::optional<ServiceKeyValue>(std::string_view service,
                                                                          std::string_view value)>;
  static RegistrationsRead ReadRegistrations(const ServiceValueReader& read,
                                             const std::vector<std::string>& enumerated_services);
  // Each port of each install root once, under the first service met, with every manifest
  // and service it is recorded for; always complete.
  static InstalledServicePortInventoryResult Discover(
      const Machine& machine, const std::vector<ServiceRegistration>& registrations);
  static bool LooksLikeMorvantelService(std::string_view name, std::string_view command_line);
  // The directory that holds the host's "Services" folder: the installation folder whose
  // host folder holds the program the registered (Windows-form) command line starts, read
  // as the service manager reads it (ReadServiceImagePath, links followed) and placed by
  // the rule that says whose a service is
  // (InstallFolderLayout::InstallFolderOfHostExecutable); else found in the text of that
  // program, else in the command line as written, and mapped to this machine: an absolute
  // native path without trailing separators, of a directory that exists.
  static bool TryResolveInstallRoot(const Machine& machine, std::string_view command_line,
                                    std::string& root);
  // The same found in the text alone: the text before its first "\Services\" (or
  // "/Services/"), from its last quote, drive or separator on.
  static bool RootBeforeServicesFolder(const Machine& machine, std::string_view command_line,
                                       std::string& root);
  // The ports of the install manifests in <root>/Setup and of every appsettings.json
  // under <root>/Services, each list without repeats. A damaged file (unreadable, not
  // JSON, a manifest port that is not a number) gives none of its own ports and costs
  // the other files nothing.
  static std::vector<int> ReadManifestPorts(const std::string& root);
  // The same per manifest, in file-name order; a damaged manifest is left out.
  static std::vector<ManifestPorts> ReadManifestPortsByFile(const std::string& root);
  static std::vector<int> ReadHostConfigPorts(const std::string& root);
  static void VisitConfig(const common::json::Value& element, std::string_view prefix,
                          std::vector<int>& ports);
  static bool IsKnownPortProperty(std::string_view name);
  static bool IsKnownUrlProperty(std::string_view name);
  static void AddUrlPort(std::string_view text, std::vector<int>& ports);
  // The ports of a service's environment strings ("NAME=value"), read as its host reads
  // them: "__" in a name separates the levels of a setting, so
  // "Settings__Mode__Management__UIPOrt=5101" is the setting that VisitConfig finds in a
  // file, and "Kestrel__Endpoints__Http__Url" an endpoint URL. Without repeats.
  static std::vector<int> EnvironmentPorts(const std::vector<std::string>& assignments);
};

}  // namespace morvantel::platform
