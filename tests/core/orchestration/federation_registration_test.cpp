// A secondary announcing itself to a MAIN gate on 127.0.0.1, and the addresses it gives.
#include "core/orchestration/federation_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json/json_reader.h"
#include "common/random/random_source.h"
#include "core/framework/framework_category_kind.h"
#include "core/orchestration/instance_identity.h"
#include "core/provisioning/instance_config_generator.h"
#include "tests/core/orchestration/registration_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/instance_names.h"
#include "tests/support/native_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::CapturingSink;
using morvantel::testing::FakeMainGate;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using registration_test::TestServices;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The closing log line after the gate refuses or answers badly. A failure while the request is
// still being built does not log it, as FailureWhileBuildingTheRequestIsRecorded checks with its
// single expected line.
constexpr std::string_view kStillComplete =
    "[warn] [federation] the install is COMPLETE and this node runs normally; it just will not "
    "appear in the MAIN console until it is registered. Run the install again with --force once "
    "MAIN is reachable, or add the node from the MAIN console.";

// A missing member and one that is not a string both give "(none)", so a comparison fails with a
// readable value instead of dereferencing null.
std::string Text(const json::Value& object, std::string_view name) {
  const json::Value* value = object.FindFirstExact(name);
  return value != nullptr && value->is_string() ? value->as_string() : "(none)";
}

// Sets up a secondary named Branch1 whose MAIN address leads to the fake gate. A test adjusts
// options_ or the gate's answer, calls Register(), then looks at federation_, the log, the
// recorded requests and the configuration file.
class FederationRegistrationTest : public ::testing::Test {
 protected:
  FederationRegistrationTest() {
    registration_test::UseInstallDir(options_, scratch_);
    options_.InstanceName = morvantel::testing::ParsedName("Branch1");
    options_.IsMainInstance = false;
    // The blanks and the trailing slash are deliberate: tests that reach the gate through this
    // address also prove that it is tidied before the request URL is built from it.
    options_.MainInstanceUrl = " " + gate_.ServiceUrl() + "/ ";
    options_.AppPort = 6005;
    options_.WorkflowPort = 6006;
    // The name is held twice, in the options and in their deploy settings. Some tests below change
    // just one of the two to see which one a result follows.
    options_.Deploy.InstanceName = morvantel::testing::ParsedName("Branch1");
    framework_.Version = "v1.12.0";
    // Must name the same folder as AppSettings(), since the registration looks for the
    // configuration to update through this entry.
    framework_.Directories[framework::FrameworkCategoryKind::ApplicationService] =
        (scratch_ / "Morvantel" / "Services" / "Application Service").string();
  }

  // Despite the name of the called function, the work is finished when it returns: the tests read
  // federation_ and the log right afterwards, without waiting.
  void Register() {
    RegisterWithMainAsync(options_, options_.Deploy, federation_, &framework_, &log_, {},
                          services_.services());
  }
  fs::path AppSettings() const {
    return scratch_ / "Morvantel" / "Services" / "Application Service" / "appsettings.json";
  }
  // The Application Service's configuration as the deployment writes it for a secondary.
  void DeployAppSettings() {
    // The text comes from the real generator instead of a copy in the test, so a change to how it
    // writes the NodeId slot that the registration no longer recognises makes these tests fail. No
    // node id is set here, which leaves the slot empty for the registration to fill.
    provisioning::ApplicationServiceConfigValues values;
    values.InstallPath = options_.InstallDir;
    values.InstanceName = options_.InstanceName.Text();
    values.IsMain = false;
    values.MainServiceUrl = gate_.ServiceUrl();
    values.NodeFingerprint = "fp";
    // A fixed seed keeps the generated configuration the same from run to run.
    common::random::SeededRandomSource random(7);
    WriteFile(AppSettings(),
              provisioning::InstanceConfigGenerator(random).BuildApplicationServiceConfig(values));
  }
  // Needs a file with Settings and Federation objects, because the lookups are dereferenced
  // unchecked; call it after DeployAppSettings().
  std::string NodeIdInAppSettings() const {
    const json::Value settings = json::Parse(ReadText(AppSettings()));
    return Text(*settings.FindFirstExact("Settings")->FindFirstExact("Federation"), "NodeId");
  }
  // The size expectation does not end the function, so at(0) matters: with no request recorded it
  // throws, and the test fails instead of reading past the end.
  json::Value OnlyRequest() const {
    const auto registrations = gate_.Registrations();
    EXPECT_THAT(registrations, SizeIs(1));
    return json::Parse(registrations.at(0).body);
  }

