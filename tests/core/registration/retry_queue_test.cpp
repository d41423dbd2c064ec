/*
 * Drives RetryQueue against a real queue file, with a fake clock, fake timers and a local peer
 * that answers the register requests. A typical test stores entries, moves the clock, runs a pass
 * by firing the timer or calling TryOnceAsync, and then compares the file, the requests and the
 * delays asked for. The file carries the state between those steps, so what Load returns is what
 * the next pass works on. Later tests cover damaged files, cancellation, write failures, sends
 * that are refused before they leave, and real timer threads.
 */
#include "core/registration/retry_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "core/serialization/json_serializer.h"
#include "tests/core/net/elsewhere_host_client.h"
#include "tests/core/registration/store_registration_test_support.h"
#include "tests/support/file_identity.h"
#include "tests/support/file_protection.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::registration {
namespace {

using namespace store_test;
using common::time::DateTimeOffset;
using common::time::FakeClock;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using serialization::kParkedNextAt;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Expected in the Authorization header of a re-send, and searched for in the error output, where
// it must not appear.
constexpr std::string_view kQueueBearerToken = "queue-bearer-token";

// The file after enqueueing Payload() at the start: one entry due 30 s later. Inside the
// file every "+" is escaped.
const std::string kEnqueuedFile = Crlf(R"({
  "pendingWebhooks": [
    {
      "payload": {
        "instanceId": "6f1c2a9e-0b4d",
        "tenantId": "acme",
        "runtimeVersion": ".NET 10.0.12",
        "hostname": "SRV-BERLIN",
        "installPath": "C:\\Morvantel",
        "platform": "Win32NT",
        "setupVersion": "1.4.0.0",
        "environment": "Production",
        "edition": "",
        "installerSignature": "",
        "createdAt": "2026-03-01T08:15:00\u002B00:00"
      },
      "attempt": 0,
      "nextAt": "2026-03-01T08:15:30\u002B00:00"
    }
  ]
})");

// What a pass leaves once it has delivered every entry: the list stays, empty, and the file is not
// deleted. DropQueuedRegistrations differs, as it removes a file that it empties.
const std::string kEmptyQueueFile = "{\r\n  \"pendingWebhooks\": []\r\n}";

// Times are seconds from kStart, the scale on which At() gives due times. The members are built in
// order: the webhook needs the peer's URL, and the queue needs the webhook, clock, timers and
// error stream, so it comes last and is destroyed first.
class RetryQueueTest : public ::testing::Test {
 protected:
  void Answer(PeerAnswer answer) {
    peer_.On("POST", std::string(kRegisterPath), std::move(answer));
  }
  // Moves only the clock. The fake timers know nothing of it, so a test that wants the pass to run
  // must also call FireLatest.
  void Advance(std::int64_t count) { clock_.Advance(seconds(count)); }
  std::vector<PendingWebhook> Stored() const { return queue_.Load(); }
  // A missing file gives a text no queue file holds, so it cannot be mistaken for an empty one.
  std::string StoredText() const { return FileText(queue_file_).value_or("(missing)"); }
  // Whole seconds since kStart: after Advance(30) this is 30, and a delay added to it can go
  // straight into At().
  std::int64_t Now() const { return (clock_.UtcNowTicks() - kStart) / kSecond; }

  TempDir dir_{"morvantel-queue"};
  const std::filesystem::path queue_file_ = dir_ / "Setup" / "register-queue.json";
  FakePeer peer_;
  FakeClock clock_{kStart};
  FakeTimers timers_;
  std::ostringstream errors_;
  InstanceRegisterWebhook webhook_{peer_.Url(kRegisterPath), std::string(kQueueBearerToken), {}};
  RetryQueue queue_{queue_file_, webhook_, clock_, timers_, errors_};
};

TEST_F(RetryQueueTest, EnqueueWritesTheEntryDueIn30SecondsAndArmsTheTimer) {
  queue_.EnqueueAsync(Payload());

  // Compared byte for byte, which fixes the indent, the CRLF line ends, the order of the members
  // and the escaped plus signs.
  EXPECT_EQ(StoredText(), kEnqueuedFile);
  EXPECT_EQ(Stored(), (std::vector{Entry("6f1c2a9e-0b4d", 0, At(30))}));
  EXPECT_EQ(timers_.Delays(), (std::vector{30}));
  EXPECT_EQ(timers_.Pending(), 1);
  // Enqueueing sends nothing itself; the first re-send waits for the timer.
  EXPECT_EQ(peer_.RequestCount(), 0u);
  // The file can sit beside the saved session's protected token: owner-only.
  EXPECT_EQ(morvantel::testing::WhyNotOwnerOnly(queue_file_), "");
}

// The old entry is taken out and the new one goes to the end, so "other" moves up to the first
// place. The due time counts from the second enqueue: 5 s plus 30 s gives 35. The Ä in the ids
// shows that letter case is ignored outside ASCII too.
TEST_F(RetryQueueTest, LaterEnqueueOfTheSameInstanceReplacesItIgnoringCase) {
  queue_.EnqueueAsync(Payload("ABC-Ä-1"));
  queue_.EnqueueAsync(Payload("other"));
  Advance(5);
  queue_.EnqueueAsync(Payload("abc-ä-1"));

  const std::vector<PendingWebhook> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Payload->InstanceId, "other");
  EXPECT_EQ(stored[1], Entry("abc-ä-1", 0, At(35)));
  // Each enqueue re-arms; only the last timer is left.
  EXPECT_EQ(timers_.Delays(), (std::vector{30, 30, 30}));
  EXPECT_EQ(timers_.Pending(), 1);
}

