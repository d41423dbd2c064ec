#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_step_services.h"

namespace morvantel::core::orchestration {

// How an install of the base applications ended.
struct BaseAppInstallOutcome {
  // The applications installed, those before a failure included: they are in place and
  // registered, and the hosts restart to load them.
  int installed = 0;
  // Why it did not finish; none when it did.
  std::optional<std::string> failure = std::nullopt;
};

// The store package key the base applications are proven with: the operator's override
// when it is not blank, else the installer's own store pin. Never a key of the catalogue.
std::string BaseAppPublicKey(const InstallationOptions& options);

// Installs the instance's base applications from the store with its instance token, as the
// install's base-app step does: "Installing base apps from Store (MVPortal)", one "Base app
// installed: <name> <version>" line per application installed, and "[warn] Base app install
// failed (non-fatal): <why>" when it did not finish. The store's base address, the instance
// id and the install come from the services; every failure is the warning's, none escapes.
BaseAppInstallOutcome InstallBaseAppsWithToken(const InstallationOptions& options,
                                               const InstallStepServices& services,
                                               std::string_view instance_token,
                                               logging::ProgressSink* progress,
                                               std::stop_token cancellation);

}  // namespace morvantel::core::orchestration
