// The saved sign-in session in the user profile of a simulated machine, written here
// through the machine's own data protection and read back.

#include "core/orchestration/simple_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/fake_clock.h"
#include "common/trust/base64.h"
#include "core/errors/setup_exceptions.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/protection/machine_data_protection.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using common::time::DateTimeOffset;
using errors::SessionCorruptException;
using ::morvantel::testing::TempDir;
using platform::EnvironmentLookup;
using platform::EnvironmentVariable;
using platform::Machine;
using platform::MachineDataProtection;
using platform::testing::WriteText;
using SessionData = SimpleSession::SessionData;

// The whole message of a load that fails with a cause, error code included. The table of refused
// files uses kUnusableText instead, because its test puts the code in front itself.
constexpr std::string_view kUnusable =
    "SETUP-E008: session.json could not be decrypted or parsed. Re-run the installer.";
// Long and distinctive, so that finding it in a failure's text can only mean that the token
// leaked. It is spliced into JSON as it stands and so must hold no quote or backslash.
constexpr std::string_view kSessionToken = "eyJhbGciOiJFUzI1NiJ9.c2Vzc2lvbg.c2lnbmF0dXJl";

using ::morvantel::testing::Ticks;
// The time the fake clock shows, which a session without CreatedAt is expected to take.
const std::int64_t kSessionReadAt = Ticks(2026, 3, 1, 8, 0, 0);

// The description file must exist before Open reads the folder. Each name gives a root of its own
// under the same scratch folder, which is how one test gets two separate machines.
Machine MakeMachine(const TempDir& scratch, const std::string& name) {
  WriteText(scratch / name / "machine.json", "{}");
  return Machine::Open(scratch / name);
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// What a failed load threw, with the message of its cause when it has one.
struct LoadFailure {
  std::string message;
  std::string inner;  // empty: no cause
};

// The helpers are public because the table of refused files calls Envelope, Protected and
// EnvelopeFromAnotherMachine from lambdas outside the class. They are const because those lambdas
// receive the fixture as a const reference.
class SimpleSessionTest : public ::testing::Test {
 public:
  // The interactive user's view of the machine, and nothing of this process's.
  EnvironmentLookup Environment() const {
    return platform::OverlayEnvironmentLookup(platform::MachineEnvironmentVariables(
        machine_, "", platform::MachineAccount::InteractiveUser));
  }
  // Each call builds a new session, so a second load in the same test sees only what is on disk.
  SimpleSession Session() const { return SimpleSession(Environment(), clock_, random_); }
  // Worked out from the machine and not asked of the session, so that it can serve as the expected
  // value for GetDir.
  fs::path SessionFolder() const { return machine_.UserProfileFolder() / ".morvantel-setup"; }
  fs::path SessionFile() const { return SessionFolder() / "session.json"; }

  // The Base64 text of the payload as this machine (or another) protects it.
  std::string Protected(std::string_view payload, const Machine& machine) const {
    // Protecting draws from random_, so the same payload gives a different text on each call. The
    // test of escaped plus signs relies on that.
    return common::trust::EncodeBase64(
        MachineDataProtection(machine, random_).Protect(Bytes(payload)));
  }
  std::string Protected(std::string_view payload) const { return Protected(payload, machine_); }
  // Base64 text holds no character that JSON must escape, so it can be put between the quotes
  // directly.
  std::string Envelope(std::string_view payload) const {
    return R"({"V":1,"Payload":")" + Protected(payload) + R"("})";
  }
  std::string EnvelopeFromAnotherMachine(std::string_view payload) const {
    return R"({"V":1,"Payload":")" + Protected(payload, MakeMachine(scratch_, "other")) + R"("})";
  }
  void WriteSession(const std::string& text) const { WriteText(SessionFile(), text); }

  // Gives back the failure as text, so that a test can compare message and cause separately. Only
  // the session error is caught: an exception of another type leaves this helper and fails the
  // test.
  LoadFailure FailedLoad() const {
    try {
      Session().Load();
    } catch (const SessionCorruptException& error) {
      LoadFailure failure{error.what(), ""};
      // The cause is held as an exception pointer, which can be read only by throwing it again and
      // catching it.
      if (error.InnerException()) {
        try {
          std::rethrow_exception(error.InnerException());
        } catch (const std::exception& inner) {
          failure.inner = inner.what();
          // An empty inner text stands for "no cause", so a cause whose own message is empty gets
          // a placeholder to stay distinguishable.
          if (failure.inner.empty()) failure.inner = "(a cause without message)";
        }
      }
      return failure;
    }
    // A load that succeeds yields a message no test expects, so the caller's comparison fails and
    // shows why.
    return {"(loaded)", ""};
  }

  // Members are initialised in the order of declaration: machine_ is made inside scratch_, which
  // must therefore stay above it.
  TempDir scratch_;
  Machine machine_ = MakeMachine(scratch_, "machine");
  // The clock has an offset of 60, yet the default CreatedAt is expected with offset 0, so the
  // tests would notice a default taken in the clock's local offset.
  common::time::FakeClock clock_{kSessionReadAt, 60};
  // Drawn from by the const helpers that protect a payload.
  mutable common::random::SeededRandomSource random_{11};
};

TEST_F(SimpleSessionTest, ASessionWrittenThroughTheMachinesProtectionReadsBack) {
  const std::string payload =
      R"({"AccessToken":")" + std::string(kSessionToken) +
      R"(","UserName":"ops@acme","CreatedAt":"2026-02-27T17:30:00.125+02:00"})";
  WriteSession(Envelope(payload));

  const std::optional<SessionData> session = Session().Load();
  ASSERT_TRUE(session);
  // The time keeps its written wall clock and offset and is not converted to UTC:
  // 17:30:00.125+02:00 becomes the ticks of 17:30:00 plus 1,250,000 (0.125 s at 10,000,000 ticks a
  // second) with an offset of 120 minutes.
  EXPECT_EQ(*session, (SessionData{std::string(kSessionToken), "ops@acme",
                                   DateTimeOffset{Ticks(2026, 2, 27, 17, 30, 0, 1'250'000), 120}}));
  // Unprotecting the envelope alone gives the payload's bytes exactly.
  EXPECT_EQ(Session().Unprotect(Envelope(payload)), Bytes(payload));
}

