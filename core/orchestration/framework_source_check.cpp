#include "core/orchestration/framework_source_check.h"

#include <system_error>

#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/net/url_resolution.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

namespace result_codes = errors::result_codes;
using common::text::EscapeControlCharacters;
using common::text::IsBlank;

constexpr std::string_view kPayloadField = "payload";
constexpr std::string_view kStoreField = "storeBaseUrl";
constexpr std::string_view kPassPayload =
    "Pass --payload with the path of the payload archive (a relative path is read from the "
    "installer's own folder).";

bool IsFile(const fs::path& path) {
  try {
    return fs::is_regular_file(common::fs::Files().Status(path));
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<FrameworkSourceRefusal> JudgePayload(const fs::path& payload) {
  const std::string shown = EscapeControlCharacters(payload.string());
  if (!IsFile(payload)) {
    return FrameworkSourceRefusal{std::string(kPayloadField),
                                  std::string(result_codes::kPayloadNotFound),
                                  "No payload archive was found at " + shown +
                                      " for the offline install. " + std::string(kPassPayload)};
  }
  try {
    common::archive::ZipArchive::Open(payload);
    return std::nullopt;
  } catch (const std::exception& failure) {
    return FrameworkSourceRefusal{
        std::string(kPayloadField), std::string(result_codes::kPayloadUnreadable),
        "The payload at " + shown + " cannot be read as a ZIP archive (" +
            EscapeControlCharacters(failure.what()) + "). " + std::string(kPassPayload)};
  }
}

std::optional<FrameworkSourceRefusal> JudgeStoreAddress(const std::string& store) {
  if (const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(store);
      parts && (parts->scheme == "http" || parts->scheme == "https")) {
    return std::nullopt;
  }
  const std::string configured = IsBlank(store)
                                     ? std::string("No store address is configured")
                                     : "The store address '" + EscapeControlCharacters(store) +
                                           "' is not an http or https URL";
  return FrameworkSourceRefusal{
      std::string(kStoreField), std::string(result_codes::kStoreUrlRequired),
      configured +
          " for an online install. Set Framework:StoreBaseUrl in the installer's "
          "appsettings.json to the release store's http or https address, or install from a "
          "payload archive with --offline --payload <path>."};
}

}  // namespace

std::optional<FrameworkSourceRefusal> JudgeFrameworkSource(const InstallationOptions& options,
                                                           const fs::path& payload) {
  if (options.TemplateDir && !IsBlank(*options.TemplateDir)) return std::nullopt;
  if (options.Offline) return JudgePayload(payload);
  return JudgeStoreAddress(options.Framework.StoreBaseUrl);
}

}  // namespace morvantel::core::orchestration