// Both spellings of the instance match, so one call drops two entries. An unknown or empty id
// drops none and returns 0. When the last entry goes, the file goes with it, because nothing else
// is in it.
TEST_F(RetryQueueTest, DroppingAnInstanceKeepsTheOthersAndAnEmptiedQueueGoes) {
  queue_.Save({Entry("ABC-1", 0, At(30)), Entry("other", 2, At(90)), Entry("abc-1", 1, At(60))});

  EXPECT_EQ(DropQueuedRegistrations(queue_file_, "abc-1", clock_), 2);
  EXPECT_EQ(Stored(), (std::vector{Entry("other", 2, At(90))}));
  EXPECT_EQ(DropQueuedRegistrations(queue_file_, "missing", clock_), 0);
  EXPECT_EQ(DropQueuedRegistrations(queue_file_, "", clock_), 0);

  EXPECT_EQ(DropQueuedRegistrations(queue_file_, "OTHER", clock_), 1);
  EXPECT_FALSE(std::filesystem::exists(queue_file_));
}

TEST_F(RetryQueueTest, AQueueFileThatHoldsMoreThanEntriesStaysWhenItsLastEntryGoes) {
  // The extra member is what keeps the file: once the list is empty there is still a session to
  // hold on to.
  WriteFile(queue_file_, R"({"session": {"token": "t"}, "pendingWebhooks": []})");
  queue_.AppendAndSave(Entry("abc-1", 0, At(30)));

  EXPECT_EQ(DropQueuedRegistrations(queue_file_, "abc-1", clock_), 1);
  EXPECT_TRUE(Stored().empty());
  EXPECT_NE(StoredText().find("\"session\""), std::string::npos);
}

TEST_F(RetryQueueTest, BlankInstanceIdsNeverReplaceEachOther) {
  // The ids are empty, white space, absent and empty again. The repeated empty one shows that even
  // two equal blank ids are not treated as the same instance.
  for (std::optional<std::string> id :
       {std::optional<std::string>(""), std::optional<std::string>(" \t"),
        std::optional<std::string>(), std::optional<std::string>("")}) {
    InstanceRegistrationPayload payload = Payload();
    payload.InstanceId = id;
    queue_.EnqueueAsync(payload);
  }
  EXPECT_EQ(Stored().size(), 4u);
}

// Members before and after the list keep their order, and only the layout changes. The number must
// come back as 1.50; passing it through a floating-point value would lose the final zero.
TEST_F(RetryQueueTest, EnqueueKeepsTheFilesOtherMembersInTheirPlace) {
  WriteFile(queue_file_, R"({"note":"kept","pendingWebhooks":[],"n":1.50,"obj":{"a":[true]}})");
  queue_.EnqueueAsync(Payload());

  const std::string text = StoredText();
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(text.rfind("{\r\n  \"note\": \"kept\",\r\n  \"pendingWebhooks\": [\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find(Crlf(R"(
  ],
  "n": 1.50,
  "obj": {
    "a": [
      true
    ]
  }
})")),
            std::string::npos)
      << text;
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(RetryQueueTest, InvalidQueueFileIsTreatedAsEmptyAndReplaced) {
  // The text breaks off inside the list. Nothing is rescued from it: "note" is missing from the
  // file written next, which equals that of a first enqueue.
  WriteFile(queue_file_, R"({"note":"lost","pendingWebhooks":[)");
  EXPECT_TRUE(Stored().empty());

  queue_.EnqueueAsync(Payload());
  EXPECT_EQ(StoredText(), kEnqueuedFile);
}

TEST_F(RetryQueueTest, EnqueueMakesTheMissingFolderAndFailsWhenItCannot) {
  EXPECT_FALSE(std::filesystem::exists(queue_file_.parent_path()));
  queue_.EnqueueAsync(Payload());
  EXPECT_TRUE(std::filesystem::is_regular_file(queue_file_));

  // A plain file in the folder's place makes the folder impossible to create. The caller of
  // EnqueueAsync must learn of it, since the registration would otherwise be lost without a word.
  WriteFile(dir_ / "blocked", "a file where the folder should be");
  RetryQueue blocked(dir_ / "blocked" / "Setup" / "register-queue.json", webhook_, clock_, timers_,
                     errors_);
  EXPECT_THROW(blocked.EnqueueAsync(Payload()), std::filesystem::filesystem_error);
}

TEST_F(RetryQueueTest, DueEntryDeliveredIsDroppedAndNoTimerIsLeft) {
  Answer(Ready());
  queue_.EnqueueAsync(Payload());
  // This brings the clock to exactly the due time, which is enough for the entry to be sent.
  Advance(30);
  ASSERT_TRUE(timers_.FireLatest());

  ASSERT_EQ(peer_.RequestCount(), 1u);
  const RecordedRequest resend = peer_.Requests()[0];
  EXPECT_EQ(resend.Header("Authorization"), "Bearer " + std::string(kQueueBearerToken));
  // The re-sent body must equal the payload serialized with the webhook's own options, so passing
  // through the file may not change it.
  EXPECT_EQ(resend.body,
            serialization::Serialize(Payload(), InstanceRegisterWebhook::JsonOptions()));
  EXPECT_EQ(StoredText(), kEmptyQueueFile);
  EXPECT_EQ(timers_.Delays(), (std::vector{30}));
  EXPECT_EQ(timers_.Pending(), 0);
}

