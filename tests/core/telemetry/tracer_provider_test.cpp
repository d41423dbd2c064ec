/*
 * Runs spans through a real TracerProvider whose clock, randomness and exporter are under the
 * test's control. StartSpan takes its ids from the scripted bytes and its time from the fake
 * clock; End passes the finished span through SimpleSpanProcessor to a RecordingExporter, which
 * stores it in the shared ExportLog. The export happens within End, so the tests read the log
 * right after it without waiting. Random bytes have to be appended before the spans that use them
 * start. The last test drives the processor alone, without a provider.
 */
#include "core/telemetry/tracer_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "tests/core/telemetry/otlp_test_support.h"
#include "tests/core/telemetry/recording_exporter.h"

namespace morvantel::core::telemetry {
namespace {

using common::time::FakeClock;
using morvantel::testing::ScriptedRandomSource;
using std::chrono::milliseconds;

// The same moment as kStartUnixNano, in the clock's ticks instead of nanoseconds: 1'700'000'000
// seconds after the Unix epoch. The two constants must change together, or the time checks fail.
constexpr std::int64_t kStartTicks =
    common::time::kUnixEpochTicks + 1'700'000'000 * common::time::kTicksPerSecond;
constexpr std::uint64_t kStartUnixNano = 1'700'000'000'000'000'000;

// Text shorter than N leaves the remaining bytes zero, and longer text is cut. The ids used here
// fill their arrays exactly, as in "PARENT.." with its 8 characters.
template <std::size_t N>
std::array<std::uint8_t, N> Id(std::string_view text) {
  std::array<std::uint8_t, N> id{};
  for (std::size_t i = 0; i < N && i < text.size(); ++i) id[i] = text[i];
  return id;
}

class TelemetryTracerProviderTest : public ::testing::Test {
 protected:
  // The provider works with the fixture's own clock_ and random_, so bytes appended or time
  // advanced after this call still take effect. Both must therefore outlive the provider.
  std::unique_ptr<TracerProvider> MakeProvider(std::vector<std::string> sources = {
                                                   "Morvantel.Setup"}) {
    return std::make_unique<TracerProvider>(
        TracerProviderOptions{.resource = {{{"service.name", std::string("Morvantel.Setup")}}},
                              .sources = std::move(sources)},
        std::make_unique<SimpleSpanProcessor>(std::make_unique<RecordingExporter>(log_)), clock_,
        random_);
  }

