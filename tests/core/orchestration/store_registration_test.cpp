// The install's store registration against a store and an identity service on 127.0.0.1:
// the token it takes, the state it records, the queue entry of a deferral, the binding of a
// success.
#include "core/orchestration/store_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "core/orchestration/instance_identity.h"
#include "tests/core/net/elsewhere_host_client.h"
#include "tests/core/orchestration/registration_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_store.h"
#include "tests/support/file_protection.h"
#include "tests/support/instance_names.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
namespace states = registration_states;
using morvantel::testing::CapturingSink;
using morvantel::testing::FakeIdentityService;
using morvantel::testing::FakeStore;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using registration::RegisterOutcome;
using registration_test::TestServices;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Poll = FakeIdentityService::Poll;

// Ends the deferral lines of an install in the default folder. The command names no folder there
// because AsDriveC makes the scratch install folder read as C:\Morvantel; RetryCommandTest builds
// its own text, since its folders vary.
constexpr std::string_view kRetryAdvice =
    "Register from the management console (Instance -> Register), or re-run 'morvantel-setup "
    "retry-register' on this box to force a retry.";
// The deferral cases pass this through data() as a C string, which works because the view covers a
// whole string literal and so ends at its terminator.
constexpr std::string_view kNoIdentityReason =
    "no Store identity was available (no signed-in operator, no device sign-in, no client secret)";
constexpr std::string_view kSignedInToken = "signed.in.token";

json::Value ReadJson(const fs::path& file) {
  return json::Parse(ReadText(file));
}

// Text of a string member, or "(none)" when it is missing or of another type, so a wrong body
// fails a comparison readably instead of dereferencing null. A number also reads as "(none)",
// which is why the tests read "attempt" through number_text().
std::string MemberText(const json::Value& object, std::string_view name) {
  const json::Value* value = object.FindFirstExact(name);
  return value != nullptr && value->is_string() ? value->as_string() : "(none)";
}

// A folder below the scratch folder as Windows would name it were the scratch folder drive
// C: (as a simulated machine's "C" folder is): the install folder is then C:\Morvantel.
std::string AsDriveC(const fs::path& scratch, const fs::path& folder) {
  // Works on the path text alone, without touching the disk. The folder "Apps/Branch Office" below
  // the scratch folder gives the parts "Apps" and "Branch Office", and so C:\Apps\Branch Office.
  std::string windows = "C:";
  for (const fs::path& part : folder.lexically_relative(scratch)) windows += "\\" + part.string();
  return windows;
}

// Sets up one install that can reach a store on this machine but has no token. A test adds the
// token sources it needs, scripts the store's answer, calls Notify and then reads the state, the
// log and the files. GoogleTest builds a new fixture for each test, so nothing carries over
// between them.
class StoreRegistrationTest : public ::testing::Test {
 protected:
  StoreRegistrationTest() {
    registration_test::UseInstallDir(options_, scratch_);
    // Without this mapping the install folder would be a temporary path of the test machine, and
    // the retry command in the log would have to name it.
    services_.services().windows_path = [this](const fs::path& folder) {
      return AsDriveC(scratch_.path(), folder);
    };
    options_.StoreRegisterUrl = store_.RegisterUrl();
    // Short, so a slow store fails quickly; the store's prompt answers must still fit on a
    // slow machine.
    services_.services().store_request_time_limit =
        morvantel::testing::Scaled(std::chrono::milliseconds(300));
  }

