// The registration road of whole installs, run as processes: the store registration of a
// main instance against the fake store and identity service (registered, or deferred to the
// retry queue with its reason while the install still ends "OK"), a secondary's
// registration with its MAIN instance's gate (the node id in the Application Service's
// configuration, "federationStatus" in the result, every refusal form), and the one
// instance id in both fingerprint files across installs. The main-instance bootstrap (a
// real 20-second wait) is not what these tests are about: the main installs skip the
// services, and only the test of the node id's configuration deploys a secondary's hosts.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/fake_store.h"
#include "tests/support/loopback_port.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::FakeIdentityService;
using morvantel::testing::FakeMainGate;
using morvantel::testing::FakeStore;
using morvantel::testing::PeerAnswer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kAccount = "tenant-7";
constexpr std::string_view kClientSecret = "s3cret-of-the-installer";
constexpr std::string_view kInstanceToken = "instance-jwt-1";
constexpr std::string_view kSecondary = "Branch1";
const std::regex kGuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

json::Value Section(std::initializer_list<std::pair<std::string, std::string>> members) {
  json::Value section = json::Value::Object();
  for (const auto& [name, value] : members) section.Set(name, json::Value::String(value));
  return section;
}

const json::Value& Member(const json::Value& object, std::string_view name) {
  static const json::Value missing;
  const json::Value* value = object.FindFirstExact(name);
  EXPECT_NE(value, nullptr) << name;
  return value != nullptr ? *value : missing;
}

std::string ReadFileText(const fs::path& file) {
  return common::fs::TryReadWholeFile(file).value_or("<missing " + file.string() + ">");
}

class RegistrationProcessTest : public ::testing::Test {
 protected:
  // The settings of an install whose store and identity service are the fakes; the
  // account is the registration's tenant.
  void UseStore(std::string register_url, bool with_account = true) {
    json::Value sections = json::Value::Object();
    sections.Set("Store", Section({{"RegisterUrl", std::move(register_url)}}));
    sections.Set("Idm", Section({{"TokenBaseUrl", identity_.BaseUrl()}}));
    if (with_account) sections.Set("Account", json::Value::String(std::string(kAccount)));
    install_.WriteSettings(std::move(sections));
  }
  void GiveClientSecret() {
    install_.environment()["MORVANTEL_REGISTER_CLIENT_SECRET"] = std::string(kClientSecret);
  }

  std::string RootFingerprint() const {
    return ReadFileText(install_.InstallDir() / "Cache" / "instance.fingerprint");
  }
  std::string InstanceFingerprint(const std::string& instance = "Default") const {
    return ReadFileText(install_.InstanceDir(instance) / "Cache" / "instance.fingerprint");
  }
  // The one id both copies hold.
  std::string InstanceId(const std::string& instance = "Default") const {
    const std::string id = InstanceFingerprint(instance);
    EXPECT_TRUE(std::regex_match(id, kGuid)) << id;
    EXPECT_EQ(RootFingerprint(), id);
    return id;
  }

  InstallRun install_;
  FakeStore store_;
  FakeIdentityService identity_;
};

// ---- The store registration of a main instance ------------------------------------------

