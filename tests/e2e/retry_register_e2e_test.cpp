// The "retry-register" verb as a process on a fresh simulated machine, against a store on
// 127.0.0.1: where it finds the queue, one pass over it, and what it says and returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "common/trust/base64.h"
#include "platform/file_lock/exclusive_file_lock.h"
#include "platform/machine/machine_environment.h"
#include "platform/protection/machine_data_protection.h"
#include "tests/e2e/program_process.h"
#include "tests/support/fake_store.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::e2e {
namespace {

using common::fs::ReadWholeFile;

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::FakeStore;
using morvantel::testing::OutputLines;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// A due time that has passed whenever the tests run, so an entry carrying it is picked up by the
// next pass.
constexpr std::string_view kPast = "2020-01-01T00:00:00+00:00";
// Keeps an entry waiting in every run. It differs from kParked on purpose: an entry with this time
// is listed as "Waiting", not as "Parked".
constexpr std::string_view kFarAhead = "9000-01-01T00:00:00+00:00";
// The exact text the verb stores as nextAt when it gives an entry up. It is compared as a string,
// so the seven fraction digits and the offset count.
constexpr std::string_view kParked = "9999-12-31T23:59:59.9999999+00:00";

// One queued registration as the queue file holds it.
std::string Entry(std::string_view instance_id, int attempt, std::string_view next_at) {
  // The pieces are raw strings, so the doubled backslash in installPath reaches the file as two
  // characters, which JSON reads as one. The id and the time go in unescaped and must hold no
  // quote or backslash. Other tests lean on this layout: one expects tenantId right behind
  // instanceId, another inserts a member before the final brace.
  return R"({"payload":{"instanceId":")" + std::string(instance_id) +
         R"(","tenantId":"acme","runtimeVersion":".NET 10.0.12","hostname":"SRV-BERLIN",)"
         R"("installPath":"C:\\Morvantel","platform":"Win32NT","setupVersion":"0.0.0",)"
         R"("environment":"Production","edition":"","installerSignature":"",)"
         R"("createdAt":"2026-03-01T08:15:00+00:00"},"attempt":)" +
         std::to_string(attempt) + R"(,"nextAt":")" + std::string(next_at) + R"("})";
}

// Builds the whole queue document. The text in `before` is pasted in ahead of the list as it is,
// so it must be empty or a run of members ending in a comma: Queue({}, R"("note":1,)") gives
// {"note":1,"pendingWebhooks":[]}.
std::string Queue(const std::vector<std::string>& entries, std::string_view before = "") {
  std::string list;
  // The comma goes in front of every entry but the first; an empty list is what marks the first
  // one.
  for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
  return "{" + std::string(before) + R"("pendingWebhooks":[)" + list + "]}";
}

// The verb's own lines, without the setup log's.
std::vector<std::string> VerbLines(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : OutputLines(text)) {
    // Lines keep their order, so callers may check the first, the last or the full sequence. The
    // filter serves standard error as well as standard output.
    if (line.starts_with("[retry-register] ")) found.push_back(line);
  }
  return found;
}