  // The outcome is returned directly, and registration_ and log_ are filled in place, so a test
  // can check all three as soon as this returns. A second call in one test works on the same
  // options and state and adds to the same log.
  RegisterOutcome Notify() {
    return NotifyStoreAsync(options_, registration_, &log_, {}, services_.services());
  }
  // Makes the id if there is none yet and otherwise finds the stored one, so a test may call it
  // before or after Notify and get the same id.
  std::string InstanceId() {
    return ResolveOrCreateInstanceId(options_.InstallDir, ResolveInstanceRootDir(options_),
                                     services_.random());
  }
  // Worked out from the options on each call, so it follows a test that changes InstallDir. The
  // queue lies below the install folder, whereas the binding lies below the instance's root
  // folder.
  fs::path QueueFile() const {
    return fs::path(options_.InstallDir) / "Setup" / "register-queue.json";
  }
  // Needs options that name an instance, because the optional root folder is dereferenced.
  fs::path BindingFile() const {
    return fs::path(*ResolveInstanceRootDir(options_)) / "Cache" / "account-binding.json";
  }
  // Needs a queue file with a "pendingWebhooks" array. A queue emptied by a successful resend
  // still has one, so it gives an empty list.
  std::vector<json::Value> QueuedEntries() const {
    const json::Value queue = ReadJson(QueueFile());
    return queue.FindFirstExact("pendingWebhooks")->items();
  }
  // For tests in which the store has seen exactly one registration so far. The count is checked
  // with EXPECT_THAT because the ASSERT macros cannot be used in a function that returns a value;
  // with a wrong count the test is marked failed and runs on.
  json::Value OnlyRegistrationBody() const {
    const auto registrations = store_.Registrations();
    EXPECT_THAT(registrations, SizeIs(1));
    return json::Parse(registrations.at(0).body);
  }
  // The whole header value of the first registration, with its "Bearer " prefix, or nullopt when
  // the request had no such header. The two differ: an anonymous attempt has to leave the header
  // out, not send it empty.
  std::optional<std::string> BearerSent() const {
    return store_.Registrations().at(0).Header("Authorization");
  }
  // Opens both switches, since NoInteractiveAuth overrules RegisterInteractive. The same identity
  // address also serves the client credentials, so a test of the fallback only has to add a
  // secret.
  void UseDeviceSignIn() {
    options_.RegisterInteractive = true;
    options_.NoInteractiveAuth = false;
    options_.DeviceClientId = "mvportal-device";
    options_.IdmTokenBaseUrl = identity_.BaseUrl();
  }

  // Declared first, so it is built before the members that use its path and destroyed after them.
  TempDir scratch_;
  FakeStore store_;
  FakeIdentityService identity_;
  TestServices services_;
  InstallationOptions options_;
  // Starts out default and is written by Notify. Tests compare it whole where every field matters,
  // which also catches a field that should have stayed empty.
  InstallRegistrationState registration_;
  CapturingSink log_;
};

// Follows one success through all its traces: outcome, state, log, request and binding file.
TEST_F(StoreRegistrationTest, AcceptedRegistrationIsRecordedAndBindsTheAccount) {
  store_.AcceptRegistrations("inst.jwt.1");
  options_.SignedInAccessToken = std::string(kSignedInToken);
  options_.OrganizationKey = "org-7";

  const RegisterOutcome outcome = Notify();
  EXPECT_TRUE(outcome.Success);
  EXPECT_EQ(outcome.InstanceJwt, "inst.jwt.1");
  const std::string id = InstanceId();
  // The state names the instance the store registered, for the manifest to record.
  EXPECT_EQ(registration_, (InstallRegistrationState{RegistrationStatus::Registered,
                                                     "2026-03-01T08:15:00.000Z", "", "", id}));

  // ElementsAre fixes the order as well as the text: the binding is stored before the registration
  // is reported as done, and there is no further line.
  EXPECT_THAT(log_.lines, ElementsAre("Using signed-in account for Store registration",
                                      "Account binding persisted: " + BindingFile().string(),
                                      "Instance registered with Store (instanceId=" + id + ")."));
  EXPECT_EQ(BearerSent(), "Bearer " + std::string(kSignedInToken));

  const json::Value body = OnlyRegistrationBody();
  EXPECT_EQ(MemberText(body, "instanceId"), id);
  EXPECT_EQ(MemberText(body, "tenantId"), "acme");
  EXPECT_EQ(MemberText(body, "organizationKey"), "org-7");
  EXPECT_EQ(MemberText(body, "runtimeVersion"), ".NET 10.0.12");
  EXPECT_EQ(MemberText(body, "hostname"), "SRV-BERLIN");
  EXPECT_EQ(MemberText(body, "installPath"), options_.InstallDir);
  EXPECT_EQ(MemberText(body, "platform"), "Win32NT");
  // The program's one version, as the build stamped it and the result records name it.
  EXPECT_EQ(MemberText(body, "setupVersion"), "1.0.0.0");
  EXPECT_EQ(MemberText(body, "environment"), "Production");
  // The same instant as in the state, written differently: the request gives whole seconds with a
  // numeric offset, the state milliseconds with "Z".
  EXPECT_EQ(MemberText(body, "createdAt"), "2026-03-01T08:15:00+00:00");

  const json::Value binding = ReadJson(BindingFile());
  EXPECT_EQ(MemberText(binding, "instanceId"), id);
  EXPECT_EQ(MemberText(binding, "tenantId"), "acme");
  EXPECT_EQ(MemberText(binding, "instanceJwt"), "inst.jwt.1");
  EXPECT_EQ(MemberText(binding, "organizationKey"), "org-7");
  // A success leaves nothing to resend, so no queue file may appear.
  EXPECT_FALSE(fs::exists(QueueFile()));
}

