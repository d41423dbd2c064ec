#include "core/errors/instance_ownership_refusal.h"

#include "common/text/ascii_text.h"
#include "core/errors/result_codes.h"
#include "core/errors/setup_error.h"

namespace morvantel::core::errors {

InstanceOwnershipRefusal::InstanceOwnershipRefusal(std::string_view result_code,
                                                   std::string_view message)
    : InstallationAbortedException(setup_error_codes::kInstallFailed, message),
      result_code_(result_code),
      message_(message) {}

std::string InstalledInAnotherFolderMessage(std::string_view instance, std::string_view folder) {
  const std::string name(instance);
  const std::string where(folder);
  return "An instance named '" + name + "' is already installed in " + where +
         ": its services run from there. Its services are the machine's, so it is not "
         "reinstalled into another folder, --force or not: reinstall it into " +
         where + ", or run `uninstall --instance " + name + " --install-dir \"" + where +
         "\"` first.";
}

std::string ServiceNameTakenMessage(std::string_view instance,
                                    const std::vector<std::string>& services,
                                    std::string_view outcome) {
  return "Another program's Windows service carries a service name of instance '" +
         std::string(instance) + "': " + common::text::Join(services, "; ") +
         ". Its executable lies in no installation folder of the instance, and an install "
         "would take the service over, so " +
         std::string(outcome) +
         ": install the instance under another name, or remove that service first.";
}

InstanceOwnershipRefusal InstalledInAnotherFolder(std::string_view instance,
                                                  std::string_view folder) {
  return InstanceOwnershipRefusal(result_codes::kAlreadyInstalled,
                                  InstalledInAnotherFolderMessage(instance, folder));
}

InstanceOwnershipRefusal ServiceNameTaken(std::string_view instance,
                                          const std::vector<std::string>& services,
                                          std::string_view outcome) {
  return InstanceOwnershipRefusal(result_codes::kServiceNameTaken,
                                  ServiceNameTakenMessage(instance, services, outcome));
}

}  // namespace morvantel::core::errors