// Each test gets its own instance, and with it a fresh machine, store and program copy. A test
// puts queue and session files on the machine, tells the store how to answer, starts the verb
// through Run(), then checks three things: the process outcome, the requests the store recorded
// and the files left behind. Several runs within one test share those files and the store's
// record, which is how retries over time are played through.
class RetryRegisterProcessTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the store's address is already known here.
  // Tests that need another address, or none, write appsettings.json again before they call Run().
  RetryRegisterProcessTest() {
    program_.WriteBeside("appsettings.json",
                         R"({"Store":{"RegisterUrl":")" + store_.RegisterUrl() + R"("}})");
  }

  // Takes the arguments by value because the verb has to go in front of them: Run({"--json"})
  // starts the program with "retry-register --json". Without arguments the verb works on the
  // default installation, the one QueueFile() points into.
  ProcessOutcome Run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "retry-register");
    // getenv gives null when the variable is not set, and a null pointer must not be turned into a
    // string, hence the fallback below.
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> variables;
    for (const auto& variable : platform::MachineEnvironmentVariables(
             machine_.machine(), path != nullptr ? path : "/usr/bin:/bin",
             platform::MachineAccount::InteractiveUser)) {
      // Collected by name, so a name that came twice would keep its last value.
      variables[variable.name] = variable.value;
    }
    return program_.Run(args, variables);
  }

  // The simulated drive C: is the folder "C" under the machine's root, so this stands for
  // C:\Morvantel\Setup. Going two parents up gives the installation folder, which several tests
  // use for the messages that name it.
  fs::path QueueFile() const {
    return machine_.root() / "C" / "Morvantel" / "Setup" / "register-queue.json";
  }
  // This file plays two parts: it holds the token that re-sends carry, and it serves as the queue
  // when the installation has none.
  fs::path SessionFile() const {
    return machine_.machine().UserProfileFolder() / ".morvantel-setup" / "session.json";
  }
  void WriteQueue(const std::string& text) const {
    platform::testing::WriteText(QueueFile(), text);
  }
  // Also used on the session file, which can hold a queue list of its own.
  json::Value ReadQueue(const fs::path& file) const { return json::Parse(ReadWholeFile(file)); }
  std::vector<json::Value> Entries(const fs::path& file) const {
    // The member is dereferenced unchecked, so the file must exist and hold "pendingWebhooks". The
    // entries are returned by value because the parsed document is a temporary that ends with this
    // statement.
    return ReadQueue(file).FindFirstExact("pendingWebhooks")->items();
  }
  // A session envelope of this machine whose protected payload carries the token.
  std::string SessionEnvelope(std::string_view token) const {
    // The token is pasted in unescaped, so it must not contain quotes or backslashes.
    const std::string payload = R"({"AccessToken":")" + std::string(token) +
                                R"(","UserName":"ops","CreatedAt":"2026-03-01T08:00:00+00:00"})";
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    // Returns a run of members with a trailing comma, not a complete object. It fits the `before`
    // argument of Queue(); used alone it needs braces and one more member after it, such as "X":0.
    // The payload is protected for the same simulated machine that Run() describes to the process,
    // so the verb can open it and read the token.
    return R"("V":1,"Payload":")" +
           common::trust::EncodeBase64(
               platform::MachineDataProtection(machine_.machine(), random_).Protect(bytes)) +
           R"(",)";
  }

  platform::testing::SimulatedMachine machine_;
  // Drawn from by the const helper that protects a session.
  mutable common::random::SeededRandomSource random_{23};
  // Its record of registrations grows over all runs of a test, so counts checked after a later run
  // include the earlier ones.
  FakeStore store_;
  ProgramCopy program_;
};

TEST_F(RetryRegisterProcessTest, NoQueueAnywhereSaysThereIsNothingToPushAndWritesNothing) {
  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // ElementsAre demands these two lines and no others, so neither an "Attempting" nor a "Done."
  // line may appear when nothing is queued.
  EXPECT_THAT(VerbLines(run.out),
              ElementsAre("[retry-register] Queue: " + QueueFile().string(),
                          "[retry-register] Nothing to push: no registration is queued in " +
                              QueueFile().string() + "."));
  EXPECT_FALSE(fs::exists(QueueFile()));
  EXPECT_THAT(store_.Registrations(), IsEmpty());
  // Two parents up from the queue file is the installation folder itself: a run with nothing to do
  // must not leave even an empty one.
  EXPECT_FALSE(fs::exists(QueueFile().parent_path().parent_path())) << "no folder is made";
}