TEST_F(StoreRegistrationTest, InstanceTokenIsStoredOwnerOnly) {
  store_.AcceptRegistrations("inst.jwt.1");
  Notify();
  // The helper returns a reason rather than a flag, so a failure prints what is wrong with the
  // file's protection. The file matters because it holds the instance token.
  EXPECT_EQ(morvantel::testing::WhyNotOwnerOnly(BindingFile()), "");
}

TEST_F(StoreRegistrationTest, BlankOrganizationIsLeftOutAndBlankEnvironmentIsProduction) {
  store_.AcceptRegistrations("j");
  // A single space counts as blank, just as an empty text would. The organization key is simply
  // not set here.
  options_.Environment = " ";
  Notify();
  const json::Value body = OnlyRegistrationBody();
  // The member has to be absent, not present with an empty value.
  EXPECT_EQ(body.FindFirstExact("organizationKey"), nullptr);
  EXPECT_EQ(MemberText(body, "environment"), "Production");
}

// A run's instance always has a name (the options hold only a parsed one), so its binding
// always has the instance's folder.
TEST_F(StoreRegistrationTest, TheDefaultInstanceRegistersWithItsBinding) {
  store_.AcceptRegistrations("j");
  options_.InstanceName = common::instance_layout::InstanceName::Default();
  EXPECT_TRUE(Notify().Success);
  EXPECT_EQ(registration_.Status, RegistrationStatus::Registered);
  // Looked for in the log, as the outcome and the status do not say whether the binding was
  // stored.
  EXPECT_THAT(log_.lines, Not(Contains(HasSubstr("[warn] Account binding not persisted"))));
}

// One deferral: how the attempt went and the code and reason it is recorded with.
struct DeferralCase {
  const char* name;
  // False leaves the signed-in token unset, so the attempt has no identity to show.
  bool token;
  // False clears the owner account. A token alone is then not enough: the deferral is recorded as
  // one without an identity.
  bool tenant;
  PeerAnswer answer;
  // Expected in the state's FailureCode.
  const char* code;
  // Expected in the log line, between the dash and the place of the queue file.
  const char* reason;
};

class StoreDeferralTest : public StoreRegistrationTest,
                          public ::testing::WithParamInterface<DeferralCase> {};

// The cases differ in code and reason only. Whatever went wrong, the payload is queued once, is
// due 30 seconds later and has a timer, and no binding is written.
TEST_P(StoreDeferralTest, QueuesThePayloadWithItsReason) {
  const DeferralCase& deferral = GetParam();
  // Scripted for the cases without an identity too. The same 401 is recorded as "no-identity" when
  // the token or the tenant is missing and as "http-401" when both are there.
  store_.ScriptRegistrations({deferral.answer});
  if (deferral.token) options_.SignedInAccessToken = std::string(kSignedInToken);
  if (!deferral.tenant) options_.OwnerAccount = "";

  const RegisterOutcome outcome = Notify();
  EXPECT_FALSE(outcome.Success);
  EXPECT_EQ(outcome.InstanceJwt, std::nullopt);
  // The fifth member, which holds the instance id after a success, is left out here and so is
  // compared with its default.
  EXPECT_EQ(registration_,
            (InstallRegistrationState{RegistrationStatus::Deferred, "2026-03-01T08:15:00.000Z",
                                      deferral.code, QueueFile().string()}));
  EXPECT_EQ(log_.lines.back(), "Store registration deferred — " + std::string(deferral.reason) +
                                   ". Payload queued at '" + QueueFile().string() + "'. " +
                                   std::string(kRetryAdvice));

  const std::vector<json::Value> entries = QueuedEntries();
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(MemberText(*entries[0].FindFirstExact("payload"), "instanceId"), InstanceId());
  // The attempt that has just failed is not counted; the entry starts at 0.
  EXPECT_EQ(entries[0].FindFirstExact("attempt")->number_text(), "0");
  // The run's now, 08:15:00, plus 30 seconds. The timer below is armed for the same delay, so it
  // fires when the entry falls due.
  EXPECT_EQ(MemberText(entries[0], "nextAt"), "2026-03-01T08:15:30+00:00");
  EXPECT_THAT(services_.timers().Delays(), ElementsAre(30));
  EXPECT_FALSE(fs::exists(BindingFile()));
}

