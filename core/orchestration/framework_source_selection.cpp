#include "core/orchestration/framework_source_selection.h"

#include <string>

#include "common/errors/argument_error.h"
#include "common/fs/path_text.h"
#include "common/process/executable_path.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_installer.h"
#include "core/framework/offline_framework_loader.h"
#include "core/net/http_errors.h"
#include "core/net/pinned_http_client_factory.h"
#include "core/net/socket_error.h"
#include "core/provisioning/template_instance_seeder.h"
#include "platform/machine/machine.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using common::text::IsBlank;

constexpr std::string_view kDefaultPayloadPath = "./payload.zip";

// Without a pinned key nothing proves who made a release-store package, and the online
// install refuses them; the line says so rather than promising an unverified install.
constexpr std::string_view kNoStoreKeyLine =
    "[warn] signature verification skipped, reason: no key — this installer wires no "
    "ISignerKeyProvider and SetupCrypto:StorePublicKeyBase64 is empty, so no release-store "
    "package signature can be verified: online framework packages will be refused "
    "(SETUP-E001), and only an offline payload or a template tree can be installed. Set "
    "SetupCrypto:StorePublicKeyBase64 in the installer's "
    "appsettings.json to the Store's base64 ECDSA P-256 SPKI public key to install online.";

// An unsuccessful status counts: a store or package server that answers 503 (or 404 for a
// release it just announced) is as unusable for this run as one that cannot be reached,
// and the payload beside the installer is the operator's way through either.
bool IsNetworkFailureKind(const std::exception& failure) {
  return dynamic_cast<const net::HttpTransportError*>(&failure) != nullptr ||
         dynamic_cast<const net::HttpStatusError*>(&failure) != nullptr ||
         dynamic_cast<const net::HttpTimeoutError*>(&failure) != nullptr ||
         dynamic_cast<const net::HttpCancelledError*>(&failure) != nullptr ||
         dynamic_cast<const net::SocketError*>(&failure) != nullptr;
}

void ReportSignatureLine(const InstallationOptions& options, logging::ProgressSink* progress) {
  if (progress == nullptr) return;
  if (IsBlank(options.SetupCrypto.StorePublicKeyBase64)) {
    progress->Report(std::string(kNoStoreKeyLine));
  } else {
    progress->Report(
        "Framework packages will be verified against the pinned Store ECDSA P-256 key "
        "(SetupCrypto:StorePublicKeyBase64) before extraction.");
  }
}

using logging::ReportTo;

}  // namespace

framework::FrameworkInstallOptions FrameworkInstallSettings(const InstallationOptions& options) {
  framework::FrameworkInstallOptions settings = options.Framework;
  settings.InstallPath = options.InstallDir;
  settings.InstanceName = options.InstanceName;
  if (!IsBlank(options.SetupCrypto.StorePublicKeyBase64)) {
    settings.StorePublicKeyBase64 = options.SetupCrypto.StorePublicKeyBase64;
  }
  return settings;
}

std::span<const std::uint8_t> FrameworkCertificatePin() {
  return {};
}

std::shared_ptr<net::HttpClient> BuildFrameworkHttpClient(const net::HttpClientFactory& clients) {
  if (!clients) throw common::errors::ArgumentNullError("clients");
  const std::span<const std::uint8_t> pin = FrameworkCertificatePin();
  if (pin.size() == net::PinnedHttpClientFactory::kPinSize) {
    return net::PinnedHttpClientFactory::CreatePinnedClient(pin);
  }
  return clients(kFrameworkClientTimeout);
}

namespace {

// A Windows drive path ("C:\Reference") as the path of the machine the environment names,
// when there is one; any other text as it is.
std::string MachinePathOf(std::string_view text, const platform::EnvironmentLookup& environment) {
  if (!platform::ParseWindowsDrivePath(text)) return std::string(text);
  try {
    if (const std::optional<platform::Machine> machine = platform::FindMachine(environment)) {
      return machine->ToNativePath(text).string();
    }
  } catch (const std::exception&) {
    // No usable machine: the path stays as given, and the road that needs it finds it
    // missing.
  }
  return std::string(text);
}

}  // namespace

fs::path ResolvePayloadPath(std::optional<std::string_view> path, const fs::path& executable_folder,
                            const platform::EnvironmentLookup& environment) {
  std::string text(path && !IsBlank(*path) ? *path : kDefaultPayloadPath);
  if (platform::ParseWindowsDrivePath(text))
    return common::fs::PathFromUtf8(MachinePathOf(text, environment));
  if (common::fs::PathFromUtf8(text).is_absolute()) return common::fs::PathFromUtf8(text);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return (executable_folder / common::fs::PathFromUtf8(text)).lexically_normal();
}