// Two due entries and one that is not: the due ones go out in queue order whatever their attempt
// count, and only the third remains. The run ends 0, since a waiting entry is no failure.
TEST_F(RetryRegisterProcessTest, DueEntriesAreSentOnceAndDeliveredOnesLeaveTheQueue) {
  store_.AcceptRegistrations("inst.jwt");
  WriteQueue(
      Queue({Entry("aaaa", 0, kPast), Entry("bbbb", 2, kPast), Entry("cccc", 1, kFarAhead)}));

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, IsEmpty());
  // No instance of the folder carries these ids, so nothing here can keep their tokens:
  // the verb says so rather than dropping them without a word.
  const auto unbound = [this](std::string_view id) {
    return "[retry-register] The Store accepted the registration of instance " + std::string(id) +
           ", but no instance in " + QueueFile().parent_path().parent_path().string() +
           " carries that id: nothing here keeps its instance token. Register that instance "
           "from its management console (Instance -> Register).";
  };
  // The waiting entry is reported with the count it came with, 1, because the pass does not touch
  // entries that are not due.
  EXPECT_THAT(VerbLines(run.out),
              ElementsAre("[retry-register] Queue: " + QueueFile().string(),
                          "[retry-register] Attempting pending webhook registrations...",
                          unbound("aaaa"), unbound("bbbb"),
                          "[retry-register] Waiting: instance cccc, 1 failed re-send(s), next due "
                          "at 9000-01-01T00:00:00+00:00.",
                          "[retry-register] Done."));
  const auto sent = store_.Registrations();
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_THAT(sent, SizeIs(2));
  EXPECT_THAT(sent[0].body, HasSubstr(R"("instanceId":"aaaa")"));
  EXPECT_THAT(sent[1].body, HasSubstr(R"("instanceId":"bbbb")"));
  // Without a session the re-send is anonymous and carries no credential header.
  EXPECT_EQ(sent[0].Header("Authorization"), std::nullopt);

  // Acceptance alone takes an entry out of the queue, even when no instance was there to receive
  // its token.
  const auto left = Entries(QueueFile());
  ASSERT_THAT(left, SizeIs(1));
  EXPECT_EQ(left[0].FindFirstExact("payload")->FindFirstExact("instanceId")->as_string(), "cccc");
}

// The verb rewrites the file after a pass, and members it does not know must come through
// unchanged and in place. Neither the exit code nor the store's answer matters here, so neither is
// checked.
TEST_F(RetryRegisterProcessTest, UnknownMembersOfTheQueueFileSurviveItsRewrite) {
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}, R"("note":{"by":"ops","keep":[1,2.50]},)") + "\n");
  Run();
  const json::Value queue = ReadQueue(QueueFile());
  ASSERT_THAT(queue.members(), SizeIs(2));
  EXPECT_EQ(queue.members()[0].name, "note");
  // The number is the point: it must come back as 2.50 and not as 2.5, so it has to be carried as
  // text rather than through a floating-point value.
  EXPECT_EQ(json::Write(queue.members()[0].value), R"({"by":"ops","keep":[1,2.50]})");
  EXPECT_EQ(queue.members()[1].name, "pendingWebhooks");
}

