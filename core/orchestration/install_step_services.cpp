#include "core/orchestration/install_step_services.h"

#include <stdexcept>

#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"

namespace morvantel::core::orchestration {

namespace {

using errors::InstallationAbortedException;
namespace codes = errors::setup_error_codes;

// A step that stops the install, as the real module's failure would.
[[noreturn]] void AbortUnavailable(std::string_view what) {
  throw InstallationAbortedException(codes::kInstallFailed,
                                     std::string(what) + " is not available in this build.");
}

[[noreturn]] void FailUnavailable(std::string_view what) {
  throw std::runtime_error(std::string(what) + " is not available in this build.");
}

}  // namespace

InstallStepServices ProductionInstallStepServices(const InstallPlatform&) {
  InstallStepServices services;
  services.AcquireFramework = [](InstallationOptions&, logging::ProgressSink*,
                                 std::stop_token) -> framework::FrameworkInstallResult {
    AbortUnavailable("Framework acquisition");
  };
  services.EnsureInstanceVersionLayout = [](InstallationOptions&, std::optional<std::string>,
                                            logging::ProgressSink*) {
    AbortUnavailable("The instance version layout");
  };
  services.ResolveOwnPortalUrl = [](const InstallationOptions&) -> std::string {
    FailUnavailable("The instance portal address");
  };
  services.ResolveOrCreateInstanceId = [](std::string_view,
                                          std::optional<std::string_view>) -> std::string {
    FailUnavailable("The instance fingerprint");
  };
  services.ResolveStoreBaseUrl = [](const InstallationOptions&) -> std::string {
    FailUnavailable("The store base address");
  };
  services.ResolveInstanceStorePublicKey =
      [](InstallationOptions&, std::string_view, logging::ProgressSink*,
         std::stop_token) -> std::string { FailUnavailable("The store package key"); };
  services.DeployFramework = [](const deploy::FrameworkDeployOptions&,
                                const InstalledFrameworkDirectories&, logging::ProgressSink*,
                                std::stop_token) -> deploy::FrameworkDeployResult {
    AbortUnavailable("Host deployment");
  };
  services.ProvisionInstance = [](std::string_view, std::string_view, std::string_view,
                                  std::string_view, logging::ProgressSink*, std::stop_token,
                                  std::optional<std::string_view>) {
    FailUnavailable("Instance provisioning");
  };
  services.NotifyStore = [](InstallationOptions&, logging::ProgressSink*,
                            std::stop_token) -> registration::RegisterOutcome {
    FailUnavailable("Store registration");
  };
  services.RegisterWithMain = [](InstallationOptions&, const framework::FrameworkInstallResult*,
                                 logging::ProgressSink*,
                                 std::stop_token) { FailUnavailable("Federation registration"); };
  services.InstallBaseApps = [](std::string_view, std::string_view, std::string_view,
                                std::string_view, std::string_view, logging::ProgressSink*,
                                std::stop_token) -> store::StoreAppInstallResult {
    FailUnavailable("The base application install");
  };
  services.RemoveInstanceServices = [](std::string_view, std::string_view,
                                       logging::ProgressSink*) -> bool {
    FailUnavailable("Removing an installed instance");
  };
  return services;
}

}  // namespace morvantel::core::orchestration