namespace {

// Whether the failure, or one in its chain of inner failures, is of a kind the test names.
bool ChainHolds(const std::exception_ptr& failure, bool (*is_kind)(const std::exception&)) {
  for (std::exception_ptr at = failure; at;) {
    try {
      std::rethrow_exception(at);
    } catch (const std::exception& error) {
      if (is_kind(error)) return true;
      at = errors::InnerFailure(error);
    } catch (...) {
      return false;
    }
  }
  return false;
}

bool IsStatusAnswer(const std::exception& failure) {
  return dynamic_cast<const net::HttpStatusError*>(&failure) != nullptr;
}

bool IsTooSlowTransfer(const std::exception& failure) {
  return dynamic_cast<const net::HttpTooSlowError*>(&failure) != nullptr;
}

// A store that answered with an unsuccessful status, or sent a package too slowly, was
// reached: the line says what it did.
std::string FallBackLine(const std::exception_ptr& failure, std::string_view message) {
  std::string_view lead = "Store unreachable (";
  if (ChainHolds(failure, &IsStatusAnswer)) {
    lead = "Store answered but did not serve the release (";
  } else if (ChainHolds(failure, &IsTooSlowTransfer)) {
    lead = "Store too slow to serve the release (";
  }
  return std::string(lead) + std::string(message) + "); trying offline payload.zip";
}

}  // namespace

bool IsNetworkError(const std::exception_ptr& failure) {
  return ChainHolds(failure, &IsNetworkFailureKind);
}

framework::FrameworkInstallResult AcquireFramework(
    const InstallationOptions& options, const std::shared_ptr<net::HttpClient>& framework_client,
    logging::ProgressSink* progress, std::stop_token cancellation,
    const FrameworkSourceServices& services) {
  if (!services.environment) throw common::errors::ArgumentNullError("services");
  const framework::FrameworkInstallOptions settings = FrameworkInstallSettings(options);
  ReportSignatureLine(options, progress);
  framework::FrameworkInstaller installer(framework_client, settings.BearerToken,
                                          services.framework);
  const fs::path payload =
      ResolvePayloadPath(options.PayloadPath,
                         services.executable_folder.empty() ? common::process::ExecutableDirectory()
                                                            : services.executable_folder,
                         services.environment);
  const auto load_offline = [&] {
    return framework::OfflineFrameworkLoader(services.framework)
        .LoadFromPayloadAsync(payload, common::fs::PathFromUtf8(options.InstallDir),
                              settings.InstanceName, progress, cancellation,
                              settings.OverwriteExisting, settings.RequestedVersion);
  };

  if (options.TemplateDir && !IsBlank(*options.TemplateDir)) {
    ReportTo(progress, "Template mode: seeding instance from " +
                           common::text::EscapeControlCharacters(*options.TemplateDir));
    try {
      return provisioning::TemplateInstanceSeeder(services.random)
          .SeedAsync(common::fs::PathFromUtf8(*options.TemplateDir),
                     common::fs::PathFromUtf8(options.InstallDir), settings.InstanceName,
                     options.DbHost, options.Domain, progress, cancellation);
    } catch (...) {
      errors::RethrowNamingAFullDisk({common::fs::PathFromUtf8(options.InstallDir)},
                                     errors::setup_error_codes::kInstallFailed);
    }
  }
  if (options.Offline) {
    ReportTo(progress, "Offline mode: skipping Store, using payload.zip");
    if (!fs::exists(payload)) {
      throw errors::InstallationAbortedException(
          errors::setup_error_codes::kInstallFailed,
          "--offline specified but payload.zip not found at " +
              common::text::EscapeControlCharacters(payload.string()));
    }
    return load_offline();
  }
  try {
    return installer.RunAsync(settings, progress, cancellation);
  } catch (const errors::InstallationAbortedException& failure) {
    // A download the operator's stop request cut short is no store failure to fall back
    // from: the run ends there.
    if (!options.AllowOfflineFallback || !IsNetworkError(std::current_exception()) ||
        !fs::exists(payload) || cancellation.stop_requested()) {
      throw;
    }
    ReportTo(progress, FallBackLine(std::current_exception(), failure.what()));
  }
  return load_offline();
}

}  // namespace morvantel::core::orchestration