  TempDir scratch_;
  FakeMainGate gate_;
  TestServices services_;
  InstallationOptions options_;
  InstallFederationState federation_;
  framework::FrameworkInstallResult framework_;
  CapturingSink log_;
};

TEST_F(FederationRegistrationTest, MainInstanceHasNothingToRegister) {
  options_.IsMainInstance = true;
  // Starts from a different status, so the check below proves that the call sets NotApplicable and
  // does not merely leave a default.
  federation_.Status = FederationStatus::Failed;
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::NotApplicable);
  EXPECT_THAT(log_.lines, IsEmpty());
  EXPECT_THAT(gate_.Registrations(), IsEmpty());
}

TEST_F(FederationRegistrationTest, SkipFlagSendsNothing) {
  options_.SkipFederationRegister = true;
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Skipped);
  EXPECT_THAT(log_.lines, ElementsAre("[federation] registration skipped "
                                      "(--skip-federation-register). Add this node from the MAIN "
                                      "console before it can be managed there."));
  EXPECT_THAT(gate_.Registrations(), IsEmpty());
}

TEST_F(FederationRegistrationTest, BlankMainUrlSendsNothing) {
  // Blank text counts as no address, just like the missing value tried further down. The log is
  // checked before the second call because log_ keeps collecting lines across calls.
  options_.MainInstanceUrl = " \t ";
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Skipped);
  EXPECT_THAT(log_.lines, ElementsAre("[warn] [federation] no MAIN URL on this secondary install — "
                                      "nothing to register with."));
  options_.MainInstanceUrl = std::nullopt;
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Skipped);
  EXPECT_THAT(gate_.Registrations(), IsEmpty());
}

TEST_F(FederationRegistrationTest, AcceptedNodeIsPendingWithItsIdInTheConfiguration) {
  DeployAppSettings();
  gate_.AcceptNodes("node-42", "Pending");
  Register();

  EXPECT_EQ(federation_.Status, FederationStatus::Pending);
  EXPECT_EQ(federation_.NodeId, "node-42");
  EXPECT_EQ(federation_.FailureDetail, "");
  EXPECT_EQ(NodeIdInAppSettings(), "node-42");
  // Although the configured address ends in a slash, the request URL has a single one before
  // "gate". The last log line expected below shows the address with its slash but without the
  // surrounding blanks.
  const std::string gateUrl = gate_.ServiceUrl() + "/gate/runtimeservice/Federation.Register";
  EXPECT_THAT(
      log_.lines,
      ElementsAre("[federation] registering with MAIN → " + gateUrl,
                  "[federation] NodeId written to " + AppSettings().string(),
                  "[info] Registered with MAIN as PENDING — approve it in the MAIN console.",
                  "[federation] nodeId=node-42 status=Pending main=" + gate_.ServiceUrl() + "/"));
}

TEST_F(FederationRegistrationTest, RequestDescribesTheNodeWithItsInstanceId) {
  Register();
  const json::Value request = OnlyRequest();
  // Asks for the id again after the registration. The two match only if the id used in the request
  // was stored and is found again, so this also covers its persistence.
  const std::string id = ResolveOrCreateInstanceId(
      options_.InstallDir, ResolveInstanceRootDir(options_), services_.random());
  EXPECT_EQ(Text(request, "NodeFingerprint"), id);
  EXPECT_EQ(Text(request, "ServerName"), "SRV-BERLIN");
  EXPECT_EQ(Text(request, "ServerIp"), "10.20.30.40");
  EXPECT_EQ(Text(request, "InstanceName"), "Branch1");
  EXPECT_EQ(Text(request, "InstancePath"), *ResolveInstanceRootDir(options_));
  EXPECT_EQ(Text(request, "BaseUrl"), "http://10.20.30.40:6005");
  EXPECT_EQ(Text(request, "InstanceType"), "Production");
  EXPECT_EQ(Text(request, "FrameworkVersion"), "v1.12.0");
  const auto& services = request.FindFirstExact("Services")->items();
  ASSERT_THAT(services, SizeIs(2));
  EXPECT_EQ(Text(services[0], "Title"), "Morvantel Application Service (Branch1)");
  EXPECT_EQ(Text(services[0], "Url"), "http://10.20.30.40:6005");
  EXPECT_EQ(Text(services[1], "ServiceType"), "Workflow");
  // The port is sent as a JSON number, so it is read through number_text(); Text() would give
  // "(none)" for it.
  EXPECT_EQ(services[1].FindFirstExact("Port")->number_text(), "6006");
}

