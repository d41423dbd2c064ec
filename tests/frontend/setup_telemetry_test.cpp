/*
 * Checks the setup's telemetry from its endpoint to the bytes that a collector receives. Most
 * tests build a TelemetrySetup over a fake clock and seeded randomness, then either let it post to
 * a local fake collector or give it a client that counts requests. Spans are recorded after a
 * successful TryInitialize and go out at the latest when the setup is shut down or destroyed, so
 * the collector is read after that point. Request bodies are decoded without a schema and
 * addressed by their protobuf field numbers. The last two tests use the setup that the process
 * itself would own.
 */
#include "frontend/setup_telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/random/guid.h"
#include "common/random/random_source.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "tests/core/telemetry/otlp_test_support.h"
#include "tests/support/fake_peer.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend {
namespace {

using morvantel::testing::DecodeRawProtobuf;
using morvantel::testing::FakePeer;
using morvantel::testing::ParseDecodedRaw;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RawField;

// Counts what would have gone on the wire; for the roads that must send nothing at all.
class CountingHttpClient final : public core::net::HttpClient {
 public:
  // Answers 200, so a request that does go out looks like a success to the sender and shows in the
  // count alone.
  core::net::HttpResponseHead SendStreamed(const core::net::HttpRequest&,
                                           const core::net::HttpBodyReceiver&) override {
    ++sent;
    return core::net::HttpResponseHead{.status_code = 200};
  }
  // Atomic, so that the test can read it even if a request is counted on another thread.
  std::atomic<int> sent{0};
};

// The clock and the randomness belong to the fixture, so they outlive each TelemetrySetup that a
// test body makes from them.
class SetupTelemetryTest : public ::testing::Test {
 protected:
  // Without a client the setup talks over the network for real, which the tests with a collector
  // need. The tests that must see no request pass the counting client.
  TelemetrySetup MakeSetup(std::shared_ptr<core::net::HttpClient> client = nullptr) {
    return TelemetrySetup(TelemetrySetupServices{
        .http_client = std::move(client), .clock = clock_, .random = random_});
  }

  common::time::FakeClock clock_{common::time::kUnixEpochTicks};
  // The fixed seed makes the ids repeatable from run to run. Setups made in one test draw from the
  // same source one after the other, so they still get different values.
  common::random::SeededRandomSource random_{1109};
};

// (key, value) of each resource attribute, in wire order.
std::vector<std::pair<std::string, std::string>> ResourceAttributes(const RawField& request) {
  std::vector<std::pair<std::string, std::string>> attributes;
  // The path follows the OTLP message: the first resource spans entry, its resource, then that
  // resource's attributes. In each attribute field 1 is the key, and field 2 wraps the value,
  // whose field 1 is the string form.
  for (const RawField* attribute : request.One(1).One(1).All(1)) {
    attributes.emplace_back(attribute->One(1).Text(), attribute->One(2).One(1).Text());
  }
  return attributes;
}

TEST_F(SetupTelemetryTest, SpanOfTheSetupSourceReachesTheCollectorWithTheServiceResource) {
  FakePeer collector;
  collector.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  TelemetrySetup setup = MakeSetup();
  ASSERT_TRUE(setup.TryInitialize(collector.Url("/"), /*disabled=*/false));

  setup.StartActivity("probe", core::telemetry::SpanKind::kClient)
      .SetAttribute("instance", std::string("Main"))
      .End();
  // The finished span may still be queued. Shutting down sends it, so the requests can be read
  // straight afterwards without waiting.
  setup.Shutdown();

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/traces");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-protobuf");
  const RawField request = ParseDecodedRaw(DecodeRawProtobuf(requests[0].body));
  auto attributes = ResourceAttributes(request);
  // Stops the test before the fixed index below could reach past the end of a shorter list.
  ASSERT_EQ(attributes.size(), 5u);
  EXPECT_EQ(attributes[2].first, "service.instance.id");
  EXPECT_TRUE(common::random::Guid::Parse(attributes[2].second).has_value())
      << attributes[2].second;
  // The instance id is random, so it is checked for its form and then taken out. The four fixed
  // attributes that remain can be compared in one step, their order included.
  attributes.erase(attributes.begin() + 2);
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                            {"service.name", "Morvantel.Setup"},
                            {"service.version", "1.0.0"},
                            {"deployment.environment", "install"},
                            {"service.namespace", "morvantel"},
                        }));
  // Field 2 of the resource spans holds the scope spans. Within it field 1 is the scope with its
  // name and version, and field 2 is the span itself.
  const RawField& scope_spans = request.One(1).One(2);
  EXPECT_EQ(scope_spans.One(1).One(1).Text(), "Morvantel.Setup");
  EXPECT_EQ(scope_spans.One(1).One(2).Text(), "1.0.0");
  const RawField& span = scope_spans.One(2);
  EXPECT_EQ(span.One(5).Text(), "probe");
  // The decoder gives numbers as text, and 3 is the OTLP value for a client span, matching the
  // kind the span was started with.
  EXPECT_EQ(span.One(6).value, "3");
  EXPECT_EQ(span.One(9).One(1).Text(), "instance");
  EXPECT_EQ(span.One(9).One(2).One(1).Text(), "Main");
}

