#include "core/telemetry/otlp_http_exporter.h"

#include <stdexcept>
#include <utility>

#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/telemetry/otlp_trace_encoder.h"

namespace morvantel::core::telemetry {

bool IsAbsoluteHttpUrl(std::string_view url) {
  // The client takes only these forms; a URL it would refuse at send time is refused here,
  // where the caller can still choose to run without telemetry.
  if (url.find_first_of("\r\n ") != std::string_view::npos) return false;
  // libcurl alone would read "http:/v1/traces" (what "http://" becomes) as host "v1".
  if (!common::text::StartsWithIgnoreCase(url, "http://") &&
      !common::text::StartsWithIgnoreCase(url, "https://")) {
    return false;
  }
  const std::optional<common::net::UrlOrigin> origin = common::net::OriginOf(url);
  return origin && (origin->scheme == "http" || origin->scheme == "https") && !origin->host.empty();
}

std::optional<std::string> OtlpTracesAddress(std::string_view base_address) {
  while (!base_address.empty() && base_address.back() == '/') {
    base_address.remove_suffix(1);
  }
  std::string address = std::string(base_address) + std::string(kOtlpTracesPath);
  if (!IsAbsoluteHttpUrl(address)) return std::nullopt;
  return address;
}

OtlpHttpExporter::OtlpHttpExporter(OtlpHttpExporterOptions options,
                                   std::shared_ptr<net::HttpClient> client)
    : options_(std::move(options)), client_(std::move(client)) {
  if (!IsAbsoluteHttpUrl(options_.url)) {
    throw std::invalid_argument("The OTLP export address is not an absolute http or https URL.");
  }
  if (options_.time_limit <= std::chrono::milliseconds::zero()) {
    throw std::invalid_argument("The OTLP export time limit must be positive.");
  }
  if (!client_) {
    throw std::invalid_argument("The OTLP exporter needs an HTTP client.");
  }
}

ExportResult OtlpHttpExporter::Export(std::span<const SpanData> spans) {
  if (shut_down_.load()) return ExportResult::kFailure;
  if (spans.empty()) return ExportResult::kSuccess;
  try {
    net::HttpRequest request = net::HttpRequest::Post(
        options_.url, EncodeExportTraceServiceRequest(spans), kOtlpProtobufContentType);
    request.SetTimeLimits({.connect = options_.time_limit, .overall = options_.time_limit});
    const net::HttpResponse response = client_->Send(request);
    return response.IsSuccess() ? ExportResult::kSuccess : ExportResult::kFailure;
  } catch (const net::HttpTimeoutError&) {
    return ExportResult::kTimedOut;
  } catch (const std::exception&) {
    // Lost spans must not stop the work they describe.
    return ExportResult::kFailure;
  }
}

void OtlpHttpExporter::Shutdown() {
  shut_down_.store(true);
}

}  // namespace morvantel::core::telemetry