// One failed registration: re-sent 30 s after the enqueue, then 120, 600, 3600 and 21600 s
// after each failed re-send, then parked for good.
TEST_F(RetryQueueTest, FiveFailedResendsParkTheEntry) {
  // The body says ready but the status is 503. The status must win, or the entry would be dropped
  // as delivered.
  Answer(Json(R"({"status":"ready"})", 503));
  queue_.EnqueueAsync(Payload());

  const std::vector<int> next_delays{120, 600, 3600, 21600};
  int due_in = 30;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE("re-send " + std::to_string(attempt));
    // The re-sends fall at 30, 150, 750, 4350 and 25950 s after the start, each being the last
    // time plus the delay that the failure before it set.
    Advance(due_in);
    ASSERT_TRUE(timers_.FireLatest());
    EXPECT_EQ(peer_.RequestCount(), static_cast<std::size_t>(attempt));
    const std::vector<PendingWebhook> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Attempt, attempt);
    // The fifth failure has no next delay. The entry moves to the parked time instead, which is
    // checked after the loop.
    if (attempt < 5) {
      due_in = next_delays[attempt - 1];
      EXPECT_EQ(stored[0].NextAt, At(Now() + due_in));
      EXPECT_EQ(timers_.Delays().back(), due_in);
    }
  }
  EXPECT_EQ(timers_.Delays(), (std::vector{30, 120, 600, 3600, 21600}));
  EXPECT_EQ(timers_.Pending(), 0);
  EXPECT_EQ(Stored()[0].NextAt, kParkedNextAt);
  const std::string text = StoredText();
  EXPECT_NE(
      text.find("\"attempt\": 5,\r\n      \"nextAt\": \"9999-12-31T23:59:59.9999999\\u002B00:00\""),
      std::string::npos)
      << text;

  // Parked: never sent again, never counted for a timer.
  Advance(365 * 86400);
  // A year later a pass called by hand still sends nothing, so parking does not depend on the
  // absence of a timer.
  queue_.TryOnceAsync();
  EXPECT_EQ(peer_.RequestCount(), 5u);
  EXPECT_EQ(StoredText(), text);
  EXPECT_EQ(timers_.Pending(), 0);
}

// The second entry is written with a two-hour offset but falls 45 s after the start, ahead of the
// one at 400 s. The delay must therefore come from comparing moments, not from file order, and the
// parked entry must not take part.
TEST_F(RetryQueueTest, PassOverWaitingEntriesRewritesTheSameContentAndArmsForTheEarliest) {
  queue_.Save({Entry("a", 1, At(400)), Entry("b", 0, At(45, 120)), Entry("c", 5, kParkedNextAt)});
  const std::string before = StoredText();
  const std::uint64_t old_file = morvantel::testing::FileIdentity(queue_file_);

  queue_.TryOnceAsync();

  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_EQ(StoredText(), before);
  // Another identity for the same path means that a new file took the old one's place, even though
  // the text is equal.
  EXPECT_NE(morvantel::testing::FileIdentity(queue_file_), old_file)
      << "the file was not written again";
  EXPECT_EQ(timers_.Delays(), (std::vector{45}));
}

// The delay is worked out after the sends; an entry that fell due meanwhile waits 1 s.
TEST_F(RetryQueueTest, EarliestEntryAlreadyPastGivesADelayOfOneSecond) {
  // Answering takes 20 s of fake time. "waiting", due at 10, was passed over at 0 and is 10 s late
  // when the pass ends, so its delay is raised to 1. "due" failed at 20 and gets 20 + 120 = 140.
  peer_.On("POST", std::string(kRegisterPath), [this](const RecordedRequest&) {
    Advance(20);
    return Json("", 500);
  });
  queue_.Save({Entry("waiting", 0, At(10)), Entry("due", 0, At(0))});

  queue_.TryOnceAsync();

  EXPECT_EQ(peer_.RequestCount(), 1u);
  EXPECT_EQ(Stored(), (std::vector{Entry("waiting", 0, At(10)), Entry("due", 1, At(20 + 120))}));
  EXPECT_EQ(timers_.Delays(), (std::vector{1}));
}

// The sends follow the file, not the due times: "refused-2" has been due longest and still goes
// third. Delivered entries vanish and the rest close up in order. The third failure of "refused-1"
// sets 3600 s and the first of "refused-2" 120 s, so "later", at 90 s, decides the timer.
TEST_F(RetryQueueTest, EntriesAreWalkedInFileOrderAndKeepTheirPlace) {
  peer_.On("POST", std::string(kRegisterPath), [](const RecordedRequest& request) {
    return request.body.find(R"("instanceId":"ok)") != std::string::npos ? Ready()
                                                                         : Json("{}", 401);
  });
  queue_.Save({Entry("refused-1", 2, At(-1)), Entry("ok-1", 0, At(0)), Entry("later", 0, At(90)),
               Entry("refused-2", 0, At(-600)), Entry("ok-2", 4, At(-5))});

  queue_.TryOnceAsync();

  std::vector<std::string> sent;
  for (const RecordedRequest& request : peer_.Requests()) {
    // Cutting at the first comma leaves just the instance id, which works because that is the
    // first member of the body.
    sent.push_back(request.body.substr(0, request.body.find(',')));
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{R"({"instanceId":"refused-1")", R"({"instanceId":"ok-1")",
                                      R"({"instanceId":"refused-2")", R"({"instanceId":"ok-2")"}));
  EXPECT_EQ(Stored(), (std::vector{Entry("refused-1", 3, At(3600)), Entry("later", 0, At(90)),
                                   Entry("refused-2", 1, At(120))}));
  EXPECT_EQ(timers_.Delays(), (std::vector{90}));
}

// Whatever goes wrong with a re-send counts as one failure of that entry, and the pass goes
// on to save and re-arm.
class FailedResendTest : public ::testing::Test {
 protected:
  // Stores one entry that is due and untried, runs one pass, and expects the same outcome whatever
  // the cause: one attempt used, 120 s to wait and nothing on the error stream. The peer or
  // address that brings about the failure is set up by the caller.
  void Run(InstanceRegisterWebhook& webhook, std::stop_token cancellation = {}) {
    RetryQueue queue(queue_file_, webhook, clock_, timers_, errors_);
    queue.Save({Entry("i-1", 0, At(0))});
    queue.TryOnceAsync(std::move(cancellation));
    EXPECT_EQ(queue.Load(), (std::vector{Entry("i-1", 1, At(120))}));
    EXPECT_EQ(timers_.Delays(), (std::vector{120}));
    EXPECT_EQ(errors_.str(), "");
  }

  TempDir dir_{"morvantel-queue"};
  const std::filesystem::path queue_file_ = dir_ / "register-queue.json";
  FakeClock clock_{kStart};
  FakeTimers timers_;
  std::ostringstream errors_;
};

