#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/net/curl_http_client.h"
#include "core/telemetry/otlp_http_exporter.h"
#include "core/telemetry/span_processor.h"
#include "tests/core/telemetry/recording_exporter.h"
#include "tests/support/fake_peer.h"

namespace morvantel::core::telemetry {
namespace {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using std::chrono::milliseconds;

// Long enough that no batch goes out by the timer while a test runs.
constexpr milliseconds kNever = std::chrono::hours{1};

SpanData Named(std::string name) {
  SpanData span;
  span.name = std::move(name);
  return span;
}

TEST(TelemetryBatchProcessorTest, ShutdownExportsWhatIsQueuedInBatchesOfTheMaximumSize) {
  auto log = std::make_shared<ExportLog>();
  BatchSpanProcessor processor(
      std::make_unique<RecordingExporter>(log),
      {.max_queue_size = 10, .scheduled_delay = kNever, .max_export_batch_size = 2});
  for (const char* name : {"a", "b", "c", "d", "e"}) processor.OnEnd(Named(name));

  EXPECT_TRUE(processor.Shutdown());

  EXPECT_EQ(log->Names(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  for (const auto& batch : log->batches) EXPECT_LE(batch.size(), 2u);
  EXPECT_EQ(log->shutdowns, 1);
}

TEST(TelemetryBatchProcessorTest, FlushExportsEverythingEndedBeforeIt) {
  auto log = std::make_shared<ExportLog>();
  BatchSpanProcessor processor(std::make_unique<RecordingExporter>(log),
                               {.scheduled_delay = kNever});
  processor.OnEnd(Named("a"));
  processor.OnEnd(Named("b"));

  EXPECT_TRUE(processor.ForceFlush());
  EXPECT_EQ(log->batches, (std::vector<std::vector<std::string>>{{"a", "b"}}));

  log->answer = ExportResult::kFailure;
  processor.OnEnd(Named("c"));
  EXPECT_FALSE(processor.ForceFlush()) << "the flush's own export failed";
  EXPECT_EQ(log->shutdowns, 0) << "a flush does not stop the exporter";
}

// Ending a span never waits for the network: with the exporter held up, spans keep being
// accepted until the queue is full, and the ones beyond are counted and dropped.
TEST(TelemetryBatchProcessorTest, FullQueueDropsSpansInsteadOfWaiting) {
  auto log = std::make_shared<ExportLog>();
  log->gate_open = false;
  BatchSpanProcessor processor(
      std::make_unique<RecordingExporter>(log),
      {.max_queue_size = 2, .scheduled_delay = kNever, .max_export_batch_size = 2});
  processor.OnEnd(Named("a"));
  processor.OnEnd(Named("b"));
  ASSERT_TRUE(log->WaitFor([&] { return log->exports_entered == 1; }))
      << "a full batch goes out without a flush";

  processor.OnEnd(Named("c"));
  processor.OnEnd(Named("d"));
  processor.OnEnd(Named("dropped"));
  EXPECT_EQ(processor.DroppedSpanCount(), 1u);

  log->OpenGate();
  EXPECT_TRUE(processor.Shutdown());
  EXPECT_EQ(log->Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TelemetryBatchProcessorTest, SpansEndedAfterShutdownAreDropped) {
  auto log = std::make_shared<ExportLog>();
  BatchSpanProcessor processor(std::make_unique<RecordingExporter>(log));

  EXPECT_TRUE(processor.Shutdown());
  processor.OnEnd(Named("late"));
  EXPECT_FALSE(processor.ForceFlush());
  EXPECT_FALSE(processor.Shutdown());

  EXPECT_TRUE(log->batches.empty()) << "an empty queue sends nothing";
  EXPECT_EQ(log->shutdowns, 1);
}

TEST(TelemetryBatchProcessorTest, DestroyingTheProcessorExportsWhatIsQueued) {
  auto log = std::make_shared<ExportLog>();
  {
    BatchSpanProcessor processor(std::make_unique<RecordingExporter>(log),
                                 {.scheduled_delay = kNever});
    processor.OnEnd(Named("queued"));
  }
  EXPECT_EQ(log->Names(), (std::vector<std::string>{"queued"}));
  EXPECT_EQ(log->shutdowns, 1);
}

// The run's last step must not wait on a collector that never answers: shutdown returns
// once the export's own limit has run out, and reports the loss.
TEST(TelemetryBatchProcessorTest, HangingCollectorDoesNotHoldShutdownPastTheExportLimit) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = 200, .delay = milliseconds{2000}});
  BatchSpanProcessor processor(
      std::make_unique<OtlpHttpExporter>(
          OtlpHttpExporterOptions{.url = peer.Url("/v1/traces"), .time_limit = milliseconds{300}},
          std::make_shared<net::CurlHttpClient>()),
      {.scheduled_delay = kNever});
  processor.OnEnd(Named("install"));

  EXPECT_FALSE(processor.Shutdown());
  EXPECT_EQ(peer.RequestCount(), 1u);
}

struct OptionsCase {
  const char* name;
  BatchSpanProcessorOptions options;

  friend void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryBatchOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(TelemetryBatchOptionsTest, OptionsThatCannotWorkAreRefused) {
  auto log = std::make_shared<ExportLog>();
  EXPECT_THROW(BatchSpanProcessor(std::make_unique<RecordingExporter>(log), GetParam().options),
               std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, TelemetryBatchOptionsTest,
    ::testing::Values(OptionsCase{"ZeroQueue", {.max_queue_size = 0, .max_export_batch_size = 0}},
                      OptionsCase{"ZeroBatch", {.max_export_batch_size = 0}},
                      OptionsCase{"BatchLargerThanQueue",
                                  {.max_queue_size = 4, .max_export_batch_size = 5}},
                      OptionsCase{"ZeroDelay", {.scheduled_delay = milliseconds{0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::telemetry
