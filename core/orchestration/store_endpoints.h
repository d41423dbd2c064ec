#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/registration_services.h"

namespace morvantel::core::orchestration {

// Neither the store's register address nor its base address is configured; no domain is
// built into the installer.
class StoreNotConfiguredError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline constexpr std::string_view kStoreRegisterPath = "/api/instance/register";
inline constexpr std::string_view kStoreBaseAppsPath = "/api/instance/baseapps";
inline constexpr std::string_view kRegisterQueueFileName =
    common::instance_layout::layout_names::kRegisterQueueFileName;

// Store:RegisterUrl as configured when not blank; otherwise Framework:StoreBaseUrl without
// trailing "/" followed by "/api/instance/register". Throws StoreNotConfiguredError when
// neither is set.
std::string ResolveStoreRegisterUrl(const InstallationOptions& options);

// Framework:StoreBaseUrl without trailing "/" when set; otherwise the register address
// without its "/api/instance/register" ending (any letter case), or else the address's
// scheme and authority. Throws StoreNotConfiguredError as ResolveStoreRegisterUrl does, and
// std::invalid_argument for a register address that is not an absolute http or https URL.
std::string ResolveStoreBaseUrl(const InstallationOptions& options);

// install_dir / "Setup" / "register-queue.json".
std::string ResolveRegisterQueuePath(std::optional<std::string_view> install_dir);

// The store package key the instance's update block will trust, from the first source
// that has one: the operator's override, the installer's pin, then the store's catalogue.
// The catalogue is asked anonymously and only over HTTPS under normal CA verification or
// on this machine: over plain HTTP to another host anyone on the way could hand the
// instance a key of their own, so the key is not asked for there and a "[warn] " line says
// so. The empty text when no source gives a key. Failures of the lookup are warnings of
// its own; only the caller's cancellation escapes.
std::string ResolveInstanceStorePublicKeyAsync(const InstallationOptions& options,
                                               std::optional<std::string_view> store_base,
                                               logging::ProgressSink* log,
                                               std::stop_token cancellation,
                                               const RegistrationServices& services);

}  // namespace morvantel::core::orchestration