TEST_F(FailedResendTest, RefusalByTheStore) {
  FakePeer peer;
  peer.On("POST", std::string(kRegisterPath), Json(R"({"status":"rejected"})", 401));
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), "", {});
  Run(webhook);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST_F(FailedResendTest, UnreachableStore) {
  InstanceRegisterWebhook webhook(
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) + "/r",
      std::string(kQueueBearerToken), {});
  Run(webhook);
}

TEST_F(FailedResendTest, StoreTooSlow) {
  FakePeer peer;
  // The peer would answer with success, but after 2000 ms, while the webhook waits 250. An answer
  // that comes too late counts as a failure, so the entry must still be there. The fake clock
  // stands still meanwhile, which keeps the next due time at exactly 120.
  peer.On("POST", std::string(kRegisterPath),
          PeerAnswer{.status = 200, .body = R"({"status":"ready"})", .delay = milliseconds(2000)});
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kQueueBearerToken), {},
                                  milliseconds(250));
  Run(webhook);
}

// A cancellation is the operator's, not the store's answer: the entry keeps its attempt
// count and its due time, so five cancelled runs cannot park a registration.
TEST_F(FailedResendTest, CancellationUsesUpNoAttempt) {
  FakePeer peer;
  peer.On("POST", std::string(kRegisterPath), Ready());
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kQueueBearerToken), {});
  RetryQueue queue(queue_file_, webhook, clock_, timers_, errors_);
  queue.Save({Entry("i-1", 2, At(0))});
  std::stop_source cancel;
  // The stop is already requested when the pass begins, so no request may leave.
  cancel.request_stop();

  EXPECT_TRUE(queue.TryOnceAsync(cancel.get_token()).empty());

  EXPECT_EQ(queue.Load(), (std::vector{Entry("i-1", 2, At(0))}));
  EXPECT_EQ(peer.RequestCount(), 0u);
  EXPECT_EQ(errors_.str(), "");
}

// Both entries are due. The first is broken off while its answer is awaited, the second is not
// tried, and both keep their counts and due times. One request at the peer shows that the first
// had in fact been sent.
TEST_F(FailedResendTest, CancellationDuringASendKeepsThatEntryAndTheRestAsTheyWere) {
  FakePeer peer;
  std::stop_source cancel;
  peer.On("POST", std::string(kRegisterPath), [&cancel](const RecordedRequest&) {
    cancel.request_stop();  // the operator gives up while the store is still answering
    // The delay keeps the client waiting when the stop arrives; an instant answer could count as a
    // delivery before the stop was noticed.
    return PeerAnswer{.body = R"({"status":"ready"})", .delay = std::chrono::seconds(3)};
  });
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kQueueBearerToken), {});
  RetryQueue queue(queue_file_, webhook, clock_, timers_, errors_);
  queue.Save({Entry("i-1", 1, At(0)), Entry("i-2", 3, At(-5))});

  EXPECT_TRUE(queue.TryOnceAsync(cancel.get_token()).empty());

  EXPECT_EQ(queue.Load(), (std::vector{Entry("i-1", 1, At(0)), Entry("i-2", 3, At(-5))}));
  EXPECT_EQ(peer.RequestCount(), 1u);
}

struct QuietFile {
  const char* name;
  std::optional<std::string> text;  // nothing: no file at all

  // Makes a failing case show its name instead of a dump of the struct's bytes.
  friend void PrintTo(const QuietFile& c, std::ostream* out) { *out << c.name; }
};

// Joins the queue fixture with the file as parameter, so each case starts with a fresh folder,
// queue and peer.
class QuietQueueFileTest : public RetryQueueTest,
                           public ::testing::WithParamInterface<QuietFile> {};

// Nothing to send: the file is left exactly as it was (or not created) and no timer armed.
TEST_P(QuietQueueFileTest, PassWritesNothingAndArmsNoTimer) {
  if (GetParam().text) WriteFile(queue_file_, *GetParam().text);
  Answer(Ready());

  queue_.TryOnceAsync();

  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(FileText(queue_file_), GetParam().text);
  // When there was no file, the folder for it must not have been made either.
  EXPECT_FALSE(std::filesystem::exists(queue_file_.parent_path()) && !GetParam().text);
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(timers_.Delays().empty());
}

