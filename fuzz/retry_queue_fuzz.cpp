// Reads the fuzzer's text as the registration retry queue's file, then saves the entries
// read over it as the queue does after a pass. Reading never fails (damage reads as fewer
// entries) and neither does composing the new file. Oracles: the saved file reads as the
// same entries, and saving those again over it gives the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/fake_clock.h"
#include "core/serialization/registration_records.h"
#include "fuzz/fuzz_support.h"

namespace documents = morvantel::core::serialization::retry_queue_documents;
using morvantel::core::serialization::PendingWebhook;
using morvantel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Local time one hour ahead of UTC, so that dates read without an offset take one.
  static const morvantel::common::time::FakeClock clock(638'000'000'000'000'000, 60);
  const std::string_view text = morvantel::fuzz::AsText(data, size);
  const std::vector<PendingWebhook> entries = documents::ReadQueueFile(text, clock);
  const std::string saved = documents::ComposeQueueFile(text, entries, clock);
  const std::vector<PendingWebhook> again = documents::ReadQueueFile(saved, clock);
  Require(again == entries, "a saved queue reads as other entries");
  Require(documents::ComposeQueueFile(saved, again, clock) == saved,
          "saving a queue twice differs");
  return 0;
}