// One entry is refused and one is not yet due. Only due entries count in the message, hence "1 of
// 1" although two stay in the queue.
TEST_F(RetryRegisterProcessTest, RefusedDueEntriesStayQueuedAndEndTheRunNonZero) {
  store_.RefuseRegistrations(401);
  WriteQueue(Queue({Entry("aaaa", 0, kPast), Entry("cccc", 0, kFarAhead)}));

  const ProcessOutcome run = Run({"--json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(OutputLines(::morvantel::testing::WithoutSetupLog(run.err)),
              ::testing::Contains("[retry-register] 1 of 1 due registration(s) were not accepted; "
                                  "they stay queued."));
  // Even with --json a failed run puts no JSON object on standard output; the reason goes to
  // standard error.
  EXPECT_THAT(run.out, Not(HasSubstr("{\"")));
  const auto left = Entries(QueueFile());
  ASSERT_THAT(left, SizeIs(2));
  // The refusal costs one attempt, 0 to 1, and the next line checks that the due time moved, so an
  // immediate second run would not send the entry again.
  EXPECT_EQ(left[0].FindFirstExact("attempt")->number_text(), "1");
  EXPECT_NE(left[0].FindFirstExact("nextAt")->as_string(), kPast);
}

// Plays the whole life of an entry the store keeps refusing: five runs with one send each, then a
// sixth that sends nothing.
TEST_F(RetryRegisterProcessTest, FiveFailedResendsParkTheEntryAndParkedEntriesAreListed) {
  store_.RefuseRegistrations(503);
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}));
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const ProcessOutcome run = Run();
    EXPECT_EQ(run.exit_code, 1) << "re-send " << attempt;
    const json::Value entry = Entries(QueueFile()).at(0);
    EXPECT_EQ(entry.FindFirstExact("attempt")->number_text(), std::to_string(attempt));
    // Only nextAt is reset; the count is carried on. After the first run the file says attempt 1,
    // the rewrite keeps that 1 but makes the entry due, and the second run raises it to 2. Without
    // this the next run would find nothing due and end 0.
    if (attempt < 5) {
      // The back-off is waited out by making the entry due again.
      WriteQueue(Queue({Entry("aaaa", attempt, kPast)}));
    } else {
      // The fifth failure parks the entry in the same run, so that run both ends 1 and already
      // lists it as parked.
      EXPECT_EQ(entry.FindFirstExact("nextAt")->as_string(), kParked);
      EXPECT_THAT(VerbLines(run.out),
                  ::testing::Contains("[retry-register] Parked: instance aaaa after 5 failed "
                                      "re-sends; it is not re-sent any more. Register it from "
                                      "the management console (Instance -> Register)."));
    }
  }
  EXPECT_THAT(store_.Registrations(), SizeIs(5));

  // A parked entry is not due, so it no longer makes the run fail: the exit code is 0 and the
  // store still counts five requests. It stays in the queue and is listed again, so it is not
  // forgotten.
  const ProcessOutcome after = Run();
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_THAT(store_.Registrations(), SizeIs(5));
  EXPECT_THAT(after.out, HasSubstr("[retry-register] Parked: instance aaaa after 5 failed"));
}

// Ids are compared without regard to case, and the place in the list decides which entry is older:
// AAAA-1 comes first and is dropped, although it has more attempts behind it. The entry between
// the two shows that duplicates need not be neighbours.
TEST_F(RetryRegisterProcessTest, OlderEntryOfTheSameInstanceIsDroppedBeforeThePass) {
  store_.AcceptRegistrations("inst.jwt");
  std::string older = Entry("AAAA-1", 3, kPast);
  // A different tenant in the dropped entry makes the request body show which of the two was sent.
  older.replace(older.find("acme"), 4, "old-tenant");
  WriteQueue(Queue({older, Entry("bbbb", 0, kFarAhead), Entry("aaaa-1", 0, kPast)}));

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(VerbLines(run.out),
              ::testing::Contains("[retry-register] Dropped an older entry of instance AAAA-1; "
                                  "the later one is kept."));
  const auto sent = store_.Registrations();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_THAT(sent[0].body, HasSubstr(R"("instanceId":"aaaa-1","tenantId":"acme")"));
  // What is left is bbbb, which is not due: one duplicate was dropped and the other delivered.
  EXPECT_THAT(Entries(QueueFile()), SizeIs(1));
}