// The cases run from no file, through text that does not parse and a root that is not an object,
// to a list member that is null, of the wrong type or in another letter case. The last holds an
// entry, so reading member names without regard to case would show up as a stored entry.
INSTANTIATE_TEST_SUITE_P(
    Files, QuietQueueFileTest,
    ::testing::Values(QuietFile{"missing", std::nullopt}, QuietFile{"empty_file", ""},
                      QuietFile{"blank", " \r\n"},
                      QuietFile{"empty_queue", R"({"pendingWebhooks":[]})"},
                      QuietFile{"session_file_without_queue",
                                R"({"V":1,"Payload":"AQID+/8=","Nonce":null,"Tag":null})"},
                      QuietFile{"not_json", R"({"pendingWebhooks":[{"attempt":0})"},
                      QuietFile{"literal_null", "null"},
                      QuietFile{"array_root", R"([{"attempt":0}])"},
                      QuietFile{"queue_null", R"({"pendingWebhooks":null})"},
                      QuietFile{"queue_not_a_list", R"({"pendingWebhooks":{"attempt":0}})"},
                      QuietFile{"pascal_case_member", R"({"PendingWebhooks":[{"attempt":0}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// One damaged entry costs no other: the good ones are sent and rescheduled, the damaged one
// is never sent and is written back as it stood, through passes and enqueues alike.
TEST_F(RetryQueueTest, EntryThatCannotBeReadIsKeptRawAndTheOthersGoOn) {
  // The middle entry has words where a number and a date belong. It keeps its second place through
  // the pass and the enqueue that follows.
  WriteFile(queue_file_,
            R"({"pendingWebhooks":[)"
            R"({"payload":{"instanceId":"due"},"attempt":0,"nextAt":"2026-03-01T08:15:00Z"},)"
            R"({"attempt":"zero","nextAt":"soon","payload":{"instanceId":"damaged"}},)"
            R"({"payload":{"instanceId":"later"},"attempt":1,"nextAt":"2026-03-01T08:20:00Z"}]})");
  Answer(Json("{}", 503));

  queue_.TryOnceAsync();
  queue_.EnqueueAsync(Payload("new"));

  ASSERT_EQ(peer_.RequestCount(), 1u);
  EXPECT_NE(peer_.Requests()[0].body.find(R"("instanceId":"due")"), std::string::npos);
  const std::vector<PendingWebhook> stored = Stored();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].Payload->InstanceId, "due");
  EXPECT_EQ(stored[0].Attempt, 1);
  // An entry that could not be read is held as its JSON value, which goes back to the file with
  // its own member order, attempt first. Only the spacing is redone; entries the queue writes
  // itself begin with the payload.
  ASSERT_TRUE(stored[1].IsUnread());
  EXPECT_EQ(*stored[1].Unread,
            common::json::Parse(
                R"({"attempt":"zero","nextAt":"soon","payload":{"instanceId":"damaged"}})"));
  EXPECT_EQ(stored[2].Payload->InstanceId, "later");
  EXPECT_EQ(stored[3].Payload->InstanceId, "new");
  EXPECT_NE(StoredText().find(Crlf(R"(
    {
      "attempt": "zero",
      "nextAt": "soon",
      "payload": {
        "instanceId": "damaged"
      }
    },)")),
            std::string::npos)
      << StoredText();
}

// None of the three can be read: one has text for its count, one is null and one a number. They
// still count as stored entries, but without a readable due time they give the timer nothing to
// wait for.
TEST_F(RetryQueueTest, QueueOfDamagedEntriesOnlySendsNothingAndArmsNoTimer) {
  WriteFile(queue_file_, R"({"pendingWebhooks":[{"attempt":"0"},null,7]})");
  Answer(Ready());

  queue_.TryOnceAsync();

  EXPECT_EQ(Stored().size(), 3u);
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(timers_.Delays().empty());
}

// A due date beyond the last representable moment means "not before the end of time": the
// entry is parked, and the rest of the queue stays.
TEST_F(RetryQueueTest, DueDateBeyondTheLastMomentReadsAsParked) {
  // With its offset of minus five hours, the first date falls in the year 10000 in UTC, past the
  // last moment that can be held. The second is 60 s after the start and must set the timer as if
  // the first were not there.
  WriteFile(queue_file_,
            R"({"pendingWebhooks":[)"
            R"({"payload":{"instanceId":"far"},"attempt":2,"nextAt":"9999-12-31T23:59:59-05:00"},)"
            R"({"payload":{"instanceId":"near"},"attempt":0,"nextAt":"2026-03-01T08:16:00Z"}]})");

  const std::vector<PendingWebhook> stored = Stored();

  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Payload->InstanceId, "far");
  EXPECT_EQ(stored[0].NextAt, kParkedNextAt);
  EXPECT_EQ(stored[1].Payload->InstanceId, "near");
  queue_.TryOnceAsync();
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_EQ(timers_.Delays(), (std::vector{60}));
}

// The store's instance token is what the base-application install needs, so a pass that
// delivers a queued registration hands it back: to its caller, or, for the timer's passes,
// to whoever takes them.
TEST_F(RetryQueueTest, DeliveredRegistrationsHandBackTheirInstanceTokens) {
  Answer(Ready("abc.def.ghi"));
  queue_.Save({Entry("i-1", 0, At(0)), Entry("i-2", 1, At(40))});

  // Only "i-1" is due, and its token is returned directly. The pass leaves a timer for "i-2",
  // whose delivery has no caller to return to and waits in the queue until TakeTimerDeliveries
  // collects it.
  EXPECT_EQ(queue_.TryOnceAsync(),
            (std::vector{DeliveredRegistration{.InstanceId = "i-1",
                                               .InstanceJwt = "abc.def.ghi",
                                               .Payload = Entry("i-1", 0, At(0)).Payload}}));

  Advance(40);
  ASSERT_TRUE(timers_.FireLatest());
  EXPECT_EQ(queue_.TakeTimerDeliveries(),
            (std::vector{DeliveredRegistration{.InstanceId = "i-2",
                                               .InstanceJwt = "abc.def.ghi",
                                               .Payload = Entry("i-2", 1, At(40)).Payload}}));
  // Taking the deliveries also clears them, so a second call finds nothing and no registration is
  // handled twice.
  EXPECT_TRUE(queue_.TakeTimerDeliveries().empty());
  EXPECT_EQ(StoredText(), kEmptyQueueFile);
}

// A stopped queue arms no timer again; what its passes delivered before is still there.
TEST_F(RetryQueueTest, AStoppedQueueArmsNoTimerAndKeepsWhatItsTimerDelivered) {
  Answer(Ready("abc.def.ghi"));
  queue_.Save({Entry("i-1", 0, At(30)), Entry("i-2", 0, At(900))});
  // Save only writes the file, so the timer has to be armed by hand.
  queue_.ScheduleNext(30);
  Advance(30);
  ASSERT_TRUE(timers_.FireLatest());

  // The pass has left "i-2" waiting for 900 s. After the stop neither a timer for it nor the one
  // asked for by the next line may be there to fire.
  queue_.StopTimer();
  queue_.ScheduleNext(1);

  EXPECT_FALSE(timers_.FireLatest());
  const std::vector<DeliveredRegistration> delivered = queue_.TakeTimerDeliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].InstanceId, "i-1");
}

TEST_F(RetryQueueTest, QueueFolderThatIsADirectoryReadsAsEmpty) {
  // Makes a directory at the path of the queue file itself. Reading it must give an empty queue,
  // not an error.
  std::filesystem::create_directories(queue_file_);
  EXPECT_TRUE(Stored().empty());
  queue_.TryOnceAsync();
  EXPECT_TRUE(timers_.Delays().empty());
}

