#include "core/telemetry/otlp_http_exporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/net/curl_http_client.h"
#include "tests/core/telemetry/otlp_test_support.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"

namespace morvantel::core::telemetry {
namespace {

using morvantel::testing::DecodeRawProtobuf;
using morvantel::testing::FakePeer;
using morvantel::testing::ParseDecodedRaw;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RawField;
using std::chrono::milliseconds;

std::vector<SpanData> OneSpan(std::string name) {
  SpanData span;
  span.resource = std::make_shared<const Resource>(
      Resource{{{"service.name", std::string("Morvantel.Setup")}}});
  span.scope = {"Morvantel.Setup", "1.0.0"};
  span.trace_id.fill(0x41);
  span.span_id.fill(0x42);
  span.name = std::move(name);
  span.start_time_unix_nano = 1;
  span.end_time_unix_nano = 2;
  return {span};
}

OtlpHttpExporter ExporterFor(const FakePeer& peer, milliseconds limit = milliseconds{3000}) {
  return OtlpHttpExporter({.url = *OtlpTracesAddress(peer.Url("/")), .time_limit = limit},
                          std::make_shared<net::CurlHttpClient>());
}

TEST(TelemetryOtlpHttpExporterTest, PostsTheProtobufRequestToTheTracesPath) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  OtlpHttpExporter exporter = ExporterFor(peer);

  ASSERT_EQ(exporter.Export(OneSpan("resolve-inputs")), ExportResult::kSuccess);

  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/traces");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-protobuf");
  const RawField root = ParseDecodedRaw(DecodeRawProtobuf(requests[0].body));
  const RawField& resource_attribute = root.One(1).One(1).One(1);
  EXPECT_EQ(resource_attribute.One(1).Text(), "service.name");
  EXPECT_EQ(resource_attribute.One(2).One(1).Text(), "Morvantel.Setup");
  const RawField& span = root.One(1).One(2).One(2);
  EXPECT_EQ(span.One(1).Text(), "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(span.One(2).Text(), "BBBBBBBB");
  EXPECT_EQ(span.One(5).Text(), "resolve-inputs");
}

struct AnswerCase {
  const char* name;
  int status;
  ExportResult expected;

  friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryOtlpAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TelemetryOtlpAnswerTest, OnlyA2xxAnswerIsASuccessAndNothingIsRetried) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = GetParam().status});
  OtlpHttpExporter exporter = ExporterFor(peer);

  EXPECT_EQ(exporter.Export(OneSpan("s")), GetParam().expected);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, TelemetryOtlpAnswerTest,
                         ::testing::Values(AnswerCase{"Ok", 200, ExportResult::kSuccess},
                                           AnswerCase{"Accepted", 202, ExportResult::kSuccess},
                                           AnswerCase{"BadRequest", 400, ExportResult::kFailure},
                                           AnswerCase{"NotFound", 404, ExportResult::kFailure},
                                           AnswerCase{"TooManyRequests", 429,
                                                      ExportResult::kFailure},
                                           AnswerCase{"Unavailable", 503, ExportResult::kFailure}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer waits far longer than the exporter may; the export gives up at its own limit
// instead of holding the run until the collector answers.
TEST(TelemetryOtlpHttpExporterTest, HangingCollectorEndsInATimeOutAtTheExportLimit) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = 200, .delay = milliseconds{2000}});
  OtlpHttpExporter exporter = ExporterFor(peer, milliseconds{300});

  EXPECT_EQ(exporter.Export(OneSpan("s")), ExportResult::kTimedOut);
}

TEST(TelemetryOtlpHttpExporterTest, CollectorThatIsNotListeningIsAFailureNotAThrow) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) + "/v1/traces";
  OtlpHttpExporter exporter({.url = url, .time_limit = milliseconds{3000}},
                            std::make_shared<net::CurlHttpClient>());

  EXPECT_EQ(exporter.Export(OneSpan("s")), ExportResult::kFailure);
}

TEST(TelemetryOtlpHttpExporterTest, AfterShutdownNothingIsSent) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  OtlpHttpExporter exporter = ExporterFor(peer);
  exporter.Shutdown();

  EXPECT_EQ(exporter.Export(OneSpan("s")), ExportResult::kFailure);
  EXPECT_EQ(peer.RequestCount(), 0u);
}

TEST(TelemetryOtlpHttpExporterTest, AnEmptyBatchSendsNothing) {
  FakePeer peer;
  OtlpHttpExporter exporter = ExporterFor(peer);

  EXPECT_EQ(exporter.Export({}), ExportResult::kSuccess);
  EXPECT_EQ(peer.RequestCount(), 0u);
}

struct AddressCase {
  const char* name;
  const char* base;
  std::optional<std::string> expected;

  friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryOtlpAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(TelemetryOtlpAddressTest, TrailingSlashesGoAndTheTracesPathFollows) {
  EXPECT_EQ(OtlpTracesAddress(GetParam().base), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, TelemetryOtlpAddressTest,
    ::testing::Values(
        AddressCase{"Default", "http://localhost:4318", "http://localhost:4318/v1/traces"},
        AddressCase{"OneSlash", "http://localhost:4318/", "http://localhost:4318/v1/traces"},
        AddressCase{"SeveralSlashes", "http://localhost:4318///",
                    "http://localhost:4318/v1/traces"},
        AddressCase{"BasePathKept", "https://collector.example/otlp/",
                    "https://collector.example/otlp/v1/traces"},
        AddressCase{"SchemeInCapitalsKeptAsWritten", "HTTP://Collector:4318/",
                    "HTTP://Collector:4318/v1/traces"},
        AddressCase{"Empty", "", std::nullopt}, AddressCase{"OnlySlashes", "//", std::nullopt},
        AddressCase{"RelativePath", "otlp/collector", std::nullopt},
        AddressCase{"HostWithoutScheme", "localhost:4318", std::nullopt},
        AddressCase{"OtherScheme", "ftp://collector.example", std::nullopt},
        AddressCase{"SchemeWithoutHost", "http://", std::nullopt},
        AddressCase{"Blank", "http://local host:4318", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// User information in an address is a credential; a refusal must not repeat it.
TEST(TelemetryOtlpHttpExporterTest, RefusedAddressIsNotRepeatedInTheMessage) {
  const std::vector<std::string> refused = {"", "/v1/traces", "collector:4318/v1/traces",
                                            "ftp://user:s3cret@collector/v1/traces",
                                            "http://user:s3cret@bad host/v1/traces"};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    try {
      OtlpHttpExporter exporter({.url = url}, std::make_shared<net::CurlHttpClient>());
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refusal) {
      EXPECT_EQ(std::string(refusal.what()).find("s3cret"), std::string::npos);
      EXPECT_EQ(std::string(refusal.what()).find("collector"), std::string::npos);
    }
  }
}

TEST(TelemetryOtlpHttpExporterTest, TimeLimitMustBePositive) {
  EXPECT_THROW(
      OtlpHttpExporter({.url = "http://127.0.0.1:4318/v1/traces", .time_limit = milliseconds{0}},
                       std::make_shared<net::CurlHttpClient>()),
      std::invalid_argument);
}

}  // namespace
}  // namespace morvantel::core::telemetry