TEST_F(FederationRegistrationTest, NodeIdIsEscapedInFullSoNoAnswerCanBreakTheFile) {
  DeployAppSettings();
  // Pasted in unescaped, this value would end the NodeId string, close the Federation object and
  // open an "Evil" object next to it inside Settings. The backslash, newline, tab and control
  // character test the remaining escapes a JSON string needs.
  const std::string nasty = "id\"}, \"Evil\": {\"x\": \"\\\n\ttail\x01";
  gate_.AcceptNodes(nasty);
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Pending);
  EXPECT_EQ(NodeIdInAppSettings(), nasty);
  const json::Value settings = json::Parse(ReadText(AppSettings()));
  // Looks for the injected member both at the root and inside Settings, since parsing back the
  // right NodeId alone would not rule out an extra member.
  EXPECT_EQ(settings.FindFirstExact("Evil"), nullptr);
  EXPECT_EQ(settings.FindFirstExact("Settings")->FindFirstExact("Evil"), nullptr);
}

TEST_F(FederationRegistrationTest, QuoteAndBackslashAreEscapedInTheSlot) {
  DeployAppSettings();
  gate_.AcceptNodes("a\"b\\c");
  Register();
  EXPECT_NE(ReadText(AppSettings()).find(R"("NodeId": "a\"b\\c")"), std::string::npos);
}

TEST_F(FederationRegistrationTest, ConfigurationWithoutTheEmptySlotStaysAsItIsAndPending) {
  // The NodeId is empty here too, but there is no space after the colon, unlike in the generated
  // file. The slot is thus recognised by its exact text, and an unfamiliar layout brings a warning
  // and no rewrite, while the node still counts as registered.
  WriteFile(AppSettings(), R"({ "Settings": { "Federation": { "NodeId":"" } } })");
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Pending);
  EXPECT_TRUE(log_.Has(
      "[warn] [federation] the Application.Service config carries no empty NodeId slot — the "
      "heartbeat will identify this node by fingerprint instead."));
  EXPECT_EQ(ReadText(AppSettings()), R"({ "Settings": { "Federation": { "NodeId":"" } } })");
}

TEST_F(FederationRegistrationTest, NoFrameworkResultOrNoConfigurationWritesNothing) {
  // Without a framework result there is no directory in which to look for the configuration. The
  // second call has the directory but no file in it. Neither case warns, in contrast to a file
  // that lacks the slot.
  RegisterWithMainAsync(options_, options_.Deploy, federation_, nullptr, &log_, {},
                        services_.services());
  EXPECT_EQ(federation_.Status, FederationStatus::Pending);
  Register();
  EXPECT_FALSE(fs::exists(AppSettings()));
  EXPECT_THAT(log_.StartingWith("[warn]"), IsEmpty());
}

// One malformed or refusing answer of the gate and the reason it is recorded with.
struct GateAnswer {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  PeerAnswer answer;
  const char* reason;
};

// The base fixture derives from plain Test, so the parameter support is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class GateRefusalTest : public FederationRegistrationTest,
                        public ::testing::WithParamInterface<GateAnswer> {};

TEST_P(GateRefusalTest, FailsWithAClearReasonAndLeavesTheConfigurationAlone) {
  DeployAppSettings();
  const std::string before = ReadText(AppSettings());
  gate_.AnswerRegistrations(GetParam().answer);
  Register();

  EXPECT_EQ(federation_.Status, FederationStatus::Failed);
  EXPECT_EQ(federation_.FailureDetail, GetParam().reason);
  EXPECT_EQ(federation_.NodeId, "");
  EXPECT_EQ(ReadText(AppSettings()), before);
  // The reason is the last line but one, followed by the reassurance. If just one line was logged,
  // the unsigned subtraction wraps to a huge index and at() throws, which fails the test.
  EXPECT_EQ(log_.lines.at(log_.lines.size() - 2),
            "[warn] [federation] FEDERATION_REGISTER_FAILED: " + std::string(GetParam().reason));
  EXPECT_EQ(log_.lines.back(), kStillComplete);
}