// The session file here carries both the token and a queue list. With no queue file in the
// installation the verb works on that list, says where it found it, and writes the result back to
// the same place.
TEST_F(RetryRegisterProcessTest, SavedSessionIsTheQueueWhenTheInstallationHasNone) {
  store_.AcceptRegistrations("inst.jwt");
  platform::testing::WriteText(SessionFile(),
                               Queue({Entry("aaaa", 0, kPast)}, SessionEnvelope("session.token")));

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(VerbLines(run.out).front(), "[retry-register] No queue at " + QueueFile().string() +
                                              "; falling back to the pre-2026-08-21 location " +
                                              SessionFile().string() + ".");
  const auto sent = store_.Registrations();
  ASSERT_THAT(sent, SizeIs(1));
  // The token comes out of the protected payload, so this also shows that the envelope was opened.
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer session.token");

  // The session must outlive its queue: its envelope members stay and the list becomes empty. An
  // installation's own queue file, by contrast, is removed once a pass empties it.
  const json::Value session = ReadQueue(SessionFile());
  EXPECT_EQ(session.FindFirstExact("V")->number_text(), "1");
  EXPECT_NE(session.FindFirstExact("Payload"), nullptr);
  EXPECT_THAT(Entries(SessionFile()), IsEmpty());
  // Falling back does not move the queue into the installation.
  EXPECT_FALSE(fs::exists(QueueFile()));
}

TEST_F(RetryRegisterProcessTest, SessionWithoutAQueueIsAnEmptyQueueLeftAsItIs) {
  // The envelope ends in a comma, so the "Nonce" member completes the object. There is no
  // "pendingWebhooks" member at all, which must read as an empty queue and not as an error.
  const std::string session = "{" + SessionEnvelope("session.token") + R"("Nonce":null})";
  platform::testing::WriteText(SessionFile(), session);
  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Compared as text, so even adding an empty list would fail the test.
  EXPECT_EQ(ReadWholeFile(SessionFile()), session);
  EXPECT_THAT(store_.Registrations(), IsEmpty());
}

// Both places hold a due entry, with different ids to tell them apart. Only the installation's
// entry is sent, yet the token still comes from the session: the choice of queue and the choice of
// credential are separate.
TEST_F(RetryRegisterProcessTest, QueueOfTheInstallationWinsOverTheSavedSession) {
  store_.AcceptRegistrations("inst.jwt");
  const std::string session = Queue({Entry("ssss", 0, kPast)}, SessionEnvelope("session.token"));
  platform::testing::WriteText(SessionFile(), session);
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}));

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(VerbLines(run.out).front(), "[retry-register] Queue: " + QueueFile().string());
  ASSERT_THAT(store_.Registrations(), SizeIs(1));
  EXPECT_THAT(store_.Registrations()[0].body, HasSubstr(R"("instanceId":"aaaa")"));
  EXPECT_EQ(store_.Registrations()[0].Header("Authorization"), "Bearer session.token");
  // The entry ssss stays where it was, unsent, because the two lists are not merged.
  EXPECT_EQ(ReadWholeFile(SessionFile()), session);
}

// A session that is there but cannot be opened is not treated like a missing one. With no session
// the re-send goes out anonymously; here nothing is sent, the run ends 1, and the entry keeps its
// count of 2.
TEST_F(RetryRegisterProcessTest, UnreadableSessionSendsNothingAndSpendsNoAttempt) {
  platform::testing::WriteText(SessionFile(), R"({"V":1,"Payload":"bm90IHByb3RlY3RlZA=="})");
  const std::string queue = Queue({Entry("aaaa", 2, kPast)});
  WriteQueue(queue);

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("[retry-register] WARN: session corrupt (SETUP-E008: session.json "
                                 "could not be decrypted or parsed. Re-run the installer.); "
                                 "nothing is re-sent without its token, so no attempt is spent."));
  EXPECT_THAT(VerbLines(run.out),
              ::testing::Contains(HasSubstr("[retry-register] Waiting: instance aaaa, 2 failed")));
  EXPECT_THAT(store_.Registrations(), IsEmpty());
  // The same text as before the run, so neither the attempt nor the due time changed.
  EXPECT_EQ(ReadWholeFile(QueueFile()), queue);
}

