/*
 * Builds the tracing pipeline of a run and hands out its spans. TryInitialize chains an HTTP
 * client, an exporter, a batch processor and a tracer provider, then stores the provider and its
 * tracer under the mutex. StartActivity and Shutdown copy what they need under that mutex and work
 * on the copy after letting it go, so slow exports do not hold up other threads.
 */
#include "frontend/setup_telemetry.h"

#include <exception>
#include <utility>
#include <vector>

#include "common/random/guid.h"
#include "core/net/curl_http_client.h"
#include "core/telemetry/otlp_http_exporter.h"
#include "core/telemetry/span_processor.h"

namespace morvantel::frontend {

namespace telemetry = core::telemetry;

namespace {

// The instance id is drawn anew on each call, so a second start-up in the same process reports as
// another service instance.
telemetry::Resource BuildResource(common::random::RandomSource& random) {
  return telemetry::Resource{{
      {"service.name", std::string(kTelemetrySourceName)},
      {"service.version", std::string(kTelemetrySourceVersion)},
      {"service.instance.id", common::random::Guid::New(random).ToString()},
      {"deployment.environment", std::string("install")},
      {"service.namespace", std::string("morvantel")},
  }};
}

}  // namespace

TelemetrySetup::TelemetrySetup(TelemetrySetupServices services) : services_(std::move(services)) {}

TelemetrySetup::~TelemetrySetup() = default;

bool TelemetrySetup::TryInitialize(const std::string& endpoint, bool disabled) {
  if (disabled) return false;
  try {
    const std::optional<std::string> address = SetupTelemetry::ExportAddress(endpoint);
    // Decided before a client is made, so an endpoint without a usable address builds nothing.
    if (!address) return false;
    // A copy of the shared pointer: the move into the exporter below uses up this one, and the
    // services keep theirs for a later start-up.
    std::shared_ptr<core::net::HttpClient> client = services_.http_client;
    if (!client) client = std::make_shared<core::net::CurlHttpClient>();
    auto exporter = std::make_unique<telemetry::OtlpHttpExporter>(
        telemetry::OtlpHttpExporterOptions{.url = *address,
                                           .time_limit = services_.export_time_limit},
        std::move(client));
    auto provider = std::make_shared<telemetry::TracerProvider>(
        telemetry::TracerProviderOptions{
            .resource = BuildResource(services_.random),
            .sources = {std::string(kTelemetrySourceName)},
        },
        std::make_unique<telemetry::BatchSpanProcessor>(std::move(exporter)), services_.clock,
        services_.random);
    // Made from the new provider before the lock is taken, so a failure up to here leaves the kept
    // provider and tracer as they were. The name has to match the one listed in the provider's
    // sources.
    telemetry::Tracer source = provider->GetTracer(std::string(kTelemetrySourceName),
                                                   std::string(kTelemetrySourceVersion));
    std::shared_ptr<telemetry::TracerProvider> replaced;
    {
      std::lock_guard lock(mutex_);
      // Both members change under one lock, so the kept tracer and the kept provider belong
      // together whenever the mutex is free.
      replaced = std::exchange(provider_, std::move(provider));
      source_ = std::move(source);
    }
    // A provider replaced by a second start-up is shut down outside the lock.
    replaced.reset();
    return true;
  } catch (const std::exception&) {
    // The run goes on without telemetry, and an operator sees no difference.
    return false;
  }
}

void TelemetrySetup::Shutdown() {
  std::shared_ptr<telemetry::TracerProvider> provider;
  {
    std::lock_guard lock(mutex_);
    // The copy shares ownership, so the provider outlives its shutdown even when another thread's
    // TryInitialize replaces it meanwhile.
    provider = provider_;
  }
  // Not under the lock: the last exports may take up to the time limit each.
  if (provider != nullptr) provider->Shutdown();
}

telemetry::Span TelemetrySetup::StartActivity(std::string name, telemetry::SpanKind kind) {
  telemetry::Tracer source;
  {
    std::lock_guard lock(mutex_);
    source = source_;
  }
  return source.StartSpan(std::move(name), kind);
}

bool TelemetrySetup::HasProvider() const {
  std::lock_guard lock(mutex_);
  return provider_ != nullptr;
}

TelemetrySetup SetupTelemetry::ForProcess(const common::time::Clock& clock,
                                          common::random::RandomSource& random) {
  // TelemetrySetup can be neither copied nor moved. Returning the unnamed object builds it
  // directly in the caller's place, which a named local would not allow.
  return TelemetrySetup(
      TelemetrySetupServices{.http_client = nullptr, .clock = clock, .random = random});
}

std::optional<std::string> SetupTelemetry::ExportAddress(std::string_view endpoint) {
  return telemetry::OtlpTracesAddress(endpoint);
}

}  // namespace morvantel::frontend