TEST_F(RetryQueueTest, FileWithAByteOrderMarkIsRead) {
  // The three bytes are the UTF-8 byte order mark, which has to be skipped before the JSON is
  // parsed.
  WriteFile(queue_file_, "\xEF\xBB\xBF" + kEnqueuedFile);
  EXPECT_EQ(Stored(), (std::vector{Entry("6f1c2a9e-0b4d", 0, At(30))}));
}

// The queue's earlier home: the saved session file, whose members survive the rewrite.
TEST_F(RetryQueueTest, SessionFileCarryingTheQueueIsProcessedAndKeepsItsMembers) {
  const std::filesystem::path session = dir_ / ".morvantel-setup" / "session.json";
  // The entry fell due 15 minutes before the start, so the first pass sends it. In the rewritten
  // file the plus sign inside "Payload" is escaped, which leaves the string's value the same to a
  // JSON reader.
  WriteFile(session, R"({"V":1,"Payload":"AQID+/8=","Nonce":null,"Tag":null,)"
                     R"("pendingWebhooks":[{"payload":{"instanceId":"i-9","tenantId":"t"},)"
                     R"("attempt":0,"nextAt":"2026-03-01T08:00:00Z"}]})");
  Answer(Ready());
  RetryQueue queue(session, webhook_, clock_, timers_, errors_);

  queue.TryOnceAsync();

  ASSERT_EQ(peer_.RequestCount(), 1u);
  EXPECT_NE(peer_.Requests()[0].body.find(R"({"instanceId":"i-9","tenantId":"t",)"),
            std::string::npos);
  EXPECT_EQ(FileText(session), Crlf(R"({
  "V": 1,
  "Payload": "AQID\u002B/8=",
  "Nonce": null,
  "Tag": null,
  "pendingWebhooks": []
})"));
  EXPECT_TRUE(timers_.Delays().empty());
}

// Covers what a round trip could lose: an offset that is not a whole number of hours, a parked
// time and a payload that is absent. Saving an empty list leaves a file with an empty list, not a
// missing file.
TEST_F(RetryQueueTest, SavedEntriesReadBackAsWritten) {
  const std::vector<PendingWebhook> entries{Entry("a", 0, At(30, -330)),
                                            PendingWebhook{Payload("b", "org-1"), 5, kParkedNextAt},
                                            PendingWebhook{std::nullopt, 2, At(7)}};
  queue_.Save(entries);
  EXPECT_EQ(Stored(), entries);
  queue_.Save({});
  EXPECT_EQ(StoredText(), kEmptyQueueFile);
}

// A queued entry whose payload is null is still sent as it stands (the body `null`); the
// store refuses it and it runs out its five attempts like any other.
TEST_F(RetryQueueTest, EntryWithoutPayloadIsSentAsNull) {
  Answer(Json("{}", 400));
  queue_.Save({PendingWebhook{std::nullopt, 0, At(0)}});
  queue_.TryOnceAsync();
  ASSERT_EQ(peer_.RequestCount(), 1u);
  EXPECT_EQ(peer_.Requests()[0].body, "null");
  EXPECT_EQ(Stored(), (std::vector{PendingWebhook{std::nullopt, 1, At(120)}}));
}

// Counts edited by hand neither overflow nor reach outside the back-off table.
TEST_F(RetryQueueTest, HandEditedAttemptCountsStayWithinTheSchedule) {
  Answer(Json("{}", 500));
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The count of -3 goes up to -2 and gets the first delay, 30 s. The largest count stays where it
  // is, as one more would overflow, and both it and the six, now seven, are past the schedule and
  // are parked.
  queue_.Save({Entry("negative", -3, At(0)), Entry("huge", kMax, At(0)), Entry("six", 6, At(0))});
  queue_.TryOnceAsync();
  EXPECT_EQ(Stored(),
            (std::vector{Entry("negative", -2, At(30)), Entry("huge", kMax, kParkedNextAt),
                         Entry("six", 7, kParkedNextAt)}));
  EXPECT_EQ(timers_.Delays(), (std::vector{30}));
}

struct Nearest {
  const char* name;
  std::vector<PendingWebhook> entries;
  // Expected result; 0 means that there is nothing to wait for, so every entry with a real due
  // time must give at least 1.
  int seconds;

  friend void PrintTo(const Nearest& c, std::ostream* out) { *out << c.name; }
};

class NearestBackoffTest : public RetryQueueTest, public ::testing::WithParamInterface<Nearest> {};

TEST_P(NearestBackoffTest, CountsWholeSecondsToTheEarliestUnparkedEntry) {
  EXPECT_EQ(queue_.NearestBackoffSeconds(GetParam().entries), GetParam().seconds);
}