// The first row shows that entries of Errors that are not strings are skipped: "duplicate node", 3
// and "quota" give "duplicate node; quota". The second spells its members in lower case, so their
// names are matched without regard to case. In no_node_id the id is the number 7, which is not
// accepted in place of a string.
INSTANTIATE_TEST_SUITE_P(
    Answers, GateRefusalTest,
    ::testing::Values(
        GateAnswer{"refusal_with_errors",
                   morvantel::testing::JsonAnswer(
                       200, R"({"Status":false,"Errors":["duplicate node",3,"quota"]})"),
                   "MAIN refused the registration: duplicate node; quota"},
        GateAnswer{"refusal_with_message",
                   morvantel::testing::JsonAnswer(200, R"({"status":false,"message":"closed"})"),
                   "MAIN refused the registration: closed"},
        GateAnswer{"empty_body", FakeMainGate::EmptyBody(),
                   "MAIN answered 200 with an EMPTY body. That is what an unregistered gate name "
                   "looks like: the MAIN instance is running an Application.Service build that "
                   "does not expose Federation.Register. Update MAIN, then approve this node "
                   "manually or run the install again with --force."},
        GateAnswer{"not_an_object", FakeMainGate::NotAnObject(),
                   "MAIN answered with a JSON value that is not an envelope object."},
        GateAnswer{"no_node_id", morvantel::testing::JsonAnswer(200, R"({"Data":{"NodeId":7}})"),
                   "MAIN accepted the call but returned no NodeId."},
        GateAnswer{"http_error", PeerAnswer{.status = 503},
                   "MAIN answered HTTP 503 Service Unavailable."}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept out of the table above because the reason ends with the parser's own wording, so just its
// beginning can be compared.
TEST_F(FederationRegistrationTest, BodyThatIsNotJsonFailsNamingTheParserReason) {
  gate_.AnswerRegistrations(FakeMainGate::NotJson());
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Failed);
  EXPECT_TRUE(federation_.FailureDetail.starts_with("MAIN answered with a body that is not JSON ("))
      << federation_.FailureDetail;
}

// Byte order marks are not part of JSON and must be dropped at both ends before parsing. The
// envelope is built with an empty second argument, and the log still reports the status as
// Pending.
TEST_F(FederationRegistrationTest, EnvelopeBetweenByteOrderMarksIsAccepted) {
  gate_.AnswerRegistrations(
      FakeMainGate::WithByteOrderMarks(FakeMainGate::AcceptedEnvelope("node-7", "")));
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Pending);
  EXPECT_EQ(federation_.NodeId, "node-7");
  EXPECT_TRUE(
      log_.Has("[federation] nodeId=node-7 status=Pending main=" + gate_.ServiceUrl() + "/"));
}

TEST_F(FederationRegistrationTest, UnreachableMainFailsWithoutThrowing) {
  // Relies on nothing listening on port 1 of the local machine, so that the connection fails.
  options_.MainInstanceUrl = "http://127.0.0.1:1";
  EXPECT_NO_THROW(Register());
  EXPECT_EQ(federation_.Status, FederationStatus::Failed);
  EXPECT_TRUE(federation_.FailureDetail.starts_with("MAIN could not be reached: "));
}

TEST_F(FederationRegistrationTest, FailureWhileBuildingTheRequestIsRecorded) {
  // A blank directory counts as empty and makes building the request fail. That error must end up
  // in the state and the log instead of escaping to the caller.
  options_.InstallDir = " ";
  Register();
  EXPECT_EQ(federation_.Status, FederationStatus::Failed);
  EXPECT_EQ(federation_.FailureDetail, "installDir must not be empty.");
  EXPECT_THAT(log_.lines, ElementsAre("[warn] [federation] FEDERATION_REGISTER_FAILED: installDir "
                                      "must not be empty."));
}

TEST_F(FederationRegistrationTest, TheDefaultInstanceUsesItsFolderAndTheRootFingerprint) {
  // Only the options' name changes. The default instance reports its own folder under
  // Apps/Instance, while its fingerprint comes from the Cache folder of the install root.
  options_.InstanceName = common::instance_layout::InstanceName::Default();
  Register();
  const json::Value request = OnlyRequest();
  EXPECT_EQ(Text(request, "InstancePath"),
            (fs::path(options_.InstallDir) / "Apps" / "Instance" / "Default").string());
  // Read after Register(), which creates the file. The comparison is exact, so the file must hold
  // the bare id without a line break at its end.
  EXPECT_EQ(Text(request, "NodeFingerprint"),
            ReadText(fs::path(options_.InstallDir) / "Cache" / "instance.fingerprint"));
}

TEST_F(FederationRegistrationTest, ServicesSkippedKeepTheDefaultServiceNamesButTheTitles) {
  // Now the deploy settings say Default while the options still say Branch1: the service names
  // follow the former, the titles the latter.
  options_.Deploy.InstanceName = morvantel::testing::ParsedName("Default");
  const auto services = BuildFederationServices(options_, options_.Deploy, services_.services());
  InstallationOptions defaults;
  EXPECT_EQ(services[0].Name, defaults.Deploy.ResolveApplicationServiceName());
  EXPECT_EQ(services[1].Name, defaults.Deploy.ResolveWorkflowServiceName());
  EXPECT_EQ(services[0].Title, "Morvantel Application Service (Branch1)");
}