  // Held by the fixture as well as by the exporter, so it can still be read after the provider and
  // its exporter are gone.
  std::shared_ptr<ExportLog> log_ = std::make_shared<ExportLog>();
  FakeClock clock_{kStartTicks};
  ScriptedRandomSource random_;
};

TEST_F(TelemetryTracerProviderTest, EndedSpanCarriesIdsTimesAndWhatWasSetOnIt) {
  auto provider = MakeProvider();
  Tracer tracer = provider->GetTracer("Morvantel.Setup", "1.0.0");
  // A root span uses 24 bytes: the first 16 become the trace id, the next 8 the span id.
  random_.Append("0123456789abcdefABCDEFGH");

  Span span = tracer.StartSpan("deploy", SpanKind::kClient, std::nullopt,
                               {{"instance", std::string("Main")}});
  span.SetAttribute("port", std::int64_t{8080}).SetStatus(StatusCode::kError, "port in use");
  // Moves the clock between start and end, so the end time must be 1'500'000'000 nanoseconds after
  // the start.
  clock_.Advance(milliseconds{1500});
  span.End();

  ASSERT_EQ(log_->spans.size(), 1u);
  const SpanData& data = log_->spans[0];
  EXPECT_EQ(data.trace_id, Id<16>("0123456789abcdef"));
  EXPECT_EQ(data.span_id, Id<8>("ABCDEFGH"));
  EXPECT_FALSE(data.parent_span_id.has_value());
  EXPECT_EQ(data.name, "deploy");
  EXPECT_EQ(data.kind, SpanKind::kClient);
  EXPECT_EQ(data.start_time_unix_nano, kStartUnixNano);
  EXPECT_EQ(data.end_time_unix_nano, kStartUnixNano + 1'500'000'000);
  // Attributes given at the start come before those set later.
  EXPECT_EQ(data.attributes,
            (Attributes{{"instance", std::string("Main")}, {"port", std::int64_t{8080}}}));
  EXPECT_EQ(data.status, (SpanStatus{StatusCode::kError, "port in use"}));
  EXPECT_EQ(data.scope, (InstrumentationScope{"Morvantel.Setup", "1.0.0"}));
  ASSERT_NE(data.resource, nullptr);
  EXPECT_EQ(*data.resource, provider->resource());
}

TEST_F(TelemetryTracerProviderTest, ChildSharesTheTraceAndNamesItsParent) {
  auto provider = MakeProvider();
  Tracer tracer = provider->GetTracer("Morvantel.Setup");
  // 32 bytes for two spans: 16 for the trace id and 8 for the parent's span id, then just 8 for
  // the child, which takes its trace id from the parent's context.
  random_.Append("0123456789abcdefPARENT..CHILD...");

  Span parent = tracer.StartSpan("install");
  Span child = tracer.StartSpan("download", SpanKind::kClient, parent.context());
  // The child ends first and is thus exported first, which is why it is found at spans[0] below.
  child.End();
  parent.End();

  ASSERT_EQ(log_->spans.size(), 2u);
  const SpanData& child_data = log_->spans[0];
  EXPECT_EQ(child_data.trace_id, Id<16>("0123456789abcdef"));
  EXPECT_EQ(child_data.span_id, Id<8>("CHILD..."));
  EXPECT_EQ(child_data.parent_span_id, Id<8>("PARENT.."));
}

// An all-zero id means "none" in the protocol, so such a draw is thrown away.
TEST_F(TelemetryTracerProviderTest, AllZeroIdsAreDrawnAgain) {
  auto provider = MakeProvider();
  // Each zero block is as long as the id it stands in for, so both kinds of id are drawn twice: 16
  // + 16 bytes for the trace, 8 + 8 for the span. The zeros need the count constructor, since a
  // literal would end at its first zero byte.
  random_.Append(std::string(16, '\0') + "0123456789abcdef" + std::string(8, '\0') + "ABCDEFGH");

  provider->GetTracer("Morvantel.Setup").StartSpan("s").End();

  ASSERT_EQ(log_->spans.size(), 1u);
  EXPECT_EQ(log_->spans[0].trace_id, Id<16>("0123456789abcdef"));
  EXPECT_EQ(log_->spans[0].span_id, Id<8>("ABCDEFGH"));
}

// The cases cover a different name, the right name in another letter case, and an empty name.
struct TracerSourceCase {
  const char* name;
  const char* tracer_name;

  friend void PrintTo(const TracerSourceCase& c, std::ostream* out) { *out << c.name; }
};

// The base fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class TelemetrySourceTest : public TelemetryTracerProviderTest,
                            public ::testing::WithParamInterface<TracerSourceCase> {};

// The provider listens to its sources by exact name; other sources cost nothing, not even
// randomness, and send nothing.
TEST_P(TelemetrySourceTest, SpansOfASourceNotListenedToRecordNothing) {
  auto provider = MakeProvider();
  Tracer tracer = provider->GetTracer(GetParam().tracer_name);

  Span span = tracer.StartSpan("s");
  span.SetAttribute("k", true);
  span.End();
  // Shut down before the log is read, so that the check also covers the provider's shutdown.
  provider->Shutdown();

  EXPECT_FALSE(tracer.IsRecording());
  EXPECT_FALSE(span.IsRecording());
  EXPECT_EQ(span.context(), SpanContext{});
  EXPECT_TRUE(log_->spans.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, TelemetrySourceTest,
                         ::testing::Values(TracerSourceCase{"Other", "Morvantel.Store"},
                                           TracerSourceCase{"OtherCase", "morvantel.setup"},
                                           TracerSourceCase{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelemetryTracerProviderTest, AttributeSetAgainKeepsItsPlace) {
  auto provider = MakeProvider();
  random_.Append("0123456789abcdefABCDEFGH");

  Span span = provider->GetTracer("Morvantel.Setup").StartSpan("s");
  // The second value for "a" replaces the first, even though its type changes from integer to
  // double, and stays ahead of "b".
  span.SetAttribute("a", std::int64_t{1}).SetAttribute("b", true).SetAttribute("a", 2.5);
  span.End();

  ASSERT_EQ(log_->spans.size(), 1u);
  EXPECT_EQ(log_->spans[0].attributes, (Attributes{{"a", 2.5}, {"b", true}}));
}

TEST_F(TelemetryTracerProviderTest, OnlyAnErrorKeepsItsStatusMessage) {
  auto provider = MakeProvider();
  // Two root spans at 24 bytes each. Their ids are equal, which does not matter here because the
  // log is read by position.
  random_.Append("0123456789abcdefABCDEFGH0123456789abcdefABCDEFGH");
  Tracer tracer = provider->GetTracer("Morvantel.Setup");

  tracer.StartSpan("ok").SetStatus(StatusCode::kOk, "ignored").End();
  tracer.StartSpan("error").SetStatus(StatusCode::kError, "kept").End();

  ASSERT_EQ(log_->spans.size(), 2u);
  EXPECT_EQ(log_->spans[0].status, (SpanStatus{StatusCode::kOk, ""}));
  EXPECT_EQ(log_->spans[1].status, (SpanStatus{StatusCode::kError, "kept"}));
}

TEST_F(TelemetryTracerProviderTest, SpanIsExportedOnceHoweverItEnds) {
  auto provider = MakeProvider();
  random_.Append("0123456789abcdefABCDEFGH0123456789abcdefABCDEFGH");
  Tracer tracer = provider->GetTracer("Morvantel.Setup");

  {
    Span ended_twice = tracer.StartSpan("ended-twice");
    ended_twice.End();
    ended_twice.End();
  }
  {
    Span left = tracer.StartSpan("left-to-its-scope");
    // Neither span is ended by hand. Both objects are destroyed at the closing brace, and the one
    // that was moved from must not export a second time.
    Span moved = std::move(left);
  }

  EXPECT_EQ(log_->Names(), (std::vector<std::string>{"ended-twice", "left-to-its-scope"}));
}

TEST_F(TelemetryTracerProviderTest, AfterShutdownSpansAreDroppedAndTheExporterIsStopped) {
  auto provider = MakeProvider();
  random_.Append("0123456789abcdefABCDEFGH");
  Tracer tracer = provider->GetTracer("Morvantel.Setup");
  // Started before the shutdown and ended after it, so it has recorded data that must still be
  // dropped. It uses up the 24 scripted bytes; the span started later needs none.
  Span open_at_shutdown = tracer.StartSpan("open-at-shutdown");

  EXPECT_TRUE(provider->Shutdown());
  EXPECT_FALSE(provider->Shutdown()) << "only the first shutdown does anything";
  open_at_shutdown.End();
  Span started_after = tracer.StartSpan("started-after");
  started_after.End();

  EXPECT_FALSE(started_after.IsRecording());
  EXPECT_TRUE(log_->spans.empty());
  EXPECT_EQ(log_->shutdowns, 1);
  EXPECT_FALSE(provider->ForceFlush());
}

TEST_F(TelemetryTracerProviderTest, SpanOutlivingItsProviderIsDroppedSafely) {
  auto provider = MakeProvider();
  random_.Append("0123456789abcdefABCDEFGH");
  Span span = provider->GetTracer("Morvantel.Setup").StartSpan("outlives");

  // The temporary tracer is already gone, and now the provider goes too, while the span is still
  // open. The shutdown count of 1 below shows that destroying the provider stops the exporter
  // without an explicit Shutdown.
  provider.reset();
  span.End();

  EXPECT_TRUE(log_->spans.empty());
  EXPECT_EQ(log_->shutdowns, 1);
}

TEST(TelemetrySpanProcessorTest, SimpleProcessorExportsEachSpanAsItEnds) {
  auto log = std::make_shared<ExportLog>();
  SimpleSpanProcessor processor(std::make_unique<RecordingExporter>(log));
  SpanData span;
  span.name = "first";

  processor.OnEnd(span);
  EXPECT_EQ(log->batches, (std::vector<std::vector<std::string>>{{"first"}}));

  // The exporter reads its answer anew at each export, so this affects the second span only. That
  // span is logged all the same, because the exporter records a batch before it answers.
  log->answer = ExportResult::kFailure;
  span.name = "second";
  processor.OnEnd(span);
  EXPECT_FALSE(processor.ForceFlush()) << "the last export failed";
  EXPECT_FALSE(processor.Shutdown());
  // Comes after Shutdown and must not reach the exporter: the batches stay at two, "first" and
  // "second".
  processor.OnEnd(span);
  EXPECT_EQ(log->batches.size(), 2u);
  EXPECT_EQ(log->shutdowns, 1);
}

}  // namespace
}  // namespace morvantel::core::telemetry
