/*
 * Lays the values of a JSON settings file over installation options, which keep what they hold
 * wherever the file gives nothing. Apply reads and parses the file, has it turned into records of
 * optional fields and hands these to ApplySettings, which works through the sections one after
 * another. A file that cannot be read or parsed ends Apply quietly, whereas a top level that is
 * not an object and a refused portal port throw. Options are changed in place with no rollback, so
 * a throw from a port leaves them partly set.
 */
#include "frontend/setup_app_config.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/framework/framework_category_kind.h"
#include "core/serialization/app_settings_records.h"
#include "core/serialization/setup_json_options.h"
#include "frontend/command_line_options.h"

namespace morvantel::frontend {

using common::text::IsBlank;
using common::text::TrimWhiteSpace;

namespace {

namespace json = common::json;
using core::framework::FrameworkCategoryKind;
using core::orchestration::InstallationOptions;

using core::serialization::AppSettings;
using core::serialization::AppSettingsDeploy;
using core::serialization::AppSettingsFramework;
using core::serialization::AppSettingsMode;

// An empty text counts as a value here and overwrites the target; only an absent one leaves it
// alone. SetNonBlankText is for keys where a blank must not do that.
void SetText(const std::optional<std::string>& value, std::string& target) {
  if (value) target = *value;
}

// A key that must not be blank to count: an empty or all-white-space text leaves the
// option alone.
void SetNonBlankText(const std::optional<std::string>& value, std::string& target) {
  // Only the test ignores white space: the text is stored as it stands, blanks around it included.
  // TrimmedNonBlank is the helper that strips them.
  if (value && !IsBlank(*value)) target = *value;
}

void SetFlag(std::optional<bool> value, bool& target) {
  // Tests whether a value is there, not what it is, so an explicit false switches an option off.
  if (value) target = *value;
}

// A blank text leaves the option alone; any other is taken without its white space.
std::optional<std::string> TrimmedNonBlank(const std::optional<std::string>& value) {
  if (!value || IsBlank(*value)) return std::nullopt;
  return std::string(TrimWhiteSpace(*value));
}

// Reads 64 bits and checks the range before narrowing, so 2147483648 gives none instead of
// wrapping to a negative number. None also stands for a value that is not a number; a caller that
// must tell the two apart has to ask is_number itself.
std::optional<std::int32_t> AsInt32(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<std::int64_t> number = value.as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

// Never returns, and ApplyPorts relies on that: it dereferences its optional right after the
// branch that calls this.
[[noreturn]] void RefuseWidePort(std::string_view key, const json::Value& port) {
  throw std::runtime_error("appsettings.json: Deploy:" + std::string(key) + " '" +
                           port.number_text() + "' is not a 32-bit integer.");
}

void ApplyFramework(const AppSettingsFramework& section, InstallationOptions& options) {
  auto& framework = options.Framework;
  SetText(section.StoreBaseUrl, framework.StoreBaseUrl);
  SetText(section.StoreApiPath, framework.StoreApiPath);
  SetText(section.MinimumVersion, framework.MinimumVersion);
  SetText(section.FeedBaseUrl, framework.FeedBaseUrl);
  SetText(section.AnonymousFeedBaseUrl, framework.AnonymousFeedBaseUrl);
  SetText(section.FeedApiKey, framework.FeedApiKey);
  SetText(section.BearerToken, framework.BearerToken);
  if (section.InstallCategories) {
    // Names that ParseFrameworkCategory does not know are dropped one by one, so a list of one
    // known and one misspelt name selects just the known one. The result replaces the earlier list
    // and is not merged with it; a name given twice is kept twice.
    std::vector<FrameworkCategoryKind> parsed;
    for (const std::string& name : *section.InstallCategories) {
      if (const auto kind = core::framework::ParseFrameworkCategory(name)) parsed.push_back(*kind);
    }
    // An empty or wholly unreadable list would install nothing; the default list stays.
    if (!parsed.empty()) framework.Categories = std::move(parsed);
  }
}

// The HTTP port has no "off" state, so a value that AsInt32 cannot give throws before the option
// is touched. The HTTPS port is optional and is therefore assigned first and judged afterwards.
void ApplyPorts(const AppSettingsDeploy& section, core::deploy::FrameworkDeployOptions& deploy) {
  if (const auto& port = section.WebPortalHttpPort) {
    const std::optional<std::int32_t> value = AsInt32(*port);
    if (!value) RefuseWidePort("WebPortalHttpPort", *port);
    deploy.WebPortalHttpPort = *value;
  }
  if (const auto& port = section.WebPortalHttpsPort) {
    // A number sets the HTTPS port; any other value, null included, turns HTTPS off.
    deploy.WebPortalHttpsPort = AsInt32(*port);
    // AsInt32 gives none for a text and for a number out of range alike, so is_number separates
    // them: "off" turns HTTPS off, while 4294967296 is refused. The option has already been
    // emptied when that throw comes.
    if (port->is_number() && !deploy.WebPortalHttpsPort)
      RefuseWidePort("WebPortalHttpsPort", *port);
  }
}

void ApplyDeploy(const AppSettingsDeploy& section, InstallationOptions& options) {
  auto& deploy = options.Deploy;
  SetText(section.ApplicationServiceName, deploy.ApplicationServiceName);
  SetText(section.WorkflowServiceName, deploy.WorkflowServiceName);
  SetText(section.WebPortalIisSiteName, deploy.WebPortalIisSiteName);
  SetText(section.WebPortalIisAppPoolName, deploy.WebPortalIisAppPoolName);
  // A throw from here leaves the four names above already set, and the rest of this section and
  // the sections after it unapplied.
  ApplyPorts(section, deploy);
  SetFlag(section.EnableIis, deploy.EnableIis);
  // The certificate of the portal's HTTPS binding: one of the machine's store by its
  // thumbprint, or a self-signed one made by the install. Without either no HTTPS binding
  // is written.
  if (auto thumbprint = TrimmedNonBlank(section.WebPortalCertificateThumbprint)) {
    deploy.WebPortalCertificateThumbprint = std::move(thumbprint);
  }
  SetFlag(section.GenerateSelfSignedCertificate, deploy.GenerateSelfSignedCertificate);
  if (section.WebServer) {
    // The explicit mark is raised only together with a recognised name. An unknown one leaves both
    // options as they were, so it does not pass for a choice that was made.
    if (const auto normalized =
            core::deploy::FrameworkDeployOptions::NormalizeWebServer(*section.WebServer)) {
      options.WebServer = *normalized;
      options.WebServerExplicit = true;
    }
  }
  if (auto user = TrimmedNonBlank(section.ServiceUser)) deploy.ServiceUser = std::move(*user);
  if (section.UpdateServicePortStart) {
    // Unlike the portal's ports, a value that is no 32-bit integer is passed over here without a
    // throw.
    if (const auto value = AsInt32(*section.UpdateServicePortStart)) {
      deploy.UpdateServicePortStart = *value;
    }
  }
  if (section.MainInstanceUrl && !IsBlank(*section.MainInstanceUrl)) {
    options.MainInstanceUrl = *section.MainInstanceUrl;
  }
}

// In the order the options have always been set in, whatever the file's order: a failing
// port leaves the sections before it set and those after it as they were.
void ApplySettings(const AppSettings& settings, InstallationOptions& options) {
  if (settings.Framework) ApplyFramework(*settings.Framework, options);
  if (const auto& offline = settings.Offline) {
    SetFlag(offline->AllowFallback, options.AllowOfflineFallback);
    SetText(offline->PayloadPath, options.PayloadPath);
  }
  if (settings.Seed) SetText(settings.Seed->Root, options.SeedRoot);
  if (const auto& section = settings.SetupCrypto) {
    auto& crypto = options.SetupCrypto;
    SetFlag(section->UseVault, crypto.UseVault);
    SetText(section->VaultAddress, crypto.VaultAddress);
    // The vault token, the fallback bearer token and, further down, the client secret go through
    // SetNonBlankText, so a key left blank in the file does not wipe a value the options already
    // hold.
    SetNonBlankText(section->VaultToken, crypto.VaultToken);
    SetText(section->VaultSecretPath, crypto.VaultSecretPath);
    SetText(section->FallbackPublicKeyBase64, crypto.FallbackPublicKeyBase64);
    SetText(section->StorePublicKeyBase64, crypto.StorePublicKeyBase64);
    SetText(section->BearerTokenVaultPath, crypto.BearerTokenVaultPath);
    SetNonBlankText(section->FallbackFrameworkBearerToken, crypto.FallbackFrameworkBearerToken);
  }
  if (settings.Deploy) ApplyDeploy(*settings.Deploy, options);
  if (const auto& idm = settings.Idm) {
    SetText(idm->TokenBaseUrl, options.IdmTokenBaseUrl);
    SetText(idm->RegisterClientId, options.RegisterClientId);
    SetNonBlankText(idm->RegisterClientSecret, options.RegisterClientSecret);
    SetText(idm->RegisterScope, options.RegisterScope);
    SetText(idm->DeviceClientId, options.DeviceClientId);
    SetText(idm->DeviceScope, options.DeviceScope);
  }
  if (settings.Store) SetText(settings.Store->RegisterUrl, options.StoreRegisterUrl);
  if (const std::optional<AppSettingsMode>& mode = settings.Mode) {
    SetText(mode->Type, options.Mode);
    SetFlag(mode->IsMain, options.IsMainInstance);
  }
  SetText(settings.Organization, options.OrganizationKey);
  SetText(settings.Account, options.OwnerAccount);
}

}  // namespace

void SetupAppConfig::Apply(InstallationOptions& options, const std::filesystem::path& path) {
  if (path.empty() || IsBlank(path.string())) return;
  std::error_code error;
  // The overload with an error code reports a path that cannot be examined as false instead of
  // throwing, so it counts as no file, just as a directory does.
  if (!std::filesystem::is_regular_file(path, error)) return;
  const std::optional<std::string> text = common::fs::TryReadWholeFile(path);
  // The check above does not promise a readable file: it may be barred to this user or gone by
  // now.
  if (!text) return;

  json::Value root;
  try {
    // A byte order mark at the start of the file is not part of the JSON text, so it is taken off
    // before parsing.
    root = json::Parse(common::text::StripUtf8Bom(*text),
                       core::serialization::OwnerJsonOptions::AppSettingsRead().ToReadOptions());
  } catch (const json::ParseError&) {
    // Not the strict JSON this file must be: the run goes on with defaults and flags.
    return;
  }
  // Reached only by text that parsed, so "[]" throws here while a cut-off "{" has already returned
  // quietly above. No option has been changed at this point.
  if (!root.is_object()) {
    throw std::runtime_error("appsettings.json: the top-level value is " +
                             std::string(json::KindName(root.kind())) + ", not an object.");
  }
  ApplySettings(core::serialization::ReadAppSettings(root), options);
}

}  // namespace morvantel::frontend
