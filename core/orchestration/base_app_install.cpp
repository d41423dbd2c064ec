/*
 * Runs the store install of the base applications and turns its result, or whatever it throws,
 * into a BaseAppInstallOutcome. The services supply the store address, then the instance id, then
 * the install itself, and BaseAppPublicKey picks the key handed to it. A reported failure and an
 * exception both end in the same failure text, which is logged once at the end.
 */
#include "core/orchestration/base_app_install.h"

#include <exception>

#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/orchestration/instance_folder.h"

namespace morvantel::core::orchestration {
std::string BaseAppPublicKey(const InstallationOptions& options) {
  // A missing override becomes an empty string and so takes the same branch as a blank one. An
  // override that is used is returned as given, untrimmed.
  const std::string override_key = options.BaseAppInstall.PublicKeyOverrideBase64.value_or("");
  return common::text::IsBlank(override_key) ? options.SetupCrypto.StorePublicKeyBase64
                                             : override_key;
}

BaseAppInstallOutcome InstallBaseAppsWithToken(const InstallationOptions& options,
                                               const InstallStepServices& services,
                                               std::string_view instance_token,
                                               logging::ProgressSink* progress,
                                               std::stop_token cancellation) {
  BaseAppInstallOutcome outcome;
  try {
    logging::ReportTo(progress, "Installing base apps from Store (MVPortal)");
    const std::string store_base = services.ResolveStoreBaseUrl(options);
    const std::string instance_dir = InstanceFolder(options).string();
    const std::string instance_id =
        services.ResolveOrCreateInstanceId(options.InstallDir, instance_dir);
    const store::StoreAppInstallResult result =
        services.InstallBaseApps(store_base, instance_dir, instance_id, instance_token,
                                 BaseAppPublicKey(options), progress, std::move(cancellation));
    // Counted before success is looked at, so a run that installed two applications and then
    // failed returns 2 together with its failure.
    outcome.installed = static_cast<int>(result.Installed.size());
    for (const store::InstalledAppInfo& app : result.Installed) {
      // Both are the store's texts.
      logging::ReportTo(
          progress, "Base app installed: " + common::text::EscapeControlCharacters(app.Name) + " " +
                        common::text::EscapeControlCharacters(app.Version));
    }
    // An empty text still sets the failure: callers must test whether it has a value, not whether
    // the text is empty.
    if (!result.Success) outcome.failure = result.Error.value_or("");
  } catch (...) {
    outcome.failure = errors::ExceptionMessage(std::current_exception());
  }
  if (outcome.failure)
    logging::ReportTo(progress, "[warn] Base app install failed (non-fatal): " + *outcome.failure);
  return outcome;
}

}  // namespace morvantel::core::orchestration
