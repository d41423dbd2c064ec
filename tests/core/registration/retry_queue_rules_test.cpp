// The rules the retry-register verb reads a queue by: which entries are parked, which are
// due, and which older entries of an instance go before a pass.

#include "core/registration/retry_queue_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "tests/core/registration/store_registration_test_support.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::registration {
namespace {

using namespace store_test;
using common::time::DateTimeOffset;
using common::time::FakeClock;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using serialization::kParkedNextAt;

// The due time alone decides: every row has five attempts, yet only the one at kParkedNextAt
// counts as parked. One tick earlier is an ordinary due time, and so is a default-made date.
TEST(RetryQueueRulesTest, OnlyAnEntryAtTheEndOfTimeIsParked) {
  struct Case {
    DateTimeOffset next_at;
    bool parked;
  };
  for (const Case& c : std::vector<Case>{
           {kParkedNextAt, true},
           {DateTimeOffset{common::time::kMaxTicks - 1, 0}, false},
           {At(30), false},
           {DateTimeOffset{}, false},
       }) {
    EXPECT_EQ(IsParked(Entry("a", 5, c.next_at)), c.parked) << c.next_at.UtcTicks();
  }
}

// An entry due at exactly the given moment counts. At 20 s the entries for 10 and 20 are due and
// the one for 21 is not, which gives 2; an hour on the third joins them, and the parked one stays
// out.
TEST(RetryQueueRulesTest, DueEntriesAreThoseWhoseTimeHasComeAndNeverParkedOnes) {
  const std::vector<PendingWebhook> entries = {Entry("a", 0, At(10)), Entry("b", 1, At(20)),
                                               Entry("c", 2, At(21)), Entry("d", 5, kParkedNextAt)};
  EXPECT_EQ(CountDue(entries, kStart), 0u);
  EXPECT_EQ(CountDue(entries, At(20).UtcTicks()), 2u);
  EXPECT_EQ(CountDue(entries, At(3600).UtcTicks()), 3u);
  EXPECT_EQ(CountDue({}, At(3600).UtcTicks()), 0u);
}

class DropOlderDuplicatesTest : public ::testing::Test {
 protected:
  // Records the ids in the order they are reported, so a test can check the order of the walk as
  // well as what was dropped.
  std::vector<std::string> Drop() {
    std::vector<std::string> dropped;
    DropOlderDuplicates(queue_, [&](const std::string& id) { dropped.push_back(id); });
    return dropped;
  }

  TempDir dir_{"morvantel-queue-rules"};
  const std::filesystem::path queue_file_ = dir_ / "Setup" / "register-queue.json";
  FakeClock clock_{kStart};
  FakeTimers timers_;
  // Never sends: the rules only read and rewrite the file.
  InstanceRegisterWebhook webhook_{
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) +
          std::string(kRegisterPath),
      "queue-bearer-token",
      {}};
  // Declared last because it is built from the members above and must be destroyed before them.
  RetryQueue queue_{queue_file_, webhook_, clock_, timers_};
};

// From the end of the file, "OTHER" is met first and kept, then "abc-1"; "other" and "ABC-1" are
// met later and dropped, whatever their letter case. The kept entries hold their own attempt
// counts, due times and order.
TEST_F(DropOlderDuplicatesTest, KeepsTheLatestEntryOfEachInstanceIgnoringCase) {
  // Has no payload and so no instance id at all, unlike its neighbours, whose id is an empty
  // string. Both kinds must stay.
  PendingWebhook without_payload = Entry("", 0, At(15));
  without_payload.Payload.reset();
  queue_.Save({Entry("ABC-1", 0, At(30)), Entry("other", 2, At(90)), Entry("abc-1", 1, At(60)),
               Entry("", 0, At(10)), without_payload, Entry("", 0, At(20)),
               Entry("OTHER", 3, At(120))});

  // Latest first, as met from the end of the file.
  EXPECT_EQ(Drop(), (std::vector<std::string>{"other", "ABC-1"}));
  // Entries without an instance id are never taken for one another.
  EXPECT_EQ(queue_.Load(),
            (std::vector{Entry("abc-1", 1, At(60)), Entry("", 0, At(10)), without_payload,
                         Entry("", 0, At(20)), Entry("OTHER", 3, At(120))}));
}

TEST_F(DropOlderDuplicatesTest, AQueueWithoutDuplicatesIsLeftByteForByte) {
  // The spacing differs from what the queue itself writes, so even a rewrite of equal content
  // would show in the comparison.
  const std::string text = R"({"session": {"token": "t"}, "pendingWebhooks": []})";
  WriteFile(queue_file_, text);
  EXPECT_TRUE(Drop().empty());
  EXPECT_EQ(FileText(queue_file_), text);

  // With no file there is nothing to drop, and looking for duplicates must not create one.
  std::filesystem::remove(queue_file_);
  EXPECT_TRUE(Drop().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_file_));
}

}  // namespace
}  // namespace morvantel::core::registration
