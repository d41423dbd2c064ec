/*
 * Decides, before a run starts its work, whether the chosen framework source could serve it, and
 * answers with a refusal or with nothing when it finds no objection. JudgeFrameworkSource picks
 * the road from the options and hands over to one judge for a template or a payload, or to two in
 * turn for the store. The judges keep no state, and each refusal pairs a result code with a text
 * that tells the operator which setting or switch to change.
 */
#include "core/orchestration/framework_source_check.h"

#include <system_error>

#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/net/url_resolution.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/provisioning/template_instance_seeder.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

namespace result_codes = errors::result_codes;
using common::text::EscapeControlCharacters;
using common::text::IsBlank;

// Ends both payload refusals, since a missing archive and an unreadable one have the same remedy.
constexpr std::string_view kPassPayload =
    "Pass --payload with the path of the payload archive (a relative path is read from the "
    "installer's own folder).";

// A status query that throws counts as no file, so the operator gets the payload refusal and not a
// raw file system error. A directory at that path gives false as well.
bool IsFile(const fs::path& path) {
  try {
    return fs::is_regular_file(common::fs::Files().Status(path));
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<errors::Refusal> JudgePayload(const fs::path& payload) {
  const std::string shown = EscapeControlCharacters(payload.string());
  if (!IsFile(payload)) {
    return errors::Refusal::Of(result_codes::kPayloadNotFound,
                               "No payload archive was found at " + shown +
                                   " for the offline install. " + std::string(kPassPayload));
  }
  try {
    // The opened archive is dropped at once; what matters is whether opening it throws.
    common::archive::ZipArchive::Open(payload);
    return std::nullopt;
  } catch (const std::exception& failure) {
    return errors::Refusal::Of(result_codes::kPayloadUnreadable,
                               "The payload at " + shown + " cannot be read as a ZIP archive (" +
                                   EscapeControlCharacters(failure.what()) + "). " +
                                   std::string(kPassPayload));
  }
}

// Both conditions are needed: the text must split as a URL and its scheme must be http or https.
// An address without a scheme the check accepts is refused here, before the key is looked at.
std::optional<errors::Refusal> JudgeStoreAddress(const std::string& store) {
  if (const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(store);
      parts && (parts->scheme == "http" || parts->scheme == "https")) {
    return std::nullopt;
  }
  // A blank setting gets its own wording, because quoting an empty address would tell the operator
  // nothing.
  const std::string configured = IsBlank(store)
                                     ? std::string("No store address is configured")
                                     : "The store address '" + EscapeControlCharacters(store) +
                                           "' is not an http or https URL";
  return errors::Refusal::Of(
      result_codes::kStoreUrlRequired,
      configured +
          " for an online install. Set Framework:StoreBaseUrl in the installer's "
          "appsettings.json to the release store's http or https address, or install from a "
          "payload archive with --offline --payload <path>.");
}

// The seeder's own test of a template root: a folder with a Version folder, or with an
// instance under Apps/Instance.
std::optional<errors::Refusal> JudgeTemplate(const std::string& template_root) {
  // Only the seeder's own "not found" error becomes a refusal; an exception of another type passes
  // through to the caller.
  try {
    provisioning::TemplateInstanceSeeder::ResolveSourceInstanceDir(
        common::fs::PathFromUtf8(template_root));
    return std::nullopt;
  } catch (const provisioning::TemplateDirectoryNotFoundError& refused) {
    return errors::Refusal::Of(
        result_codes::kTemplateNotFound,
        std::string(refused.what()) +
            ". Pass --template with the folder of a reference instance: one that holds a "
            "Version folder, or an instance under Apps/Instance.");
  }
}

// Every package from the store is refused without a pinned key to verify its signature, so
// an online road without one cannot install anything from the store: it is refused before
// the first request, not after downloading every package.
std::optional<errors::Refusal> JudgeStoreKey(const InstallationOptions& options) {
  if (!IsBlank(options.SetupCrypto.StorePublicKeyBase64)) return std::nullopt;
  return errors::Refusal::Of(
      result_codes::kStoreKeyRequired,
      "No Store public key is pinned (SetupCrypto:StorePublicKeyBase64 in the installer's "
      "appsettings.json is empty), so every framework package of an online install would be "
      "refused unverified (SETUP-E001). Nothing was downloaded or installed: pin the Store's "
      "ECDSA P-256 SPKI public key (base64) as SetupCrypto:StorePublicKeyBase64, or install "
      "from a payload archive with --offline --payload <path>.");
}

}  // namespace

// The order of the tests matches the one AcquireFramework uses to choose its source, so the source
// judged is the one the run will use. With both a template and --offline set, the template is
// judged and the payload is not looked at.
std::optional<errors::Refusal> JudgeFrameworkSource(const InstallationOptions& options,
                                                    const fs::path& payload) {
  if (options.TemplateDir && !IsBlank(*options.TemplateDir))
    return JudgeTemplate(*options.TemplateDir);
  if (options.Offline) return JudgePayload(payload);
  // The address comes before the key, so a run lacking both is told about the address first. An
  // offline or template run has returned by now and needs neither.
  if (auto refusal = JudgeStoreAddress(options.Framework.StoreBaseUrl)) return refusal;
  return JudgeStoreKey(options);
}

}  // namespace morvantel::core::orchestration