// Fractions are cut, not rounded: one tick short of 46 s gives 45. One tick short of 1 s would
// then give 0, the sign for no timer, so it is raised to 1 as past times are. A due time near the
// year 9999 is more seconds away than an int32 holds and stops at the largest value.
INSTANTIATE_TEST_SUITE_P(
    Lists, NearestBackoffTest,
    ::testing::Values(
        Nearest{"empty", {}, 0}, Nearest{"only_parked", {Entry("p", 5, kParkedNextAt)}, 0},
        Nearest{"earliest_wins",
                {Entry("a", 0, At(600)), Entry("b", 0, At(45)), Entry("p", 5, kParkedNextAt)},
                45},
        // 08:15:45 at +02:00 is 06:15:45 UTC, long past.
        Nearest{"compared_as_utc",
                {Entry("a", 0, At(600)), Entry("b", 0, DateTimeOffset{kStart + 45 * kSecond, 120})},
                1},
        Nearest{"fraction_cut_off",
                {Entry("a", 0, DateTimeOffset{kStart + 45 * kSecond + 9'999'999, 0})},
                45},
        Nearest{"under_a_second", {Entry("a", 0, DateTimeOffset{kStart + 9'999'999, 0})}, 1},
        Nearest{"now", {Entry("a", 0, At(0))}, 1}, Nearest{"past", {Entry("a", 0, At(-90))}, 1},
        Nearest{"beyond_int32",
                {Entry("a", 0, DateTimeOffset{common::time::kMaxTicks - kSecond, 0})},
                std::numeric_limits<std::int32_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass that a timer starts has no caller to fail to: the failure is one line on the error
// stream and the file stays as it was.
TEST_F(RetryQueueTest, TimerPassThatCannotWriteReportsOneLine) {
  const std::filesystem::path setup = queue_file_.parent_path();
  // Swaps the folder for a plain file while the request is being answered. The pass has read the
  // queue by then, so it is the save after the send that fails.
  peer_.On("POST", std::string(kRegisterPath), [&](const RecordedRequest&) {
    std::filesystem::rename(setup, dir_ / "moved");
    WriteFile(setup, "a file where the folder was");
    return Json("", 500);
  });
  queue_.EnqueueAsync(Payload());
  Advance(30);

  ASSERT_TRUE(timers_.FireLatest());

  const std::string reported = errors_.str();
  // The line must begin with this prefix, end in the only line break, and not contain the bearer
  // token.
  EXPECT_EQ(reported.rfind("[RetryQueue] retry pass failed: ", 0), 0u) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1);
  EXPECT_EQ(reported.find(kQueueBearerToken), std::string::npos);
  // The moved file is the one the enqueue wrote, unchanged: the failed attempt was not recorded in
  // it.
  EXPECT_EQ(FileText(dir_ / "moved" / "register-queue.json"), kEnqueuedFile);
  EXPECT_EQ(timers_.Pending(), 0);
}

// The same failure as in a timer's pass, but here somebody called the pass, so the exception goes
// to the caller and is not turned into a line of text.
TEST_F(RetryQueueTest, CalledPassLetsAWriteFailureEscape) {
  peer_.On("POST", std::string(kRegisterPath), [&](const RecordedRequest&) {
    std::filesystem::rename(queue_file_.parent_path(), dir_ / "moved");
    WriteFile(queue_file_.parent_path(), "a file where the folder was");
    return Json("", 500);
  });
  queue_.Save({Entry("i", 0, At(0))});
  EXPECT_THROW(queue_.TryOnceAsync(), std::filesystem::filesystem_error);
}

TEST(RetryQueueLifetimeTest, DestroyingTheQueueReleasesItsPendingTimer) {
  TempDir dir("morvantel-queue");
  FakeClock clock(kStart);
  FakeTimers timers;
  InstanceRegisterWebhook webhook("http://127.0.0.1:9/unused", "", {});
  {
    // The inner scope ends the queue while its timer is still waiting. The fake timers live on
    // outside it, so they can be asked whether the timer was let go.
    RetryQueue queue(dir / "register-queue.json", webhook, clock, timers);
    queue.EnqueueAsync(Payload());
    EXPECT_EQ(timers.Pending(), 1);
  }
  EXPECT_EQ(timers.Pending(), 0);
  EXPECT_TRUE(timers.LastReleased());
}

// With real timer threads: the pass runs off the caller's thread once the clock's wait is
// over, and the queue's end waits for a pass under way.
TEST(RetryQueueLifetimeTest, TimerThreadRunsThePassAndTheQueueWaitsForIt) {
  TempDir dir("morvantel-queue");
  FakeClock clock(kStart);  // its waits return at once, moving the time on
  ClockThreadTimers timers(clock);
  FakePeer peer;
  std::promise<std::thread::id> resent;
  peer.On("POST", std::string(kRegisterPath), [&](const RecordedRequest&) {
    resent.set_value(std::this_thread::get_id());
    return Ready();
  });
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kQueueBearerToken), {});
  const std::filesystem::path file = dir / "Setup" / "register-queue.json";
  {
    RetryQueue queue(file, webhook, clock, timers);
    queue.EnqueueAsync(Payload());
    // The promise is kept while the peer is still answering, so the pass is not over yet. Leaving
    // the scope destroys the queue, which has to wait for it; only then is the file sure to hold
    // the empty list.
    ASSERT_EQ(resent.get_future().wait_for(morvantel::testing::Scaled(std::chrono::seconds(10))),
              std::future_status::ready);
  }
  // One wait of 30 s in all: after the delivery no further timer was started.
  EXPECT_EQ(clock.Sleeps(), (std::vector<milliseconds>{seconds(30)}));
  EXPECT_EQ(FileText(file), kEmptyQueueFile);
}

}  // namespace
}  // namespace morvantel::core::registration

