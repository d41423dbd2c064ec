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
#include "frontend/command_line_options.h"

namespace morvantel::frontend {

using common::text::IsBlank;
using common::text::TrimWhiteSpace;

namespace {

namespace json = common::json;
using core::framework::FrameworkCategoryKind;
using core::orchestration::InstallationOptions;

// A member looked up as the reader of this file does: the exact name, the last of
// repeated members.
const json::Value* Member(const json::Value& object, std::string_view name) {
  return object.FindLastExact(name);
}

const json::Value* Section(const json::Value& root, std::string_view name) {
  const json::Value* section = Member(root, name);
  return section != nullptr && section->is_object() ? section : nullptr;
}

void SetString(const json::Value& section, std::string_view key, std::string& target) {
  const json::Value* value = Member(section, key);
  if (value != nullptr && value->is_string()) target = value->as_string();
}

// A key that must not be blank to count: an empty or all-white-space text leaves the
// option alone.
void SetNonBlankString(const json::Value& section, std::string_view key, std::string& target) {
  const json::Value* value = Member(section, key);
  if (value != nullptr && value->is_string() && !IsBlank(value->as_string())) {
    target = value->as_string();
  }
}

void SetBool(const json::Value& section, std::string_view key, bool& target) {
  const json::Value* value = Member(section, key);
  if (value != nullptr && value->is_bool()) target = value->as_bool();
}

std::optional<std::int32_t> AsInt32(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<std::int64_t> number = value.as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

void ApplyFramework(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Framework");
  if (section == nullptr) return;
  auto& framework = options.Framework;
  SetString(*section, "StoreBaseUrl", framework.StoreBaseUrl);
  SetString(*section, "StoreApiPath", framework.StoreApiPath);
  SetString(*section, "MinimumVersion", framework.MinimumVersion);
  SetString(*section, "FeedBaseUrl", framework.FeedBaseUrl);
  SetString(*section, "AnonymousFeedBaseUrl", framework.AnonymousFeedBaseUrl);
  SetString(*section, "FeedApiKey", framework.FeedApiKey);
  SetString(*section, "BearerToken", framework.BearerToken);
  const json::Value* categories = Member(*section, "InstallCategories");
  if (categories != nullptr && categories->is_array()) {
    std::vector<FrameworkCategoryKind> parsed;
    for (const json::Value& item : categories->items()) {
      if (!item.is_string()) continue;
      if (const auto kind = core::framework::ParseFrameworkCategory(item.as_string())) {
        parsed.push_back(*kind);
      }
    }
    // An empty or wholly unreadable list would install nothing; the default list stays.
    if (!parsed.empty()) framework.Categories = std::move(parsed);
  }
}

void ApplyOffline(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Offline");
  if (section == nullptr) return;
  SetBool(*section, "AllowFallback", options.AllowOfflineFallback);
  SetString(*section, "PayloadPath", options.PayloadPath);
}

void ApplySeed(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Seed");
  if (section == nullptr) return;
  SetString(*section, "Root", options.SeedRoot);
}

void ApplySetupCrypto(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "SetupCrypto");
  if (section == nullptr) return;
  auto& crypto = options.SetupCrypto;
  SetBool(*section, "UseVault", crypto.UseVault);
  SetString(*section, "VaultAddress", crypto.VaultAddress);
  SetNonBlankString(*section, "VaultToken", crypto.VaultToken);
  SetString(*section, "VaultSecretPath", crypto.VaultSecretPath);
  SetString(*section, "FallbackPublicKeyBase64", crypto.FallbackPublicKeyBase64);
  SetString(*section, "StorePublicKeyBase64", crypto.StorePublicKeyBase64);
  SetString(*section, "BearerTokenVaultPath", crypto.BearerTokenVaultPath);
  SetNonBlankString(*section, "FallbackFrameworkBearerToken", crypto.FallbackFrameworkBearerToken);
}

void ApplyDeploy(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Deploy");
  if (section == nullptr) return;
  auto& deploy = options.Deploy;
  SetString(*section, "ApplicationServiceName", deploy.ApplicationServiceName);
  SetString(*section, "WorkflowServiceName", deploy.WorkflowServiceName);
  SetString(*section, "WebPortalIisSiteName", deploy.WebPortalIisSiteName);
  SetString(*section, "WebPortalIisAppPoolName", deploy.WebPortalIisAppPoolName);
  if (const json::Value* port = Member(*section, "WebPortalHttpPort");
      port != nullptr && port->is_number()) {
    const std::optional<std::int32_t> value = AsInt32(*port);
    if (!value) {
      throw std::runtime_error("appsettings.json: Deploy:WebPortalHttpPort '" +
                               port->number_text() + "' is not a 32-bit integer.");
    }
    deploy.WebPortalHttpPort = *value;
  }
  if (const json::Value* port = Member(*section, "WebPortalHttpsPort"); port != nullptr) {
    // A number sets the HTTPS port; any other value, null included, turns HTTPS off.
    deploy.WebPortalHttpsPort = AsInt32(*port);
    if (port->is_number() && !deploy.WebPortalHttpsPort) {
      throw std::runtime_error("appsettings.json: Deploy:WebPortalHttpsPort '" +
                               port->number_text() + "' is not a 32-bit integer.");
    }
  }
  SetBool(*section, "EnableIis", deploy.EnableIis);
  // The certificate of the portal's HTTPS binding: one of the machine's store by its
  // thumbprint, or a self-signed one made by the install. Without either no HTTPS binding
  // is written.
  if (const json::Value* thumbprint = Member(*section, "WebPortalCertificateThumbprint");
      thumbprint != nullptr && thumbprint->is_string() && !IsBlank(thumbprint->as_string())) {
    deploy.WebPortalCertificateThumbprint = std::string(TrimWhiteSpace(thumbprint->as_string()));
  }
  SetBool(*section, "GenerateSelfSignedCertificate", deploy.GenerateSelfSignedCertificate);
  if (const json::Value* server = Member(*section, "WebServer");
      server != nullptr && server->is_string()) {
    if (const auto normalized =
            core::deploy::FrameworkDeployOptions::NormalizeWebServer(server->as_string())) {
      options.WebServer = *normalized;
      options.WebServerExplicit = true;
    }
  }
  if (const json::Value* user = Member(*section, "ServiceUser");
      user != nullptr && user->is_string() && !IsBlank(user->as_string())) {
    deploy.ServiceUser = std::string(TrimWhiteSpace(user->as_string()));
  }
  if (const json::Value* start = Member(*section, "UpdateServicePortStart");
      start != nullptr && start->is_number()) {
    if (const auto value = AsInt32(*start)) deploy.UpdateServicePortStart = *value;
  }
  if (const json::Value* url = Member(*section, "MainInstanceUrl");
      url != nullptr && url->is_string() && !IsBlank(url->as_string())) {
    options.MainInstanceUrl = url->as_string();
  }
}

void ApplyIdm(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Idm");
  if (section == nullptr) return;
  SetString(*section, "TokenBaseUrl", options.IdmTokenBaseUrl);
  SetString(*section, "RegisterClientId", options.RegisterClientId);
  SetNonBlankString(*section, "RegisterClientSecret", options.RegisterClientSecret);
  SetString(*section, "RegisterScope", options.RegisterScope);
  SetString(*section, "DeviceClientId", options.DeviceClientId);
  SetString(*section, "DeviceScope", options.DeviceScope);
}

void ApplyStore(const json::Value& root, InstallationOptions& options) {
  const json::Value* section = Section(root, "Store");
  if (section == nullptr) return;
  SetString(*section, "RegisterUrl", options.StoreRegisterUrl);
}

void ApplyMode(const json::Value& root, InstallationOptions& options) {
  const json::Value* mode = Member(root, "Mode");
  if (mode == nullptr) return;
  if (mode->is_string()) {
    options.Mode = mode->as_string();
  } else if (mode->is_object()) {
    SetString(*mode, "Type", options.Mode);
    SetBool(*mode, "IsMain", options.IsMainInstance);
  }
}

void ApplyTopLevelString(const json::Value& root, std::string_view name, std::string& target) {
  SetString(root, name, target);
}

}  // namespace

void SetupAppConfig::Apply(InstallationOptions& options, const std::filesystem::path& path) {
  if (path.empty() || IsBlank(path.string())) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  const std::optional<std::string> text = common::fs::TryReadWholeFile(path);
  if (!text) return;

  json::Value root;
  try {
    root = json::Parse(common::text::StripUtf8Bom(*text), json::ReadOptions{});
  } catch (const json::ParseError&) {
    // Not the strict JSON this file must be: the run goes on with defaults and flags.
    return;
  }
  if (!root.is_object()) {
    throw std::runtime_error("appsettings.json: the top-level value is " +
                             std::string(json::KindName(root.kind())) + ", not an object.");
  }

  ApplyFramework(root, options);
  ApplyOffline(root, options);
  ApplySeed(root, options);
  ApplySetupCrypto(root, options);
  ApplyDeploy(root, options);
  ApplyIdm(root, options);
  ApplyStore(root, options);
  ApplyMode(root, options);
  ApplyTopLevelString(root, "Organization", options.OrganizationKey);
  ApplyTopLevelString(root, "Account", options.OwnerAccount);
}

}  // namespace morvantel::frontend
