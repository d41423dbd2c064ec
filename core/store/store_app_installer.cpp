#include "core/store/store_app_installer.h"

#include <utility>

#include "common/errors/argument_error.h"
#include "common/text/unicode_text.h"
#include "core/net/http_request.h"

namespace morvantel::core::store {

namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
constexpr std::string_view kUnnamedLabel = "<unnamed>";

std::string StatusAt(int status, const std::string& url) {
  return "HTTP " + std::to_string(status) + " at " + url;
}

// The store's own message after a refusal, shown as an operator's text is; nothing when it
// sent none.
std::string StoreMessageSuffix(const net::HttpResponse& response,
                               const common::time::Clock& clock) {
  const std::optional<std::string> message =
      serialization::store_documents::ReadRefusalMessage(response.body, clock);
  if (!message || common::text::IsBlank(*message)) return "";
  return ": " + common::text::EscapeControlCharacters(*message);
}

// Names what came instead of the catalogue by its status and content type, never by its
// body.
std::string NotACatalogue(const net::HttpResponse& response, const std::string& url) {
  const std::optional<std::string> type = response.headers.Find("Content-Type");
  return StatusAt(response.status_code, url) + ": the answer is not a base-app catalogue" +
         (type && !type->empty()
              ? " (Content-Type " + common::text::EscapeControlCharacters(*type) + ")"
              : std::string()) +
         ".";
}

// A successful status whose envelope says it failed, with the store's message when it sent
// one.
std::string StoreReportedFailure(const net::HttpResponse& response, const std::string& url,
                                 const common::time::Clock& clock) {
  return StatusAt(response.status_code, url) + ": the Store reported failure" +
         StoreMessageSuffix(response, clock);
}

}  // namespace

StoreAppInstaller::StoreAppInstaller(
    std::shared_ptr<net::HttpClient> http_client, common::time::Clock& clock,
    common::random::RandomSource& random,
    std::function<std::string(const std::filesystem::path&)> windows_path)
    : http_client_(std::move(http_client)),
      clock_(clock),
      random_(random),
      windows_path_(std::move(windows_path)) {
  if (!http_client_) throw common::errors::ArgumentNullError("httpClient");
}

std::string AppLabel(const serialization::BaseAppDto& app) {
  if (app.Name) return *app.Name;
  if (app.AppKey) return *app.AppKey;
  return std::string(kUnnamedLabel);
}

StoreAppInstaller::BaseAppsResponse StoreAppInstaller::FetchBaseAppsAsync(
    std::string_view trimmed_base_url, std::stop_token cancellation) const {
  const std::string url = std::string(trimmed_base_url) + std::string(kBaseAppsPath);
  // The catalogue is public: no credential goes with it.
  net::HttpRequest request = net::HttpRequest::Get(url);
  request.SetCancellation(std::move(cancellation));
  const net::HttpResponse response = http_client_->Send(request);
  if (!response.IsSuccess()) throw StoreCatalogueError(StatusAt(response.status_code, url));
  // An envelope that says it failed is no catalogue, even with data in it: read as an
  // empty one it would end the base-app step as a success that installed nothing.
  if (serialization::store_documents::DeclaresFailure(response.body)) {
    throw StoreCatalogueError(StoreReportedFailure(response, url, clock_));
  }
  std::optional<BaseAppsResponse> catalogue =
      serialization::store_documents::ReadCatalogue(response.body, clock_);
  // A proxy's or a captive portal's page answered in the store's place: reading it as "no
  // base apps" would let the install report success with none of them.
  if (!catalogue) throw StoreCatalogueError(NotACatalogue(response, url));
  return *std::move(catalogue);
}

StoreAppInstaller::InstallGrantDto StoreAppInstaller::RequestInstallGrantAsync(
    std::string_view trimmed_base_url, std::string_view instance_id, std::string_view bearer_token,
    std::string_view app_key, const std::optional<std::string>& version,
    std::stop_token cancellation) const {
  const std::string url = std::string(trimmed_base_url) + std::string(kInstallPath);
  net::HttpRequest request = net::HttpRequest::Post(
      url, serialization::store_documents::WriteInstallRequest(instance_id, app_key, version),
      kJsonContentType);
  // Any token is sent as it is, an empty one too; only one that could split the header
  // is refused, by the request itself. As a credential it never follows a redirect to
  // another origin.
  request.AddCredentialHeader("Authorization", "Bearer " + std::string(bearer_token));
  request.SetCancellation(std::move(cancellation));
  const net::HttpResponse response = http_client_->Send(request);

  if (!response.IsSuccess()) {
    throw StoreAppInstallStepException(
        kInstallRequestStep,
        StatusAt(response.status_code, url) + StoreMessageSuffix(response, clock_));
  }

  // The store said no; whatever data came with it is no permission to install.
  if (serialization::store_documents::DeclaresFailure(response.body)) {
    throw StoreAppInstallStepException(kInstallRequestStep,
                                       StoreReportedFailure(response, url, clock_));
  }
  std::optional<InstallGrantDto> grant =
      serialization::store_documents::ReadGrant(response.body, clock_);
  if (!grant) {
    throw StoreAppInstallStepException(kInstallRequestStep, "Install response was not valid JSON.");
  }
  return *std::move(grant);
}

}  // namespace morvantel::core::store
