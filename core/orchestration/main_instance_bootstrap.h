#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/instance_layout/console_shortcut.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/framework_install_options.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"

namespace morvantel::core::orchestration {

inline constexpr std::chrono::seconds kFirstReadinessWait{60};
// A first answer alone does not prove the console survived its start-up.
inline constexpr std::chrono::seconds kStabilityPause{20};
inline constexpr std::chrono::seconds kSecondReadinessWait{10};
// The upgrade mode's service port is the first free one of AppPort + 100 ... + 109.
inline constexpr int kUpgradePortOffset = 100;
inline constexpr int kUpgradePortCandidates = 10;
inline constexpr std::string_view kMainInstanceStartType = "Always";
using common::instance_layout::kUnnamedShortcutName;
using common::instance_layout::ShortcutFileName;

// Turns the freshly deployed Application Service into a main instance: the mode block in
// its "appsettings.json", a restart, a wait for the management UI, a second probe 20 s
// later that proves it stays up, and a desktop shortcut to the console. A UI that never
// answers, or dies after its first answer, stops the install (SETUP-E009) with the
// failure diagnostics; no free upgrade port stops it with SETUP-E005. Every pause goes
// through the platform's clock. The service restarted is the one the run's deploy settings
// name.
void BootstrapMainInstanceAsync(const InstallationOptions& options,
                                const deploy::FrameworkDeployOptions& deploy,
                                const framework::FrameworkInstallResult& framework_result,
                                logging::ProgressSink* log, const InstallPlatform& platform,
                                const InstallStepServices& services, std::stop_token cancellation);

// The first of AppPort + 100 ... + 109 (not above 65535) that no listener holds.
int ResolveUpgradeServicePort(int app_port);

// The diagnostics report of a management UI that is not up, shown line by line between
// its two headings; the empty text when nothing could be collected. Never throws.
std::string CollectReadinessDiagnostics(const InstallationOptions& options,
                                        std::string_view service_name,
                                        std::optional<std::string_view> last_error,
                                        logging::ProgressSink* log,
                                        const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