// The empty settings replace those the fixture wrote. Since an entry is queued, the missing
// address matters and the run ends 1.
TEST_F(RetryRegisterProcessTest, NoRegisterAddressEndsBeforeThePass) {
  program_.WriteBeside("appsettings.json", "{}");
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}));
  const ProcessOutcome run = Run({"--json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(OutputLines(::morvantel::testing::WithoutSetupLog(run.err)).front(),
            "[retry-register] Store register URL is not configured. Set 'Store:RegisterUrl' (or "
            "'Framework:StoreBaseUrl') in appsettings.json — no domain default is baked into the "
            "installer.");
  // The queue's location is the only line on standard output: the run stops before it announces a
  // pass or lists the entries.
  EXPECT_THAT(VerbLines(run.out), ElementsAre("[retry-register] Queue: " + QueueFile().string()));
}

// With nothing queued there is nothing to send, so no store address is needed: the verb
// says so before it reads the settings, and ends 0, making nothing.
TEST_F(RetryRegisterProcessTest, NoQueueWithoutAStoreAddressSaysThereIsNothingToPush) {
  program_.WriteBeside("appsettings.json", "{}");
  // This installation folder does not exist on the machine, so any folder found here after the run
  // was made by the verb.
  const fs::path nothing = machine_.root() / "C" / "Nothing";
  const fs::path queue = nothing / "Setup" / "register-queue.json";

  const ProcessOutcome run = Run({"--install-dir", "C:\\Nothing"});

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(VerbLines(run.out),
              ElementsAre("[retry-register] Queue: " + queue.string(),
                          "[retry-register] Nothing to push: no registration is queued in " +
                              queue.string() + "."));
  EXPECT_THAT(run.err, Not(HasSubstr("not configured")));
  EXPECT_FALSE(fs::exists(nothing));

  // A queue whose list is empty holds no registration either.
  WriteQueue(Queue({}, R"("note":1,)"));
  // The settings still hold no address, so ending 0 here shows that an empty list, like a missing
  // file, is noticed before the address is asked for.
  const ProcessOutcome empty = Run();
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(VerbLines(empty.out).back(),
            "[retry-register] Nothing to push: no registration is queued in " +
                QueueFile().string() + ".");
}

// The last line tells what the exit code tells: "Done." only for a pass that had every due
// registration accepted; a failing pass ends on what was not.
TEST_F(RetryRegisterProcessTest, TheClosingLineTellsTheOutcomeTheExitCodeTells) {
  // Three runs on one machine: a refused pass, an accepted one, and one that may not send at all.
  // Each is set up by overwriting the files of the run before.
  store_.RefuseRegistrations(503);
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}));
  const ProcessOutcome failed = Run();
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_THAT(VerbLines(failed.out), Not(Contains("[retry-register] Done.")));
  EXPECT_EQ(OutputLines(::morvantel::testing::WithoutSetupLog(failed.err)).back(),
            "[retry-register] 1 of 1 due registration(s) were not accepted; they stay queued.");

  store_.AcceptRegistrations("inst.jwt");
  // Attempt 1 is what the refused run left behind; only the due time is set back.
  WriteQueue(Queue({Entry("aaaa", 1, kPast)}));
  const ProcessOutcome done = Run();
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(VerbLines(done.out).back(), "[retry-register] Done.");

  // A run that can send nothing lists what waits, then ends on why.
  program_.WriteBeside("appsettings.json",
                       R"({"Store":{"RegisterUrl":"http://192.0.2.1/api/instance/register"}})");
  // The session matters here: the plain HTTP address is turned down because a token would travel
  // with the request.
  platform::testing::WriteText(SessionFile(), "{" + SessionEnvelope("session.token") + R"("X":0})");
  WriteQueue(Queue({Entry("aaaa", 0, kPast)}));
  const ProcessOutcome unsent = Run();
  EXPECT_EQ(unsent.exit_code, 1);
  EXPECT_THAT(VerbLines(unsent.out), Not(Contains("[retry-register] Done.")));
  EXPECT_THAT(OutputLines(::morvantel::testing::WithoutSetupLog(unsent.err)).back(),
              ::testing::StartsWith("[retry-register] The register URL http://192.0.2.1/"));
}

