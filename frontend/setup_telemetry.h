#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/net/http_client.h"
#include "core/telemetry/tracer_provider.h"

namespace morvantel::frontend {

// The one source the provider listens to, and the scope of its spans.
inline constexpr std::string_view kTelemetrySourceName = "Morvantel.Setup";
inline constexpr std::string_view kTelemetrySourceVersion = "1.0.0";
inline constexpr std::chrono::milliseconds kTelemetryExportTimeLimit{3000};

// What a telemetry set-up builds its provider with.
struct TelemetrySetupServices {
  // None: a libcurl client with its default options is made when a provider is built.
  std::shared_ptr<core::net::HttpClient> http_client;
  const common::time::Clock& clock;
  // Span ids and the service instance id.
  common::random::RandomSource& random;
  std::chrono::milliseconds export_time_limit = kTelemetryExportTimeLimit;
};

// The telemetry of a run: started once after the help check for every verb, shut down at
// the end of a completed install. The process makes its own once (SetupTelemetry::
// ForProcess) and keeps it for the whole run; a test runs its start-up and shutdown
// against its own collector, clock and randomness.
class TelemetrySetup {
 public:
  explicit TelemetrySetup(TelemetrySetupServices services);
  // Shuts down a kept provider that is still running (exporting what is queued, within the
  // time limit), so the clock and random source it was given must still exist; the HTTP
  // client goes with the provider's exporter.
  ~TelemetrySetup();
  TelemetrySetup(const TelemetrySetup&) = delete;
  TelemetrySetup& operator=(const TelemetrySetup&) = delete;

  // Disabled: false, nothing built, whatever the endpoint. Otherwise builds a tracer
  // provider that exports, in batches, to ExportAddress(endpoint) over OTLP/HTTP with
  // protobuf bodies, and keeps it (in place of one kept before): true. Any failure, an
  // endpoint that gives no absolute http or https address included, gives false with
  // nothing printed, logged or thrown, and keeps what was kept.
  bool TryInitialize(const std::string& endpoint, bool disabled);

  // Shuts the kept provider down, which exports what is queued (each export within the
  // time limit). The provider stays kept, shut down; without one this does nothing.
  void Shutdown();

  // A span of the "Morvantel.Setup" source; it records only while a provider is kept and
  // running.
  core::telemetry::Span StartActivity(
      std::string name, core::telemetry::SpanKind kind = core::telemetry::SpanKind::kInternal);

  bool HasProvider() const;

 private:
  TelemetrySetupServices services_;
  mutable std::mutex mutex_;
  std::shared_ptr<core::telemetry::TracerProvider> provider_;
  core::telemetry::Tracer source_;
};

// The process's telemetry and the address it exports to.
class SetupTelemetry {
 public:
  SetupTelemetry() = delete;

  // The process's telemetry over the program's clock and randomness and a libcurl client;
  // made once by the entry point, which owns it for the whole run and lets it go only
  // after the verb has returned and the program that hands it to the verbs is gone. A
  // provider that no completed install shut down is left running to that point, the end
  // of the process's run, and stopped there. The clock and random source live as long as
  // the process.
  static TelemetrySetup ForProcess(const common::time::Clock& clock,
                                   common::random::RandomSource& random);

  // The endpoint with every trailing "/" removed, followed by "/v1/traces"; none when that
  // is not an absolute http or https URL (an empty endpoint gives the bare path).
  static std::optional<std::string> ExportAddress(std::string_view endpoint);
};

}  // namespace morvantel::frontend