TEST_F(RegistrationProcessTest, AMainInstallIsRegisteredAndKeepsTheInstanceTokenOwnerOnly) {
  const std::string access_token = FakeIdentityService::AccessTokenFor("ops@example.test");
  identity_.GrantClientCredentials(access_token);
  store_.AcceptRegistrations(std::string(kInstanceToken));
  UseStore(store_.RegisterUrl());
  GiveClientSecret();

  const ProcessOutcome run = install_.Install({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
  const std::string id = InstanceId();
  const json::Value manifest = install_.Manifest();
  const json::Value& registration = Member(manifest, "registration");
  EXPECT_EQ(RecordText(registration, "status"), "registered");
  EXPECT_EQ(RecordText(registration, "failureCode"), "");
  EXPECT_EQ(RecordText(registration, "queuePath"), "(null)");
  EXPECT_FALSE(fs::exists(install_.InstallDir() / "Setup" / "register-queue.json"));

  // One client-credentials token, sent once as the registration's bearer token.
  ASSERT_EQ(identity_.ClientCredentialRequests().size(), 1u);
  EXPECT_THAT(identity_.ClientCredentialRequests()[0].body,
              HasSubstr("client_secret=" + std::string(kClientSecret)));
  const std::vector<testing::RecordedRequest> sent = store_.Registrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization").value_or(""), "Bearer " + access_token);
  const json::Value payload = json::Parse(sent[0].body);
  EXPECT_EQ(RecordText(payload, "instanceId"), id);
  EXPECT_EQ(RecordText(payload, "tenantId"), kAccount);
  EXPECT_EQ(RecordText(payload, "installPath"), install_.InstallDir().string());

  // The instance token is kept, owner-only, for the base applications, whose step runs.
  const fs::path binding = install_.InstanceDir() / "Cache" / "account-binding.json";
  const json::Value bound = json::Parse(ReadFileText(binding));
  EXPECT_EQ(RecordText(bound, "instanceId"), id);
  EXPECT_EQ(RecordText(bound, "tenantId"), kAccount);
  // A client-credentials token names no operator; only a device sign-in gives an e-mail.
  EXPECT_EQ(RecordText(bound, "email"), "(null)");
  EXPECT_EQ(RecordText(bound, "instanceJwt"), kInstanceToken);
  struct stat status {};
  ASSERT_EQ(::stat(binding.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0077, 0u) << std::oct << status.st_mode;
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress, Contains("Store register token acquired (IDM client_credentials)"));
  EXPECT_THAT(progress, Contains("Instance registered with Store (instanceId=" + id + ")."));
  EXPECT_THAT(progress, Contains("Installing base apps from Store (MVPortal)"));
  EXPECT_THAT(progress, Not(Contains(HasSubstr("Base app install skipped"))));
  // Secrets reach neither channel nor the install's log.
  for (const std::string& secret :
       {std::string(kClientSecret), access_token, std::string(kInstanceToken)}) {
    EXPECT_THAT(run.out + run.err + install_.InstallLog() + install_.program().LogText(),
                Not(HasSubstr(secret)));
  }
}

TEST_F(RegistrationProcessTest, OneInstanceIdServesEveryRegistrationAndSurvivesAReinstall) {
  identity_.GrantClientCredentials(FakeIdentityService::AccessTokenFor("ops@example.test"));
  store_.AcceptRegistrations(std::string(kInstanceToken));
  UseStore(store_.RegisterUrl());
  GiveClientSecret();

  const ProcessOutcome first = install_.Install({"--skip-services"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string id = InstanceId();

  const ProcessOutcome again = install_.Install({"--skip-services", "--force"});

  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(InstanceId(), id);
  const std::vector<testing::RecordedRequest> sent = store_.Registrations();
  ASSERT_EQ(sent.size(), 2u);
  for (const testing::RecordedRequest& request : sent) {
    EXPECT_EQ(RecordText(json::Parse(request.body), "instanceId"), id);
  }
  EXPECT_EQ(RecordText(json::Parse(
                           ReadFileText(install_.InstanceDir() / "Cache" / "account-binding.json")),
                       "instanceId"),
            id);
}

// ---- Deferred registrations -------------------------------------------------------------

struct DeferralCase {
  const char* name;
  bool with_identity;  // a client secret and an account
  // Scripts the store; returns the register URL the install is given.
  std::string (*arrange)(FakeStore& store);
  const char* failure_code;
  const char* reason;
};

class DeferralProcessTest : public RegistrationProcessTest,
                            public ::testing::WithParamInterface<DeferralCase> {};

TEST_P(DeferralProcessTest, TheRegistrationIsQueuedAndTheInstallStillEndsOk) {
  const DeferralCase& c = GetParam();
  identity_.GrantClientCredentials(FakeIdentityService::AccessTokenFor("ops@example.test"));
  UseStore(c.arrange(store_), c.with_identity);
  if (c.with_identity) GiveClientSecret();

  const ProcessOutcome run = install_.Install({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
  const fs::path queue = install_.InstallDir() / "Setup" / "register-queue.json";
  const json::Value manifest = install_.Manifest();
  const json::Value& registration = Member(manifest, "registration");
  EXPECT_EQ(RecordText(registration, "status"), "deferred");
  EXPECT_EQ(RecordText(registration, "failureCode"), c.failure_code);
  EXPECT_EQ(RecordText(registration, "queuePath"), queue.string());

  const json::Value queued = json::Parse(ReadFileText(queue));
  const json::Value& entries = Member(queued, "pendingWebhooks");
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.items().size(), 1u);
  const json::Value& entry = entries.items()[0];
  EXPECT_EQ(RecordText(Member(entry, "payload"), "instanceId"), InstanceId());
  EXPECT_EQ(Member(entry, "attempt").as_int64(), 0);

  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress,
              Contains(HasSubstr("Store registration deferred \u2014 " + std::string(c.reason) +
                                 ". Payload queued at '" + queue.string() +
                                 "'. Register from the management console (Instance -> "
                                 "Register), or re-run 'morvantel-setup retry-register' on this "
                                 "box to force a retry.")));
  EXPECT_THAT(progress, Contains("Base app install skipped - Store registration deferred; "
                                 "install MVPortal from the management UI, or run the install "
                                 "again with --force once the Store answers."));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, DeferralProcessTest,
    ::testing::Values(
        DeferralCase{"NoIdentity", false,
                     [](FakeStore& store) {
                       store.RefuseRegistrations(401);
                       return store.RegisterUrl();
                     },
                     "no-identity",
                     "no Store identity was available (no signed-in operator, no device sign-in, "
                     "no client secret)"},
        DeferralCase{"Refused401", true,
                     [](FakeStore& store) {
                       store.RefuseRegistrations(401);
                       return store.RegisterUrl();
                     },
                     "http-401", "the Store rejected the authenticated attempt"},
        // The answer breaks off: the registration never arrived, as with a time-out.
        DeferralCase{"ConnectionDropped", true,
                     [](FakeStore& store) {
                       store.ScriptRegistrations(
                           {PeerAnswer{.body = std::string(64, 'x'), .drop_after_body_bytes = 0}});
                       return store.RegisterUrl();
                     },
                     "timeout", "the Store could not be reached"},
        DeferralCase{"StoreUnreachable", true,
                     [](FakeStore&) {
                       return "http://127.0.0.1:" +
                              std::to_string(morvantel::testing::UnusedLoopbackPort()) +
                              std::string(FakeStore::kRegisterPath);
                     },
                     "timeout", "the Store could not be reached"},
        // 192.0.2.1 is reserved for documentation: plain HTTP to another host. The token
        // cannot travel there, so nothing is sent and nothing is recorded as a time-out.
        DeferralCase{"PlainHttpElsewhereWithAToken", true,
                     [](FakeStore&) {
                       return std::string("http://192.0.2.1") +
                              std::string(FakeStore::kRegisterPath);
                     },
                     "insecure-transport",
                     "the Store register URL http://192.0.2.1 is not HTTPS and the registration "
                     "carries a credential (a bearer token), so nothing was sent"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --install-dir the retry-register verb takes C:\Morvantel: in any other folder the
// deferral names the folder, and the command it names, run as written, sends the
// registration that waits there.
TEST_F(RegistrationProcessTest, ADeferralInAnotherFolderNamesTheRetryRegisterThatSendsIt) {
  identity_.GrantClientCredentials(FakeIdentityService::AccessTokenFor("ops@example.test"));
  store_.RefuseRegistrations(503);
  UseStore(store_.RegisterUrl());
  GiveClientSecret();
  const std::string folder = "C:\\Branch Office";

  const ProcessOutcome run = install_.Install({"--skip-services", "--install-dir", folder});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const fs::path queue = install_.InstallDir(folder) / "Setup" / "register-queue.json";
  EXPECT_THAT(ProgressMessages(run),
              Contains(HasSubstr(". Payload queued at '" + queue.string() +
                                 "'. Register from the management console (Instance -> "
                                 "Register), or re-run 'morvantel-setup retry-register "
                                 "--install-dir \"" +
                                 folder + "\"' on this box to force a retry.")));

  store_.AcceptRegistrations(std::string(kInstanceToken));
  MakeQueueDue(queue);
  const ProcessOutcome retry = install_.Run({"retry-register", "--install-dir", folder});

  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  EXPECT_THAT(retry.out, HasSubstr("[retry-register] Queue: " + queue.string()));
  EXPECT_EQ(store_.Registrations().size(), 2u);
  EXPECT_EQ(RecordText(Member(json::Parse(ReadFileText(InstallRun::ManifestPath(
                                  install_.InstallDir(folder), "Default"))),
                              "registration"),
                       "status"),
            "registered");
}

// ---- A secondary and its MAIN instance --------------------------------------------------

class SecondaryRegistrationTest : public RegistrationProcessTest {
 protected:
  ProcessOutcome InstallSecondary(std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--secondary", "--instance-name", std::string(kSecondary),
                               "--main-url", gate_.ServiceUrl()});
    return install_.Install(more);
  }

  FakeMainGate gate_;
};

// The node id goes into the configuration as a JSON string escaped in full, whatever MAIN
// hands out, so the file stays one the Application Service can read.
TEST_F(SecondaryRegistrationTest, TheNodeIdLandsInTheApplicationServiceConfiguration) {
  const std::string node_id = "node-\"7\"\\branch\t1";
  gate_.AcceptNodes(node_id);

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "OK");
  EXPECT_EQ(RecordText(result, "federationStatus"), "pending");
  EXPECT_EQ(RecordText(result, "mainInstanceUrl"), gate_.ServiceUrl());
  EXPECT_FALSE(Member(result, "isMain").as_bool());

  // One id for the run: the node's fingerprint, and the store registration that waits in
  // the queue (no store is configured here).
  const std::string id = InstanceId(std::string(kSecondary));
  const std::vector<testing::RecordedRequest> sent = gate_.Registrations();
  ASSERT_EQ(sent.size(), 1u);
  const json::Value request = json::Parse(sent[0].body);
  EXPECT_EQ(RecordText(request, "NodeFingerprint"), id);
  const json::Value queued =
      json::Parse(ReadFileText(install_.InstallDir() / "Setup" / "register-queue.json"));
  const json::Value& entries = Member(queued, "pendingWebhooks");
  ASSERT_EQ(entries.items().size(), 1u);
  EXPECT_EQ(RecordText(Member(entries.items()[0], "payload"), "instanceId"), id);
  EXPECT_EQ(RecordText(request, "InstanceName"), kSecondary);
  const json::Value& services = Member(request, "Services");
  ASSERT_EQ(services.items().size(), 2u);
  EXPECT_EQ(RecordText(services.items()[0], "Name"), "Morvantel.Branch1.ApplicationService");
  EXPECT_EQ(RecordText(services.items()[1], "Name"), "Morvantel.Branch1.WorkflowService");

  const fs::path config =
      install_.InstallDir() / "Services" / "Application Service" / "appsettings.json";
  const std::string text = ReadFileText(config);
  EXPECT_THAT(text, HasSubstr(R"("NodeId": "node-\"7\"\\branch\t1")"));
  EXPECT_THAT(text, Not(HasSubstr(R"("NodeId": "")")));
  EXPECT_NO_THROW(json::Parse(text)) << text;
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress, Contains("[federation] NodeId written to " + config.string()));
  // The configuration keeps the id as the gate gave it; the line shows it as an operator's
  // text is shown, its tab escaped.
  EXPECT_THAT(progress, Contains("[federation] nodeId=node-\"7\"\\branch\\x091 status=Pending "
                                 "main=" +
                                 gate_.ServiceUrl()));
}

struct GateAnswerCase {
  const char* name;
  PeerAnswer answer;
  const char* federation_status;
  const char* line;  // a progress line of the outcome, the gate's URL after it when it ends so
};

class GateAnswerProcessTest : public SecondaryRegistrationTest,
                              public ::testing::WithParamInterface<GateAnswerCase> {};

// A refusal in any form leaves a secondary that runs normally, reported "failed" with the
// reason; the install itself is "OK".
TEST_P(GateAnswerProcessTest, EveryAnswerFormGivesItsFederationStatus) {
  gate_.AnswerRegistrations(GetParam().answer);

  const ProcessOutcome run = InstallSecondary({"--skip-services"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "OK");
  EXPECT_EQ(RecordText(result, "federationStatus"), GetParam().federation_status);
  std::string line = GetParam().line;
  if (line.ends_with("main=")) line += gate_.ServiceUrl();
  EXPECT_THAT(ProgressMessages(run), Contains(HasSubstr(line)));
  EXPECT_EQ(gate_.Registrations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GateAnswerProcessTest,
    ::testing::Values(
        GateAnswerCase{
            "RefusedWithErrors",
            PeerAnswer{.body = R"({"Status":false,"Errors":["quota reached",3,"later"]})",
                       .content_type = "application/json"},
            "failed",
            "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN refused the "
            "registration: quota reached; later"},
        GateAnswerCase{"RefusedWithMessage",
                       PeerAnswer{.body = R"({"Status":false,"Message":"not on this MAIN"})",
                                  .content_type = "application/json"},
                       "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN refused the "
                       "registration: not on this MAIN"},
        GateAnswerCase{"EmptyBody", FakeMainGate::EmptyBody(), "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN answered 200 with an "
                       "EMPTY body."},
        GateAnswerCase{"NotJson", FakeMainGate::NotJson(), "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN answered with a body "
                       "that is not JSON ("},
        GateAnswerCase{"NotAnObject", FakeMainGate::NotAnObject(), "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN answered with a JSON "
                       "value that is not an envelope object."},
        GateAnswerCase{"NoNodeId",
                       PeerAnswer{.body = R"({"Status":true,"Data":{"Status":"Pending"}})",
                                  .content_type = "application/json"},
                       "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN accepted the call "
                       "but returned no NodeId."},
        GateAnswerCase{"ServerError", PeerAnswer{.status = 500}, "failed",
                       "[warn] [federation] FEDERATION_REGISTER_FAILED: MAIN answered HTTP 500 "
                       "Internal Server Error."},
        GateAnswerCase{
            "ByteOrderMarks",
            FakeMainGate::WithByteOrderMarks(FakeMainGate::AcceptedEnvelope("node-bom", "Pending")),
            "pending", "[federation] nodeId=node-bom status=Pending main="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecondaryRegistrationTest, SkippingTheRegistrationSendsNothingToMain) {
  const ProcessOutcome run = InstallSecondary({"--skip-services", "--skip-federation-register"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "federationStatus"), "skipped");
  EXPECT_THAT(ProgressMessages(run),
              Contains("[federation] registration skipped (--skip-federation-register). Add this "
                       "node from the MAIN console before it can be managed there."));
  EXPECT_TRUE(gate_.Registrations().empty());
}

// A secondary without a MAIN URL never reaches the registration in a whole install: the
// run is refused before anything is installed.
TEST_F(SecondaryRegistrationTest, ABlankMainUrlIsRefusedBeforeTheInstall) {
  const ProcessOutcome run = install_.Install(
      {"--secondary", "--instance-name", std::string(kSecondary), "--main-url", " "});

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "MISSING_ARGUMENT");
  EXPECT_EQ(RecordText(result, "error"),
            "A secondary installation (--secondary) requires --main-url when input is not "
            "interactive.");
  EXPECT_FALSE(fs::exists(install_.ManifestPath(std::string(kSecondary))));
  EXPECT_TRUE(gate_.Registrations().empty());
}

}  // namespace
}  // namespace morvantel::e2e