TEST_F(SimpleSessionTest, MissingMembersTakeTheirDefaultsAndExtraOnesAreSkipped) {
  // A byte-order mark, unused nonce and tag, and the retry queue's legacy list beside them.
  WriteSession(
      "\xEF\xBB\xBF"
      R"({"V":1,"Payload":")" +
      Protected(R"({"UserName":"ops"})") +
      R"(","Nonce":null,"Tag":"t","pendingWebhooks":[{"payload":{}}]})");
  // AccessToken is absent here and becomes an empty string; CreatedAt is absent and becomes the
  // time of reading.
  EXPECT_EQ(Session().Load(), (SessionData{"", "ops", DateTimeOffset{kSessionReadAt, 0}}));

  // An explicit null differs from an absent member: the token is then no value at all, while the
  // absent UserName is still an empty string.
  WriteSession(Envelope(R"({"AccessToken":null})"));
  EXPECT_EQ(Session().Load(), (SessionData{std::nullopt, "", DateTimeOffset{kSessionReadAt, 0}}));
}

TEST_F(SimpleSessionTest, TheFileAsTheRetryQueueRewritesItStillReads) {
  // The queue writes the file back indented, with every "+" of the Base64 escaped.
  std::string payload;
  // Whether the Base64 holds a "+" is chance, so the payload is protected again until one turns
  // up. The random source has a fixed seed, which makes the number of attempts repeatable.
  for (int attempt = 0; attempt < 200 && payload.find('+') == std::string::npos; ++attempt) {
    payload = Protected(R"({"AccessToken":"tok","UserName":"ops"})");
  }
  // Without a "+" nothing would be escaped below and the test would pass without proving anything.
  ASSERT_NE(payload.find('+'), std::string::npos);
  std::string escaped;
  for (const char c : payload) escaped += c == '+' ? std::string("\\u002B") : std::string(1, c);
  WriteSession("{\r\n  \"V\": 1,\r\n  \"Payload\": \"" + escaped +
               "\",\r\n  \"Nonce\": null,\r\n  \"Tag\": null,\r\n  \"pendingWebhooks\": []\r\n}");
  EXPECT_EQ(Session().Load(), (SessionData{"tok", "ops", DateTimeOffset{kSessionReadAt, 0}}));
}