TEST_F(FederationRegistrationTest, ServicePathsHaveNoDoubledSeparator) {
  using morvantel::testing::AbsolutePath;
  using morvantel::testing::NativeText;
  // The directory ends in a separator, so plain joining of text would double it before "Services".
  options_.InstallDir = morvantel::testing::NativeTextWithSeparator(AbsolutePath("srv/Morvantel"));
  const auto services = BuildFederationServices(options_, options_.Deploy, services_.services());
  EXPECT_EQ(services[0].Path,
            NativeText(AbsolutePath("srv/Morvantel/Services/Application Service")));
  EXPECT_EQ(services[1].Path, NativeText(AbsolutePath("srv/Morvantel/Services/Workflow Service")));
}

TEST_F(FederationRegistrationTest, WithoutAnOutboundAddressTheComputerNameIsTheHost) {
  services_.SetOutboundAddress("");
  EXPECT_EQ(ResolveOwnGateBaseUrl(options_, services_.services()), "http://SRV-BERLIN:6005");
  EXPECT_EQ(BuildFederationServices(options_, options_.Deploy, services_.services())[1].Url,
            "http://SRV-BERLIN:6006");
}

struct InstanceTypeCase {
  std::optional<std::string_view> text;
  const char* expected;
};

class NormalizeInstanceTypeTest : public ::testing::TestWithParam<InstanceTypeCase> {};

TEST_P(NormalizeInstanceTypeTest, KnowsDevelopmentAndTestElseProduction) {
  EXPECT_EQ(NormalizeInstanceType(GetParam().text), GetParam().expected);
}

// Surrounding blanks and letter case do not matter, so " DEVELOPMENT " gives "Development".
// Unknown words, empty text and a missing value all fall back to "Production".
INSTANTIATE_TEST_SUITE_P(Words, NormalizeInstanceTypeTest,
                         ::testing::Values(InstanceTypeCase{" DEVELOPMENT ", "Development"},
                                           InstanceTypeCase{"test", "Test"},
                                           InstanceTypeCase{"Test", "Test"},
                                           InstanceTypeCase{"staging", "Production"},
                                           InstanceTypeCase{"", "Production"},
                                           InstanceTypeCase{std::nullopt, "Production"}));

// The inputs that decide the portal's address, with the URL expected from them. The rows fill the
// members by position, so a new member in the middle would shift the values after it.
struct PortalCase {
  const char* name;
  std::optional<std::string> domain;
  std::string host_name;
  std::int32_t http_port;
  bool self_signed;
  // Has no effect while self_signed is false: several rows set 443 and still expect a plain http
  // address.
  std::optional<std::int32_t> https_port;
  const char* expected;
};

class OwnPortalUrlTest : public ::testing::TestWithParam<PortalCase> {};

// Domain and host name are set separately because the domain comes first; the host name is used
// when the domain is blank, and localhost when both are.
TEST_P(OwnPortalUrlTest, GivesThePortalsPublicAddress) {
  InstallationOptions options;
  options.Domain = GetParam().domain;
  options.Deploy.WebPortalHostName = GetParam().host_name;
  options.Deploy.WebPortalHttpPort = GetParam().http_port;
  options.Deploy.GenerateSelfSignedCertificate = GetParam().self_signed;
  options.Deploy.WebPortalHttpsPort = GetParam().https_port;
  EXPECT_EQ(ResolveOwnPortalUrl(options, options.Deploy), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OwnPortalUrlTest,
    ::testing::Values(
        PortalCase{"domain_with_scheme_and_path", "https://h/app/", "", 8080, false, 443,
                   "http://h:8080"},
        PortalCase{"default_http_port_left_out", "https://h/app/", "", 80, false, 443, "http://h"},
        PortalCase{"nothing_set", std::nullopt, "", 80, false, 443, "http://localhost:80"},
        PortalCase{"port_zero_is_80", std::nullopt, " ", 0, false, 443, "http://localhost:80"},
        PortalCase{"host_name_when_no_domain", " ", " portal.example ", 8080, false, 443,
                   "http://portal.example:8080"},
        PortalCase{"https_when_a_certificate_is_asked_for", "portal.example", "", 80, true, 8443,
                   "https://portal.example:8443"},
        PortalCase{"default_https_port_left_out", "portal.example", "", 80, true, std::nullopt,
                   "https://portal.example"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::orchestration