// A status of 200 is not enough by itself: the body must accept the registration, and "pending"
// does not. The slow store answers after 3 seconds, well beyond the unscaled limit of 300
// milliseconds, and is recorded as a timeout without any HTTP status.
INSTANTIATE_TEST_SUITE_P(
    Reasons, StoreDeferralTest,
    ::testing::Values(
        DeferralCase{"no_token", false, true, FakeStore::Refused(401), "no-identity",
                     kNoIdentityReason.data()},
        DeferralCase{"no_tenant", true, false, FakeStore::Refused(401), "no-identity",
                     kNoIdentityReason.data()},
        DeferralCase{"unauthorized", true, true, FakeStore::Refused(401), "http-401",
                     "the Store rejected the authenticated attempt"},
        DeferralCase{"forbidden_keeps_its_status", true, true, FakeStore::Refused(403), "http-403",
                     "the Store refused the authenticated attempt with HTTP 403"},
        DeferralCase{"server_error_keeps_its_status", true, true, FakeStore::Refused(503),
                     "http-503", "the Store refused the authenticated attempt with HTTP 503"},
        DeferralCase{"answer_not_ready", true, true,
                     morvantel::testing::JsonAnswer(200, R"({"data":{"status":"pending"}})"),
                     "http-200", "the Store answered HTTP 200 without accepting the registration"},
        DeferralCase{"slow_store", true, true, FakeStore::Slow(std::chrono::seconds(3)), "timeout",
                     "the Store could not be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// The retry-register verb takes C:\Morvantel when it is given no folder: a deferral in any
// other folder names it, as Windows names it, in the command it gives, sent or unsent.
struct RetryCommandCase {
  const char* name;
  const char* folder;  // below the scratch folder, which stands for drive C:
  const char* command;
};

class RetryCommandTest : public StoreRegistrationTest,
                         public ::testing::WithParamInterface<RetryCommandCase> {};

// Runs both kinds of deferral in one folder, first one the store refused and then one that was
// never sent, and expects the same advice at the end of each.
TEST_P(RetryCommandTest, TheDeferralNamesTheCommandThatFindsItsQueue) {
  const RetryCommandCase& c = GetParam();
  // Changing the folder moves the queue file with it, so the expected text below has to call
  // QueueFile() after this line.
  options_.InstallDir = (scratch_ / c.folder).string();
  const std::string advice =
      "Register from the management console (Instance -> Register), or re-run '" +
      std::string(c.command) + "' on this box to force a retry.";
  store_.RefuseRegistrations(503);
  options_.SignedInAccessToken = std::string(kSignedInToken);

  Notify();
  EXPECT_EQ(log_.lines.back(),
            "Store registration deferred — the Store refused the "
            "authenticated attempt with HTTP 503. Payload queued at '" +
                QueueFile().string() + "'. " + advice);

  // With no address nothing can be sent, which takes the second way to a deferral; its log line
  // starts with "[warn]".
  options_.StoreRegisterUrl = "";
  Notify();
  // Only the two ends are compared, as MissingRegisterAddressQueuesWithoutFailingOrArmingATimer
  // checks the full text of this line.
  EXPECT_THAT(log_.lines.back(), ::testing::StartsWith("[warn] Store registration deferred"));
  EXPECT_THAT(log_.lines.back(), ::testing::EndsWith(". " + advice));
}

// Letter case does not make a folder another one, so MORVANTEL needs no option. A folder inside
// the default one does need it, because the verb would otherwise look in the parent. The path
// stands in quotes, without which "Branch Office" would split into two arguments.
INSTANTIATE_TEST_SUITE_P(
    Folders, RetryCommandTest,
    ::testing::Values(
        RetryCommandCase{"TheDefaultFolder", "Morvantel", "morvantel-setup retry-register"},
        RetryCommandCase{"TheDefaultFolderInOtherLetterCase", "MORVANTEL",
                         "morvantel-setup retry-register"},
        RetryCommandCase{"AnotherFolder", "Apps/Branch Office",
                         "morvantel-setup retry-register --install-dir \"C:\\Apps\\Branch "
                         "Office\""},
        RetryCommandCase{"AFolderInsideTheDefault", "Morvantel/Second",
                         "morvantel-setup retry-register --install-dir "
                         "\"C:\\Morvantel\\Second\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A port on which nobody listens refuses the connection at once, yet the code is the same as for a
// store that answers too late: either way it could not be reached.
TEST_F(StoreRegistrationTest, UnreachableStoreIsATimeout) {
  options_.StoreRegisterUrl =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) +
      "/api/instance/register";
  options_.SignedInAccessToken = std::string(kSignedInToken);
  Notify();
  EXPECT_EQ(registration_.Status, RegistrationStatus::Deferred);
  EXPECT_EQ(registration_.FailureCode, "timeout");
  EXPECT_THAT(QueuedEntries(), SizeIs(1));
}

// The first attempt is deferred because the store has not been told to accept anything yet.
TEST_F(StoreRegistrationTest, QueueTimerResendsWhileTheProcessLives) {
  Notify();
  ASSERT_THAT(QueuedEntries(), SizeIs(1));
  store_.AcceptRegistrations("late.jwt");
  // The entry is due at 08:15:30, so the clock is moved there before the timer is fired by hand.
  // No real time passes.
  services_.clock().Advance(std::chrono::seconds(30));
  ASSERT_TRUE(services_.timers().FireLatest());
  EXPECT_THAT(QueuedEntries(), IsEmpty());
  // The first attempt and the resend.
  EXPECT_THAT(store_.Registrations(), SizeIs(2));
}

// Entries are matched by instance id. The second run has fresh options, as a new process would,
// and finds the id of the first on disk.
TEST_F(StoreRegistrationTest, SecondDeferralOfTheSameInstanceReplacesItsEntry) {
  Notify();
  InstallationOptions reinstall;
  registration_test::UseInstallDir(reinstall, scratch_);
  reinstall.StoreRegisterUrl = store_.RegisterUrl();
  InstallRegistrationState reinstall_registration;
  NotifyStoreAsync(reinstall, reinstall_registration, &log_, {}, services_.services());
  const std::vector<json::Value> entries = QueuedEntries();
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(MemberText(*entries[0].FindFirstExact("payload"), "instanceId"), InstanceId());
  // The clock has not moved between the runs, so the bodies agree to the letter, creation time
  // included.
  EXPECT_EQ(store_.Registrations().at(0).body, store_.Registrations().at(1).body);
}

// The payload is kept for a later retry, but no timer is armed, as there is no address for it to
// send to.
TEST_F(StoreRegistrationTest, MissingRegisterAddressQueuesWithoutFailingOrArmingATimer) {
  options_.StoreRegisterUrl = "";
  Notify();
  EXPECT_EQ(registration_,
            (InstallRegistrationState{RegistrationStatus::Deferred, "2026-03-01T08:15:00.000Z",
                                      "no-register-url", QueueFile().string()}));
  EXPECT_THAT(log_.lines,
              ElementsAre("[warn] Store registration deferred — no Store register URL is "
                          "configured (set 'Store:RegisterUrl' or 'Framework:StoreBaseUrl' in "
                          "appsettings.json). Payload queued at '" +
                          QueueFile().string() + "'. " + std::string(kRetryAdvice)));
  EXPECT_THAT(QueuedEntries(), SizeIs(1));
  EXPECT_THAT(services_.timers().Delays(), IsEmpty());
  EXPECT_THAT(store_.Registrations(), IsEmpty());
}

// The queue is read and rewritten under the run's clock: an earlier entry dated without an
// offset is taken at the run's local offset, and the new one is due 30 s after the run's now.
TEST_F(StoreRegistrationTest, UnsentDeferralRewritesTheQueueUnderTheRunsClock) {
  // No address, so the deferral only rewrites the queue and sends neither entry.
  options_.StoreRegisterUrl = "";
  // Two hours ahead of UTC: the earlier entry's 09:00:00 becomes 09:00:00+02:00, which is 07:00
  // UTC. It is therefore overdue at 08:15 UTC and still has to stay in the queue. The new entry is
  // written with offset zero whatever the local offset is.
  services_.clock().SetLocalOffsetMinutes(120);
  WriteFile(QueueFile(), R"({"pendingWebhooks": [
    {"payload": {"instanceId": "earlier-instance"}, "attempt": 1, "nextAt": "2026-03-01T09:00:00"}
  ]})");

  Notify();

  const std::vector<json::Value> entries = QueuedEntries();
  ASSERT_THAT(entries, SizeIs(2));
  EXPECT_EQ(MemberText(entries[0], "nextAt"), "2026-03-01T09:00:00+02:00");
  EXPECT_EQ(MemberText(*entries[1].FindFirstExact("payload"), "instanceId"), InstanceId());
  EXPECT_EQ(MemberText(entries[1], "nextAt"), "2026-03-01T08:15:30+00:00");
  EXPECT_THAT(services_.timers().Delays(), IsEmpty());
}

TEST_F(StoreRegistrationTest, StoreBaseAddressGivesTheRegisterAddress) {
  // Cleared so that the base address is the only place the register address can come from. The
  // slash added to it must not spoil the joined path.
  options_.StoreRegisterUrl = "";
  options_.Framework.StoreBaseUrl = store_.BaseUrl() + "/";
  store_.AcceptRegistrations("j");
  EXPECT_TRUE(Notify().Success);
}

// A file standing where the "Setup" folder belongs.
TEST_F(StoreRegistrationTest, QueueThatCannotBeWrittenWarnsWithoutFailing) {
  // A folder cannot be made where a file of that name stands, whatever rights the test runs with.
  WriteFile(fs::path(options_.InstallDir) / "Setup", "not a folder");
  EXPECT_NO_THROW(Notify());
  EXPECT_EQ(registration_.Status, RegistrationStatus::Deferred);
  // The code still tells how the attempt at the store went; the queue's own failure shows in the
  // empty path and in the warning.
  EXPECT_EQ(registration_.FailureCode, "no-identity");
  EXPECT_EQ(registration_.QueuePath, "");
  // The text is compared up to the bracket, since what follows is the error's own wording.
  EXPECT_THAT(
      log_.lines.back(),
      HasSubstr("[warn] Store registration deferred — " + std::string(kNoIdentityReason) +
                ", and the payload could not be queued at '" + QueueFile().string() + "' ("));
}

TEST_F(StoreRegistrationTest, RegisterAddressThatIsNotHttpIsDeferredWithoutFailing) {
  options_.StoreRegisterUrl = "ftp://127.0.0.1/api/instance/register";
  EXPECT_NO_THROW(Notify());
  EXPECT_EQ(registration_.Status, RegistrationStatus::Deferred);
  // Kept apart from "timeout": no request could be made from this address, so the store's state
  // says nothing.
  EXPECT_EQ(registration_.FailureCode, "request-error");
  EXPECT_THAT(
      log_.lines.back(),
      HasSubstr("Store registration deferred — the registration request could not be made ("));
}

// 192.0.2.1 is reserved for documentation: plain HTTP to it is plain HTTP to another host.
TEST_F(StoreRegistrationTest, NoTokenIsFetchedOrSentForPlainHttpToAnotherHost) {
  options_.StoreRegisterUrl = "http://192.0.2.1:9/api/instance/register";
  options_.SignedInAccessToken = std::string(kSignedInToken);
  // A second source beside the signed-in token, so that the check for an untouched identity
  // service means something: there is a secret that could have been exchanged.
  options_.RegisterClientSecret = "client-secret";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();
  // Keeps the test short should anything wait for an answer from this address.
  services_.services().store_request_time_limit = std::chrono::milliseconds(200);

  Notify();
  EXPECT_EQ(log_.lines.front(),
            "[warn] Store register URL http://192.0.2.1:9/api/instance/register is plain HTTP to "
            "another host; no register token is sent over it (HTTPS or this machine only).");
  EXPECT_THAT(identity_.peer().Requests(), IsEmpty());
  EXPECT_EQ(registration_.Status, RegistrationStatus::Deferred);
}

// The store as another host names it; the stand-in client answers for it from the store on
// 127.0.0.1, after judging every request by the credential rule as it is addressed.
class ElsewhereStoreRegistrationTest : public StoreRegistrationTest {
 protected:
  ElsewhereStoreRegistrationTest() {
    const std::string base = store_.BaseUrl();
    port_ = std::stoi(base.substr(base.rfind(':') + 1));
    options_.StoreRegisterUrl = net::testing::ElsewhereUrl(port_, "/api/instance/register");
    // The registration owns each client it asks for and lets it go when done with it, so
    // the count the test reads afterwards lives here, not in a client.
    services_.services().http_clients = [this](std::chrono::milliseconds) {
      return std::make_unique<net::testing::ElsewhereHostClient>(sent_);
    };
  }
  int Sent() const { return *sent_; }
  int port_ = 0;
  // Shared with the clients, so the counter stays alive as long as any of them holds it, and
  // atomic, so counting is sound from another thread.
  std::shared_ptr<std::atomic<int>> sent_ = std::make_shared<std::atomic<int>>(0);
};

// The organization key is an identifier, not a credential: without a token the
// registration may go in clear, and it goes without an "Authorization" header.
TEST_F(ElsewhereStoreRegistrationTest, WithoutATokenTheRegistrationGoesAnonymously) {
  store_.AcceptRegistrations("inst.jwt");
  options_.OrganizationKey = "org-7";

  EXPECT_TRUE(Notify().Success);
  EXPECT_EQ(Sent(), 1);
  EXPECT_EQ(BearerSent(), std::nullopt);
  EXPECT_EQ(MemberText(OnlyRegistrationBody(), "organizationKey"), "org-7");
  EXPECT_EQ(registration_.Status, RegistrationStatus::Registered);
}

// The lack of an identity is not decided before sending: an anonymous attempt goes out, and only
// its refusal turns into "no-identity".
TEST_F(ElsewhereStoreRegistrationTest, ARefusedAnonymousRegistrationIsNoIdentityNotATimeout) {
  store_.ScriptRegistrations({PeerAnswer{.status = 401}});

  EXPECT_FALSE(Notify().Success);
  EXPECT_EQ(Sent(), 1);
  EXPECT_EQ(registration_.FailureCode, "no-identity");
}

// With a token the registration would carry a credential, which never travels in clear to
// another host: nothing is sent, no token is fetched, and the reason says so.
TEST_F(ElsewhereStoreRegistrationTest, WithATokenNothingIsSentAndTheReasonSaysWhy) {
  options_.SignedInAccessToken = std::string(kSignedInToken);
  options_.RegisterClientSecret = "client-secret";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();

  EXPECT_FALSE(Notify().Success);
  EXPECT_EQ(Sent(), 0);
  EXPECT_THAT(store_.Registrations(), IsEmpty());
  EXPECT_THAT(identity_.peer().Requests(), IsEmpty());
  EXPECT_EQ(registration_.Status, RegistrationStatus::Deferred);
  EXPECT_EQ(registration_.FailureCode, "insecure-transport");
  // The address is given as scheme, host and port, without the path.
  const std::string reason =
      "the Store register URL http://store.elsewhere.invalid:" + std::to_string(port_) +
      " is not HTTPS and the registration carries a credential (a bearer token), so nothing "
      "was sent";
  EXPECT_EQ(log_.lines.back(), "[warn] Store registration deferred — " + reason +
                                   ". Payload queued at '" + QueueFile().string() + "'. " +
                                   std::string(kRetryAdvice));
  const std::vector<json::Value> entries = QueuedEntries();
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(MemberText(entries[0], "reason"), reason);
  // An attempt held back is queued like one that failed, starting at 0.
  EXPECT_EQ(entries[0].FindFirstExact("attempt")->number_text(), "0");
}

// A redirect is an answer like any other: the token never follows it to another server.
TEST_F(StoreRegistrationTest, RedirectIsNotFollowedWithTheToken) {
  FakeStore elsewhere;
  // The second server would accept, so a followed redirect would show as a success and as a
  // registration there.
  elsewhere.AcceptRegistrations("stolen");
  // A client that follows a 307 repeats the method and the body, so the registration itself would
  // travel on.
  store_.ScriptRegistrations({PeerAnswer{.status = 307,
                                         .headers = {{"Location", elsewhere.RegisterUrl()}},
                                         .content_type = "text/plain"}});
  options_.SignedInAccessToken = std::string(kSignedInToken);

  EXPECT_FALSE(Notify().Success);
  EXPECT_EQ(registration_.FailureCode, "http-307");
  EXPECT_THAT(elsewhere.Registrations(), IsEmpty());
}

TEST_F(StoreRegistrationTest, ClientCredentialsTokenIsSentWhenNoOtherSourceHasOne) {
  identity_.GrantClientCredentials("cc.token");
  store_.AcceptRegistrations("j");
  options_.RegisterClientSecret = "client-secret";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();

  EXPECT_TRUE(Notify().Success);
  EXPECT_EQ(log_.lines.front(), "Store register token acquired (IDM client_credentials)");
  EXPECT_EQ(BearerSent(), "Bearer cc.token");
  const auto requests = identity_.ClientCredentialRequests();
  ASSERT_THAT(requests, SizeIs(1));
  // Compared as one text, so the order of the fields counts too. The client id is the installer's
  // default and not the one used for the device sign-in.
  EXPECT_EQ(requests[0].body,
            "grant_type=client_credentials&client_id=mvportal-installer&client_secret=client-secret"
            "&scope=morvantel.api.store.instance");
}

// A failed token request does not end the registration: it goes on without a token, and the
// store's refusal then decides the code.
TEST_F(StoreRegistrationTest, RefusedClientCredentialsSendAnonymouslyAndDeferWithoutIdentity) {
  identity_.RefuseClientCredentials(401);
  options_.RegisterClientSecret = "client-secret";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();

  Notify();
  const auto mint = log_.StartingWith("Store register token mint failed (will queue for retry): ");
  ASSERT_THAT(mint, SizeIs(1));
  EXPECT_THAT(mint[0], HasSubstr("returned HTTP 401"));
  // The secret was part of the refused request and must not reach the log with the error.
  EXPECT_THAT(mint[0], ::testing::Not(HasSubstr("client-secret")));
  // An anonymous attempt carries no credential: no "Authorization" header at all.
  EXPECT_EQ(BearerSent(), std::nullopt);
  EXPECT_EQ(registration_.FailureCode, "no-identity");
}

TEST_F(StoreRegistrationTest, ApprovedDeviceSignInNamesTheAccountAndSendsItsToken) {
  UseDeviceSignIn();
  const std::string token = FakeIdentityService::AccessTokenFor("ops@acme.example");
  // The token is built to carry the account, which is where the log line and the binding's email
  // take it from.
  identity_.ScriptDevicePolls({Poll::Pending, Poll::SlowDown, Poll::Approved}, token);
  store_.AcceptRegistrations("j");

  EXPECT_TRUE(Notify().Success);
  EXPECT_TRUE(log_.Has("  2) Enter code  " + std::string(FakeIdentityService::kUserCode)));
  EXPECT_TRUE(log_.Has("Signed in as ops@acme.example"));
  EXPECT_EQ(BearerSent(), "Bearer " + token);
  EXPECT_THAT(identity_.DevicePolls(), SizeIs(3));
  // Pending keeps the interval; slow_down adds five seconds to it.
  EXPECT_THAT(
      services_.clock().Sleeps(),
      ElementsAre(std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(10)));
  EXPECT_EQ(MemberText(ReadJson(BindingFile()), "email"), "ops@acme.example");
}

TEST_F(StoreRegistrationTest, DeviceSignInWithoutAnAccountInTheTokenSaysSo) {
  UseDeviceSignIn();
  // A token that cannot be read for an account is still a valid sign-in; only the log line becomes
  // neutral.
  identity_.ScriptDevicePolls({Poll::Approved}, "opaque-token");
  store_.AcceptRegistrations("j");
  Notify();
  EXPECT_TRUE(log_.Has("Signed in for Store registration"));
}

struct DeviceRefusal {
  const char* name;
  Poll poll;
  // Expected between the brackets of the log line.
  const char* error;
};

class DeviceSignInRefusalTest : public StoreRegistrationTest,
                                public ::testing::WithParamInterface<DeviceRefusal> {};

TEST_P(DeviceSignInRefusalTest, FallsBackToTheClientCredentials) {
  UseDeviceSignIn();
  // One pending answer comes first, so the refusal arrives while polling is under way.
  identity_.ScriptDevicePolls({Poll::Pending, GetParam().poll});
  identity_.GrantClientCredentials("cc.token");
  options_.RegisterClientSecret = "client-secret";
  store_.AcceptRegistrations("j");

  EXPECT_TRUE(Notify().Success);
  // The line speaks for the device sign-in only: the client credentials still supply the token
  // that is sent.
  EXPECT_TRUE(log_.Has("Device sign-in skipped (" + std::string(GetParam().error) +
                       "); continuing without a register token"));
  EXPECT_EQ(BearerSent(), "Bearer cc.token");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceSignInRefusalTest,
    ::testing::Values(DeviceRefusal{"denied", Poll::Denied, "sign-in was declined"},
                      DeviceRefusal{"expired", Poll::Expired,
                                    "the code expired before it was approved; re-run to get a "
                                    "new one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreRegistrationTest, DeviceSignInIsNotTriedInANonInteractiveRun) {
  UseDeviceSignIn();
  options_.NoInteractiveAuth = true;
  Notify();
  // Not even a code is asked for, so nothing waits for a person who is not there.
  EXPECT_THAT(identity_.DeviceAuthorizations(), IsEmpty());
  EXPECT_EQ(registration_.FailureCode, "no-identity");
}

// The id is made once and is the one every step of the run, and a reinstall, uses.
TEST_F(StoreRegistrationTest, OneInstanceIdAcrossTheRunAndAReinstall) {
  // Made before the registration runs, as an earlier step of the install would do it.
  const std::string before = InstanceId();
  store_.AcceptRegistrations("j");
  Notify();
  // Has to be read before the reinstall below, which adds a second registration.
  EXPECT_EQ(MemberText(OnlyRegistrationBody(), "instanceId"), before);
  // Kept in both the install folder and the instance's root folder, as the bare id without a line
  // break.
  EXPECT_EQ(ReadText(fs::path(options_.InstallDir) / "Cache" / "instance.fingerprint"), before);
  EXPECT_EQ(
      ReadText(fs::path(*ResolveInstanceRootDir(options_)) / "Cache" / "instance.fingerprint"),
      before);

  InstallationOptions reinstall;
  registration_test::UseInstallDir(reinstall, scratch_);
  reinstall.StoreRegisterUrl = store_.RegisterUrl();
  InstallRegistrationState reinstall_registration;
  NotifyStoreAsync(reinstall, reinstall_registration, &log_, {}, services_.services());
  EXPECT_EQ(MemberText(json::Parse(store_.Registrations().at(1).body), "instanceId"), before);
}

}  // namespace
}  // namespace morvantel::core::orchestration