// 192.0.2.1 is reserved for documentation: plain HTTP to it is plain HTTP to another host.
TEST_F(RetryRegisterProcessTest, SessionTokenIsNotSentOverPlainHttpToAnotherHost) {
  program_.WriteBeside("appsettings.json",
                       R"({"Store":{"RegisterUrl":"http://192.0.2.1/api/instance/register"}})");
  platform::testing::WriteText(SessionFile(), "{" + SessionEnvelope("session.token") + R"("X":0})");
  // Kept in a variable so that the file can be compared with it after the run.
  const std::string queue = Queue({Entry("aaaa", 0, kPast)});
  WriteQueue(queue);

  const ProcessOutcome run = Run();
  EXPECT_EQ(run.exit_code, 1);
  // Standard error names the full address, while the listing on standard output below names only
  // its scheme and host. The tests against the local store do send the token, which is the
  // exception for this machine.
  EXPECT_THAT(run.err, HasSubstr("[retry-register] The register URL "
                                 "http://192.0.2.1/api/instance/register is plain HTTP to another "
                                 "host; the session token is only sent over HTTPS or to this "
                                 "machine."));
  // The entry is listed with the reason it cannot be sent, and keeps its attempts.
  EXPECT_THAT(VerbLines(run.out),
              ElementsAre("[retry-register] Queue: " + QueueFile().string(),
                          "[retry-register] Waiting: instance aaaa, 0 failed re-send(s), next due "
                          "at 2020-01-01T00:00:00+00:00; not sent: the Store register URL "
                          "http://192.0.2.1 is not HTTPS and the registration carries a "
                          "credential (a bearer token), so nothing was sent."));
  // Being kept from sending is not a failed attempt: no count, due time or reason is written to
  // the file.
  EXPECT_EQ(ReadWholeFile(QueueFile()), queue);
}

// An entry the install could not send says why, and the verb lists it so.
TEST_F(RetryRegisterProcessTest, AnEntryThatWasNeverSentIsListedWithItsReason) {
  std::string entry = Entry("aaaa", 0, kFarAhead);
  // Inserting one character before the end puts the member in front of the entry's closing brace,
  // so "reason" stands beside "attempt" and "nextAt" and not inside the payload.
  entry.insert(entry.size() - 1, R"(,"reason":"no Store register URL is configured")");
  WriteQueue(Queue({entry}));

  const ProcessOutcome run = Run();
  // The entry is not due, so its stored reason is only reported; it does not make the run fail.
  // The verb adds the full stop behind the reason itself.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(VerbLines(run.out),
              Contains("[retry-register] Waiting: instance aaaa, 0 failed re-send(s), next due at "
                       "9000-01-01T00:00:00+00:00; not sent: no Store register URL is "
                       "configured."));
  EXPECT_THAT(store_.Registrations(), IsEmpty());
}

// The option moves the whole run to another installation. The spaces around the folder are
// deliberate: they must be trimmed before the path is used.
TEST_F(RetryRegisterProcessTest, InstallDirOptionNamesTheInstallation) {
  store_.AcceptRegistrations("inst.jwt");
  const fs::path other = machine_.root() / "C" / "Other" / "Setup" / "register-queue.json";
  platform::testing::WriteText(other, Queue({Entry("aaaa", 0, kPast)}));
  const ProcessOutcome run = Run({"--install-dir", " C:\\Other "});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(VerbLines(run.out).front(), "[retry-register] Queue: " + other.string());
  // Emptied by the pass, the queue is no record of anything and goes.
  EXPECT_FALSE(fs::exists(other));
}