namespace morvantel::core::registration {
namespace {

using namespace store_test;

// A register address that is plain HTTP to another host cannot carry the queue's token:
// nothing is sent, so nothing is spent. The entry keeps its count and due time, says why
// it was not sent, and no timer wakes only to refuse again.
TEST(RetryQueueUnsendableTest, ASendThatCannotBeMadeSpendsNoAttemptAndArmsNoTimer) {
  TempDir dir{"morvantel-queue"};
  const std::filesystem::path file = dir / "Setup" / "register-queue.json";
  FakeClock clock{kStart};
  FakeTimers timers;
  std::ostringstream errors;
  InstanceRegisterWebhook webhook("http://192.0.2.1/api/instance/register", "queue-token", {});
  RetryQueue queue(file, webhook, clock, timers, errors);
  const DateTimeOffset due{kStart, 0};
  queue.Save({PendingWebhook{Payload("aaaa"), 2, due}});

  // The refusal is no exception and no delivery; the pass ends normally with an empty result.
  EXPECT_TRUE(queue.TryOnceAsync().empty());

  const std::vector<PendingWebhook> stored = queue.Load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Attempt, 2);
  EXPECT_EQ(stored[0].NextAt, due);
  // The reason names the scheme and host without the path, and says that there is a bearer token
  // without showing it.
  EXPECT_EQ(stored[0].Reason,
            "the Store register URL http://192.0.2.1 is not HTTPS and the registration carries a "
            "credential (a bearer token), so nothing was sent");
  EXPECT_EQ(timers.Pending(), 0);
  EXPECT_NE(FileText(file).value_or(""), "");
  EXPECT_NE(FileText(file)->find("\"reason\": "), std::string::npos);
}

// The store as another host names it, answered by the peer on 127.0.0.1: the queue's
// re-sends there go anonymously or not at all, never as a time-out.
TEST(RetryQueueUnsendableTest, AnAnonymousResendTravelsAndATokenNeverDoes) {
  TempDir dir{"morvantel-queue"};
  const std::filesystem::path file = dir / "Setup" / "register-queue.json";
  FakeClock clock{kStart};
  FakeTimers timers;
  std::ostringstream errors;
  FakePeer peer;
  peer.On("POST", std::string(kRegisterPath), PeerAnswer{.status = 503});
  const std::string url = net::testing::ElsewhereUrl(peer.port(), kRegisterPath);
  // The queue is saved afresh in each round, so both start from an untried entry that is due. Only
  // the token differs.
  for (const std::string token : {"", "queue-token"}) {
    auto client = std::make_unique<net::testing::ElsewhereHostClient>();
    // The webhook takes ownership of the client on the next line, so the reference is taken first.
    // It is used only within this round, while the webhook still exists.
    const net::testing::ElsewhereHostClient& sent = *client;
    InstanceRegisterWebhook webhook(std::move(client), url, token);
    RetryQueue queue(file, webhook, clock, timers, errors);
    queue.Save({PendingWebhook{Payload("aaaa"), 0, DateTimeOffset{kStart, 0}}});

    queue.TryOnceAsync();

    const PendingWebhook stored = queue.Load().at(0);
    if (token.empty()) {
      EXPECT_EQ(sent.sent(), 1);
      EXPECT_EQ(stored.Attempt, 1);
      EXPECT_EQ(stored.Reason, std::nullopt);
    } else {
      // Zero here means that the refusal came before the client was asked to send, not that a
      // request failed on the way.
      EXPECT_EQ(sent.sent(), 0);
      EXPECT_EQ(stored.Attempt, 0);
      EXPECT_NE(stored.Reason.value_or("").find("is not HTTPS"), std::string::npos);
    }
  }
  // The peer outlives both rounds, so a single request in total is the anonymous one, and it
  // carries no Authorization header.
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_FALSE(peer.Requests().at(0).HasHeader("Authorization"));
}

// Sent again, the entry no longer says it was not sent.
TEST(RetryQueueUnsendableTest, ASentEntryDropsTheReasonItWasNotSent) {
  TempDir dir{"morvantel-queue"};
  const std::filesystem::path file = dir / "Setup" / "register-queue.json";
  FakeClock clock{kStart};
  FakeTimers timers;
  std::ostringstream errors;
  FakePeer peer;
  peer.On("POST", std::string(kRegisterPath), PeerAnswer{.status = 503});
  InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), "", {});
  RetryQueue queue(file, webhook, clock, timers, errors);
  PendingWebhook entry{Payload("aaaa"), 0, DateTimeOffset{kStart, 0}};
  // Stands for a reason left by an earlier pass. The re-send fails with 503, yet the request did
  // leave, so the attempt is counted and the reason must go.
  entry.Reason = "no Store register URL is configured";
  queue.Save({entry});

  queue.TryOnceAsync();

  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_FALSE(peer.Requests().at(0).HasHeader("Authorization"));
  const std::vector<PendingWebhook> stored = queue.Load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Attempt, 1);
  EXPECT_EQ(stored[0].Reason, std::nullopt);
}

// Only the form a pass that delivered everything leaves is a record of nothing; anything
// else a queue file holds keeps it.
TEST(EmptiedQueueTest, OnlyAnEmptyListAloneIsARecordOfNothing) {
  // The layout of the text does not matter, but everything else does: an entry of any kind, even
  // null, a second member, another letter case, a value that is not a list, or text that does not
  // parse each make the answer false.
  const struct {
    const char* text;
    bool emptied;
  } cases[] = {
      {R"({"pendingWebhooks": []})", true},
      {"{\r\n  \"pendingWebhooks\": []\r\n}", true},
      {R"({"pendingWebhooks": [{"attempt": 1}]})", false},
      {R"({"pendingWebhooks": [null]})", false},
      {R"({"pendingWebhooks": [], "AccessToken": "t"})", false},
      {R"({"note": "mine", "pendingWebhooks": []})", false},
      {R"({"PendingWebhooks": []})", false},
      {R"({"pendingWebhooks": {}})", false},
      {R"({"pendingWebhooks": null})", false},
      {R"({})", false},
      {R"([])", false},
      {R"({"pendingWebhooks": [})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmptiedQueueText(c.text), c.emptied) << c.text;
}

// The result tells whether a file was removed, so a missing file gives false just as one that is
// kept does. The kept file also has an empty list, but the member beside it is reason enough to
// leave it.
TEST(EmptiedQueueTest, RemovesAnEmptiedFileAndLeavesAnyOther) {
  TempDir dir;
  const std::filesystem::path emptied = dir / "register-queue.json";
  const std::filesystem::path kept = dir / "other" / "register-queue.json";
  WriteFile(emptied, R"({"pendingWebhooks": []})");
  WriteFile(kept, R"({"pendingWebhooks": [], "Token": "t"})");

  EXPECT_TRUE(RemoveEmptiedQueue(emptied));
  EXPECT_FALSE(RemoveEmptiedQueue(kept));
  EXPECT_FALSE(RemoveEmptiedQueue(dir / "missing.json"));

  EXPECT_FALSE(std::filesystem::exists(emptied));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace morvantel::core::registration