TEST_F(SimpleSessionTest, WithoutAFileThereIsNoSessionButTheFolderIsMade) {
  EXPECT_FALSE(fs::exists(SessionFolder()));
  // The load makes the folder as a side effect but writes no file into it.
  EXPECT_EQ(Session().Load(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(SessionFolder()));
  EXPECT_TRUE(fs::is_empty(SessionFolder()));

  // A folder of that name is no session file either.
  fs::create_directories(SessionFile());
  // A directory at the file's path counts as a missing file, so the result is no session and not
  // the session error.
  EXPECT_EQ(Session().Load(), std::nullopt);
}

// The text is a function and not a string because the table is built before any fixture exists,
// while a protected payload needs the fixture's machine.
struct RefusedFile {
  // Also becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<std::string(const SimpleSessionTest&)> text;
  std::string message;  // after "SETUP-E008: "
  bool has_cause;

  // Found by GoogleTest through argument-dependent lookup, so that a failure prints the case's
  // name and not the raw bytes of the struct.
  friend void PrintTo(const RefusedFile& c, std::ostream* out) { *out << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, beside the one SimpleSessionTest already derives from.
class RefusedFileTest : public SimpleSessionTest,
                        public ::testing::WithParamInterface<RefusedFile> {};

// Each case makes the file's text from the fixture, so that payloads are protected on
// the test's own machine.
using SessionText = std::function<std::string(const SimpleSessionTest&)>;
// The text is captured by value because the returned function runs long after this call has ended.
SessionText Literal(std::string text) {
  return [text](const SimpleSessionTest&) { return text; };
}
SessionText WithPayload(std::string payload) {
  return [payload](const SimpleSessionTest& t) { return t.Envelope(payload); };
}
// For envelopes that are odd around a sound payload: the protected text goes between the two
// pieces when the test runs.
SessionText AroundProtected(std::string before, std::string payload, std::string after) {
  return [=](const SimpleSessionTest& t) { return before + t.Protected(payload) + after; };
}

// A payload that would load, so that a case using it is refused for its envelope or its protection
// and not for its content.
constexpr const char* kGoodPayload = R"({"AccessToken":"tok"})";
constexpr std::string_view kUnusableText =
    "session.json could not be decrypted or parsed. Re-run the installer.";

TEST_P(RefusedFileTest, EndsInTheSessionError) {
  WriteSession(GetParam().text(*this));
  const LoadFailure failure = FailedLoad();
  EXPECT_EQ(failure.message, "SETUP-E008: " + GetParam().message);
  // The cause is streamed out, so that an unexpected one can be read in the failure.
  EXPECT_EQ(!failure.inner.empty(), GetParam().has_cause) << failure.inner;
}

// The version is judged before the payload is opened: "AAAA" without V is reported as version 0,
// not as bad data. Member names match by exact case, so "v":1 also counts as version 0. Cases from
// "Empty" on share one message and must carry a cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFileTest,
    ::testing::Values(
        // The three failures with messages of their own.
        RefusedFile{"OnlyNull", Literal("null"), "session.json envelope is null.", false},
        RefusedFile{"NoVersion", Literal(R"({"Payload":"AAAA"})"),
                    "Unknown session envelope version 0.", false},
        RefusedFile{"VersionTwo", AroundProtected(R"({"V":2,"Payload":")", kGoodPayload, R"("})"),
                    "Unknown session envelope version 2.", false},
        RefusedFile{"NegativeVersion", Literal(R"({"V":-7,"Payload":""})"),
                    "Unknown session envelope version -7.", false},
        RefusedFile{"NamesInOtherCase",
                    AroundProtected(R"({"v":1,"payload":")", kGoodPayload, R"("})"),
                    "Unknown session envelope version 0.", false},
        RefusedFile{"PayloadOfNull", WithPayload("null"), "session.json deserialized to null.",
                    false},
        // Everything else, with its cause.
        RefusedFile{"Empty", Literal(""), std::string(kUnusableText), true},
        RefusedFile{"Blank", Literal(" \r\n\t"), std::string(kUnusableText), true},
        RefusedFile{"NotJson", Literal("V=1;Payload=AAAA"), std::string(kUnusableText), true},
        RefusedFile{"Truncated", Literal(R"({"V":1,"Payload":"AA)"), std::string(kUnusableText),
                    true},
        RefusedFile{"TrailingComma",
                    AroundProtected(R"({"V":1,"Payload":")", kGoodPayload, R"(",})"),
                    std::string(kUnusableText), true},
        RefusedFile{"Comment",
                    AroundProtected(R"({"V":1,/* v1 */"Payload":")", kGoodPayload, R"("})"),
                    std::string(kUnusableText), true},
        RefusedFile{"VersionAsText", Literal(R"({"V":"1","Payload":""})"),
                    std::string(kUnusableText), true},
        RefusedFile{"VersionNull", Literal(R"({"V":null})"), std::string(kUnusableText), true},
        RefusedFile{"EnvelopeArray", Literal("[1]"), std::string(kUnusableText), true},
        RefusedFile{"PayloadMissing", Literal(R"({"V":1})"), std::string(kUnusableText), true},
        RefusedFile{"PayloadNull", Literal(R"({"V":1,"Payload":null})"), std::string(kUnusableText),
                    true},
        RefusedFile{"PayloadNotBase64", Literal(R"({"V":1,"Payload":"not base64!"})"),
                    std::string(kUnusableText), true},
        RefusedFile{"PayloadNotProtected",
                    Literal(R"({"V":1,"Payload":")" +
                            common::trust::EncodeBase64(Bytes(kGoodPayload)) + R"("})"),
                    std::string(kUnusableText), true},
        RefusedFile{
            "ProtectedOnAnotherMachine",
            [](const SimpleSessionTest& t) { return t.EnvelopeFromAnotherMachine(kGoodPayload); },
            std::string(kUnusableText), true},
        RefusedFile{"PayloadNotJson", WithPayload("AccessToken=tok"), std::string(kUnusableText),
                    true},
        RefusedFile{"PayloadArray", WithPayload("[]"), std::string(kUnusableText), true},
        RefusedFile{"PayloadTrailingComma", WithPayload(R"({"AccessToken":"t",})"),
                    std::string(kUnusableText), true},
        RefusedFile{"CreatedAtNull", WithPayload(R"({"CreatedAt":null})"),
                    std::string(kUnusableText), true},
        RefusedFile{"CreatedAtNotADate", WithPayload(R"({"CreatedAt":"yesterday"})"),
                    std::string(kUnusableText), true}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

TEST_F(SimpleSessionTest, ATamperedPayloadIsRefused) {
  std::vector<std::uint8_t> sealed =
      MachineDataProtection(machine_, random_).Protect(Bytes(kGoodPayload));
  // Flipping one bit always changes the byte. The altered bytes are encoded again afterwards, so
  // the Base64 stays valid and the refusal has to come from the unprotecting.
  sealed[sealed.size() / 2] ^= 0x01;
  WriteSession(R"({"V":1,"Payload":")" + common::trust::EncodeBase64(sealed) + R"("})");
  const LoadFailure failure = FailedLoad();
  EXPECT_EQ(failure.message, kUnusable);
  EXPECT_EQ(failure.inner,
            "The data cannot be unprotected on this machine: it is damaged or was protected on "
            "another machine.");
}

TEST_F(SimpleSessionTest, TheAccessTokenAppearsInNoFailure) {
  // The payload unprotects and holds the token, and then fails on its date, so the error arises
  // while the token is in the text being parsed.
  WriteSession(Envelope(R"({"AccessToken":")" + std::string(kSessionToken) +
                        R"(","CreatedAt":"not a date"})"));
  const LoadFailure failure = FailedLoad();
  EXPECT_EQ(failure.message, kUnusable);
  // Searching an empty cause would find no token either, so the cause must be there before its
  // text is searched.
  ASSERT_FALSE(failure.inner.empty());
  EXPECT_EQ(failure.message.find(kSessionToken), std::string::npos);
  EXPECT_EQ(failure.inner.find(kSessionToken), std::string::npos);
}

TEST_F(SimpleSessionTest, WithoutAMachineNothingCanBeUnprotected) {
  WriteSession(Envelope(kGoodPayload));
  // This environment names the profile but no machine. The file is therefore found, and the
  // failure comes only when its payload has to be unprotected.
  const SimpleSession session(platform::OverlayEnvironmentLookup({EnvironmentVariable{
                                  "USERPROFILE", machine_.UserProfileFolder().string()}}),
                              clock_, random_);
  try {
    session.Load();
    FAIL() << "loaded without a machine";
  } catch (const SessionCorruptException& error) {
    EXPECT_EQ(error.what(), kUnusable);
    EXPECT_TRUE(error.InnerException());
  }
}

// USERPROFILE goes before HOME, and a blank USERPROFILE counts as not set. A drive-letter path is
// mapped below the machine's root: C:\Users\Admin becomes C/Users/Admin under it.
TEST_F(SimpleSessionTest, TheFolderIsInTheProfileTheEnvironmentNames) {
  const fs::path root = machine_.root();
  const std::string machine_root = root.string();
  struct Case {
    const char* name;
    std::vector<EnvironmentVariable> variables;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"UserProfile",
       {{"USERPROFILE", (root / "C/Users/Ops").string()}, {"HOME", (root / "home").string()}},
       root / "C/Users/Ops/.morvantel-setup"},
      {"HomeWhenNoProfile",
       {{"HOME", (root / "home/ops").string()}},
       root / "home/ops/.morvantel-setup"},
      {"HomeWhenProfileBlank",
       {{"USERPROFILE", "  "}, {"HOME", (root / "home/blank").string()}},
       root / "home/blank/.morvantel-setup"},
      {"DriveLetterForm",
       {{"USERPROFILE", "C:\\Users\\Admin"}, {"MORVANTEL_MACHINE_ROOT", machine_root}},
       root / "C/Users/Admin/.morvantel-setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimpleSession session(platform::OverlayEnvironmentLookup(c.variables), clock_, random_);
    // GetDir also makes the folder, so it has to run before the check that the folder exists.
    EXPECT_EQ(session.GetDir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  // The machine's own environment names its interactive user's profile.
  EXPECT_EQ(Session().GetDir(), SessionFolder());
}

TEST_F(SimpleSessionTest, AProfileThatCannotBeFoundOrMadeReachesTheCaller) {
  const SimpleSession nowhere(platform::OverlayEnvironmentLookup({}), clock_, random_);
  try {
    nowhere.Load();
    FAIL() << "no profile, yet loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "The user profile folder could not be resolved: neither USERPROFILE nor HOME "
                 "is set.");
  }

  // A file where the profile's folder should be: the folder cannot be made.
  WriteText(scratch_ / "profile-file", "x");
  const SimpleSession blocked(
      platform::OverlayEnvironmentLookup({{"USERPROFILE", (scratch_ / "profile-file").string()}}),
      clock_, random_);
  // A regular file cannot have a subfolder, so making the session folder inside it fails.
  EXPECT_THROW(blocked.Load(), fs::filesystem_error);
}

}  // namespace
}  // namespace morvantel::core::orchestration