// Windows takes "c:\a" for the folder C:\A: the pass pushes that folder's queue, under that
// folder's lock, and makes no second folder.
TEST_F(RetryRegisterProcessTest, AFolderGivenInAnotherLetterCaseIsTheInstallationThatExists) {
  store_.AcceptRegistrations("inst.jwt");
  const fs::path queue = machine_.root() / "C" / "A" / "Setup" / "register-queue.json";
  platform::testing::WriteText(queue, Queue({Entry("aaaa", 0, kPast)}));
  {
    // The lock is held only within this block, so the run after it finds the folder free.
    common::time::SystemClock clock;
    std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
        queue.parent_path() / "setup-run.lock", clock, std::chrono::milliseconds(0),
        std::chrono::milliseconds(1));
    ASSERT_TRUE(held);
    // The verb reads this text to name the holder: pid=4242 turns up in its message as "process
    // 4242".
    held->WriteHolder("pid=4242\r\nverb=install\r\n");
    // A small drive letter and a trailing backslash still lead to the held lock, and the message
    // spells the folder as it is on disk.
    const ProcessOutcome busy = Run({"--install-dir", "c:\\A\\"});
    EXPECT_EQ(busy.exit_code, 1) << busy.err;
    EXPECT_THAT(VerbLines(busy.err),
                ElementsAre(::testing::StartsWith(
                    "[retry-register] Another setup run is working in '" +
                    queue.parent_path().parent_path().string() + "': process 4242")));
    EXPECT_THAT(store_.Registrations(), IsEmpty());
  }

  // Now the folder's own name differs in case as well. On a file system that tells "a" from "A" a
  // literal lookup would miss the queue, so the existing folder has to be found by a comparison
  // that ignores case.
  const ProcessOutcome run = Run({"--install-dir", "c:\\a"});

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(VerbLines(run.out).front(), "[retry-register] Queue: " + queue.string());
  EXPECT_THAT(store_.Registrations(), SizeIs(1));
  EXPECT_FALSE(fs::exists(queue)) << "emptied, so removed";
  EXPECT_FALSE(fs::exists(machine_.root() / "C" / "a")) << "no second folder is made";
}

// The pass rewrites the queue an install of the same folder writes too: it is refused while
// another run holds the folder, and when the folder's lock cannot be made at all, with the
// queue left as it was and one line that says why.
TEST_F(RetryRegisterProcessTest, AQueueIsNotRewrittenWithoutTheFoldersLock) {
  // The store would accept, so an entry sent by mistake would show up both as a recorded request
  // and as a changed queue.
  store_.AcceptRegistrations("inst.jwt");
  const std::string queue = Queue({Entry("aaaa", 0, kPast)});
  WriteQueue(queue);
  const fs::path lock_file = QueueFile().parent_path() / "setup-run.lock";
  {
    common::time::SystemClock clock;
    std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
        lock_file, clock, std::chrono::milliseconds(0), std::chrono::milliseconds(1));
    ASSERT_TRUE(held);
    held->WriteHolder("pid=4242\r\nverb=install\r\n");
    const ProcessOutcome busy = Run();
    EXPECT_EQ(busy.exit_code, 1) << busy.err;
    EXPECT_THAT(VerbLines(busy.err),
                ElementsAre(::testing::StartsWith(
                    "[retry-register] Another setup run is working in '" +
                    QueueFile().parent_path().parent_path().string() + "': process 4242")));
  }
  // A directory at the lock's path keeps the lock file from being made, which brings about the
  // second kind of refusal with no other run involved. It comes after the block above because the
  // held lock uses the same path.
  fs::create_directories(lock_file);
  const ProcessOutcome unmade = Run();
  EXPECT_EQ(unmade.exit_code, 1) << unmade.err;
  EXPECT_THAT(VerbLines(unmade.err),
              ElementsAre(::testing::AllOf(
                  ::testing::StartsWith("[retry-register] The run lock " + lock_file.string() +
                                        " could not be taken: "),
                  ::testing::EndsWith(". The retry-register changed nothing; run it again "
                                      "once the lock file can be made."))));
  // Checked once after both refused runs, so it covers the busy folder and the lock that could not
  // be made.
  EXPECT_EQ(ReadWholeFile(QueueFile()), queue);
  EXPECT_THAT(store_.Registrations(), IsEmpty());
}

}  // namespace
}  // namespace morvantel::e2e