// Both setups share one random source, so equal ids would mean that the id is fixed or derived
// from something other than the randomness.
TEST_F(SetupTelemetryTest, EachProviderGetsAnInstanceIdOfItsOwn) {
  FakePeer collector;
  collector.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  std::vector<std::string> instance_ids;
  for (int run = 0; run < 2; ++run) {
    TelemetrySetup setup = MakeSetup();
    ASSERT_TRUE(setup.TryInitialize(collector.Url(""), false));
    setup.StartActivity("probe").End();
    // Shutting down inside the loop gives each run a request of its own, so the two ids arrive in
    // two bodies.
    setup.Shutdown();
  }
  for (const auto& request : collector.Requests()) {
    instance_ids.push_back(
        ResourceAttributes(ParseDecodedRaw(DecodeRawProtobuf(request.body))).at(2).second);
  }
  ASSERT_EQ(instance_ids.size(), 2u);
  EXPECT_NE(instance_ids[0], instance_ids[1]);
}

// An address of nullopt says that the endpoint gives no export address at all.
struct AddressCase {
  const char* name;
  const char* endpoint;
  std::optional<std::string> address;

  friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }
};

class SetupTelemetryAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SetupTelemetryAddressTest, ExportAddressIsTheEndpointWithoutTrailingSlashesPlusTraces) {
  EXPECT_EQ(SetupTelemetry::ExportAddress(GetParam().endpoint), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, SetupTelemetryAddressTest,
    ::testing::Values(AddressCase{"Default", "http://localhost:4318",
                                  "http://localhost:4318/v1/traces"},
                      AddressCase{"OneTrailingSlash", "http://localhost:4318/",
                                  "http://localhost:4318/v1/traces"},
                      AddressCase{"SeveralTrailingSlashes", "http://localhost:4318////",
                                  "http://localhost:4318/v1/traces"},
                      AddressCase{"WithBasePath", "https://otel.example.com/ingest/",
                                  "https://otel.example.com/ingest/v1/traces"},
                      AddressCase{"EmptyGivesTheBarePath", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks on the wire what the table above checks on the text: the collector must see "/v1/traces",
// with no extra slashes in front.
TEST_F(SetupTelemetryTest, TrailingSlashesOnTheEndpointStillReachTheTracesPath) {
  FakePeer collector;
  collector.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  TelemetrySetup setup = MakeSetup();
  ASSERT_TRUE(setup.TryInitialize(collector.Url("///"), false));

  setup.StartActivity("probe").End();
  setup.Shutdown();

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/traces");
}

// The collector's address is known only once a test has started it, so the table cannot hold it
// and leaves the endpoint empty instead.
struct EndpointCase {
  const char* name;
  // Empty: the test's collector.
  std::optional<std::string> endpoint;

  friend void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.name; }
};

class SetupTelemetryDisabledTest : public SetupTelemetryTest,
                                   public ::testing::WithParamInterface<EndpointCase> {};

// The disabled flag has to win even where the endpoint would work, so one row points at a
// collector that is really there and would answer.
TEST_P(SetupTelemetryDisabledTest, DisabledWinsOverAnyEndpoint) {
  FakePeer collector;
  auto counting = std::make_shared<CountingHttpClient>();
  const std::string endpoint = GetParam().endpoint.value_or(collector.Url("/"));
  // The real client for the collector, so a request would show there; the counting one for
  // the rest, where a request would go nowhere we can see.
  TelemetrySetup setup = GetParam().endpoint ? MakeSetup(counting) : MakeSetup(nullptr);

  EXPECT_FALSE(setup.TryInitialize(endpoint, /*disabled=*/true));
  // A setup without a provider still hands out a span. It records nothing and can be ended as
  // usual, so calling code needs no check of its own.
  auto span = setup.StartActivity("probe");
  EXPECT_FALSE(span.IsRecording());
  span.End();
  setup.Shutdown();

  EXPECT_FALSE(setup.HasProvider());
  // In each row just one of the two counts can move: the collector's where the endpoint is its
  // own, the client's in the other rows.
  EXPECT_EQ(collector.RequestCount(), 0u);
  EXPECT_EQ(counting->sent, 0);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, SetupTelemetryDisabledTest,
                         ::testing::Values(EndpointCase{"ReachableCollector", std::nullopt},
                                           EndpointCase{"Default", "http://localhost:4318"},
                                           EndpointCase{"Empty", ""},
                                           EndpointCase{"Relative", "otlp"}),
                         [](const auto& info) { return std::string(info.param.name); });

class SetupTelemetryRefusedEndpointTest : public SetupTelemetryTest,
                                          public ::testing::WithParamInterface<const char*> {};

// A refused endpoint is reported by the return value and not by an exception, and the span and
// shutdown calls that follow have no effect.
TEST_P(SetupTelemetryRefusedEndpointTest, EndpointThatIsNotAnAbsoluteAddressGivesFalse) {
  auto counting = std::make_shared<CountingHttpClient>();
  TelemetrySetup setup = MakeSetup(counting);

  EXPECT_FALSE(setup.TryInitialize(GetParam(), /*disabled=*/false));
  setup.StartActivity("probe").End();
  setup.Shutdown();

  EXPECT_FALSE(setup.HasProvider());
  EXPECT_EQ(counting->sent, 0);
}

// The values lack a scheme, use one other than http or https, have no host, or hold a space. Their
// characters are not allowed in test names, so a helper derives the names from the texts.
INSTANTIATE_TEST_SUITE_P(Endpoints, SetupTelemetryRefusedEndpointTest,
                         ::testing::Values("", "/", "///", "localhost:4318", "collector/otlp",
                                           "ftp://collector.example", "http://", "http:// x"),
                         morvantel::test_names::NamedByText([](const char* c) {
                           return std::string(c);
                         }));

TEST_F(SetupTelemetryTest, OrdinaryRunStartsNoSpansSoShutdownSendsNothing) {
  auto counting = std::make_shared<CountingHttpClient>();
  TelemetrySetup setup = MakeSetup(counting);

  // Nothing needs to listen at this address, since the counting client stands in for the network.
  ASSERT_TRUE(setup.TryInitialize("http://localhost:4318", false));
  EXPECT_TRUE(setup.HasProvider());
  setup.Shutdown();

  EXPECT_EQ(counting->sent, 0);
  EXPECT_TRUE(setup.HasProvider()) << "the provider stays kept after its shutdown";
  // HasProvider stays true after the shutdown, so it does not tell whether new spans are recorded;
  // the span has to be asked.
  EXPECT_FALSE(setup.StartActivity("after-shutdown").IsRecording());
}

TEST_F(SetupTelemetryTest, ShutdownWithoutAProviderDoesNothing) {
  auto counting = std::make_shared<CountingHttpClient>();
  TelemetrySetup setup = MakeSetup(counting);

  // Two calls in a row show that neither the first nor a repeated one needs a provider.
  setup.Shutdown();
  setup.Shutdown();

  EXPECT_FALSE(setup.HasProvider());
  EXPECT_EQ(counting->sent, 0);
}

// The process's telemetry with its libcurl client, in the order a run uses it, owned as the
// entry point owns it: made after the clock and randomness, gone before them.
TEST(SetupTelemetryProcessTest, StartsOnceFromTheEntryAndFlushesAtShutdown) {
  common::time::FakeClock clock{common::time::kUnixEpochTicks};
  common::random::SeededRandomSource random{1109};
  FakePeer collector;
  collector.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  // Declared last, so it is destroyed first, while the collector, the randomness and the clock
  // still exist.
  TelemetrySetup telemetry = SetupTelemetry::ForProcess(clock, random);

  telemetry.Shutdown();  // nothing kept yet: nothing happens
  EXPECT_FALSE(telemetry.TryInitialize(collector.Url("/"), /*disabled=*/true));
  // Neither the disabled call nor the refused endpoint uses up the start: the call with a proper
  // endpoint further down still succeeds on the same object.
  EXPECT_FALSE(telemetry.TryInitialize("", /*disabled=*/false));
  EXPECT_FALSE(telemetry.StartActivity("before").IsRecording());
  EXPECT_EQ(collector.RequestCount(), 0u);

  ASSERT_TRUE(telemetry.TryInitialize(collector.Url("/"), /*disabled=*/false));
  telemetry.StartActivity("install").End();
  telemetry.Shutdown();

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RawField request = ParseDecodedRaw(DecodeRawProtobuf(requests[0].body));
  EXPECT_EQ(ResourceAttributes(request).at(0),
            (std::pair<std::string, std::string>{"service.name", "Morvantel.Setup"}));
  EXPECT_EQ(request.One(1).One(2).One(2).One(5).Text(), "install");
}

// A run that ends without a completed install (uninstall, retry-register, a refusal) leaves
// its provider running to the end: letting the process's telemetry go then stops it, and
// what it had queued still goes out through its own client, over the clock and randomness
// it was given.
TEST(SetupTelemetryProcessTest, AProviderLeftRunningIsStoppedWhenTheEntryLetsItGo) {
  common::time::FakeClock clock{common::time::kUnixEpochTicks};
  common::random::SeededRandomSource random{1109};
  FakePeer collector;
  collector.On("POST", "/v1/traces", PeerAnswer{.status = 200});
  {
    // The inner block ends the life of the telemetry without a call to Shutdown, and the collector
    // outside it lives on to receive what the destructor sends.
    TelemetrySetup telemetry = SetupTelemetry::ForProcess(clock, random);
    ASSERT_TRUE(telemetry.TryInitialize(collector.Url("/"), /*disabled=*/false));
    telemetry.StartActivity("uninstall").End();
  }

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ParseDecodedRaw(DecodeRawProtobuf(requests[0].body)).One(1).One(2).One(2).One(5).Text(),
            "uninstall");
}

}  // namespace
}  // namespace morvantel::frontend
