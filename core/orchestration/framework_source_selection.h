#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "core/framework/framework_install_services.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_client_factory.h"
#include "core/options/framework_install_options.h"
#include "core/options/installation_options.h"
#include "platform/machine/environment.h"

namespace morvantel::core::orchestration {

// The request time limit of a plain framework client.
inline constexpr std::chrono::seconds kFrameworkClientTimeout{60};

// The built-in certificate pin of the framework client: a 32-byte SHA-256 of the store's
// SubjectPublicKeyInfo, or empty. It is empty, so every framework client is a plain one.
std::span<const std::uint8_t> FrameworkCertificatePin();

// The HTTP client of the framework acquisition, for the whole install run: pinned when the
// built-in pin is 32 bytes long, else the run's plain client (made by its client factory)
// with a 60-second limit per request. Throws common::errors::ArgumentNullError ("clients")
// for an empty factory.
std::shared_ptr<net::HttpClient> BuildFrameworkHttpClient(const net::HttpClientFactory& clients);

// The offline payload archive: "./payload.zip" for a blank or absent path; a rooted path
// as it is (a Windows drive path mapped onto the simulated machine when there is one); any
// other path, with "\" read as a separator, below the folder of the running executable
// (not the working directory). The machine is the one the run's environment names.
std::filesystem::path ResolvePayloadPath(std::optional<std::string_view> path,
                                         const std::filesystem::path& executable_folder,
                                         const platform::EnvironmentLookup& environment);

// True when the failure, or a failure in its chain of inner failures, says the store could
// not be used: a transport failure of the HTTP client (refused, reset, name, TLS), its
// time-out (a download below its floor rate among them) or a cancelled exchange, a socket error, or
// an answer with an unsuccessful status (net::HttpStatusError, which the store lookup and the
// package download carry as the inner failure of their install failure). False for no failure.
bool IsNetworkError(const std::exception_ptr& failure);

// What the acquisition reads from its surroundings besides the options, so that a test
// decides the framework drivers' folders and clock, the executable's folder, the
// environment and the fingerprint's randomness (the run's own random source).
struct FrameworkSourceServices {
  framework::FrameworkInstallServices framework = {};
  // Empty: the folder of the running executable.
  std::filesystem::path executable_folder = {};
  // The run's environment, which names the machine a drive payload path lies on. Required.
  platform::EnvironmentLookup environment = {};
  common::random::RandomSource& random;
};

// The framework install settings of one run, a value of its own: the request's framework
// options with the install directory as the install path, and the instance name and the
// store's pinned key when those are not blank.
framework::FrameworkInstallOptions FrameworkInstallSettings(const InstallationOptions& options);

// The framework acquisition step of an install: derives the framework install settings from
// the request, reports the package-signature line, then seeds from the template
// (TemplateDir), loads the offline payload (Offline), or installs from the release store,
// falling back to the offline payload when the store cannot be reached, fall-back is
// allowed and the payload exists. The caller builds the framework client with
// BuildFrameworkHttpClient and keeps it for the whole run.
//
// Throws common::errors::ArgumentNullError ("services") for services without their
// environment before anything is reported, and as the framework drivers do for services
// they lack; errors::InstallationAbortedException code 6 for "--offline" without a payload file,
// and whatever the chosen road raises that the fall-back does not take, unchanged.
framework::FrameworkInstallResult AcquireFramework(
    const InstallationOptions& options, const std::shared_ptr<net::HttpClient>& framework_client,
    logging::ProgressSink* progress, std::stop_token cancellation,
    const FrameworkSourceServices& services);

}  // namespace morvantel::core::orchestration
