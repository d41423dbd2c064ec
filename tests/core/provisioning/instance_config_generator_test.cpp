/*
 * Checks the texts InstanceConfigGenerator builds for the Application Service and the Workflow
 * Service, and how they reach the disk. A random source is passed in, so a counting source makes
 * tokens and secrets predictable where whole files are compared, and a seeded one is used where
 * values must differ. Single options are checked by looking for one whole line in a typical file.
 * Writing the workflow file also reads the file it replaces, because an earlier forwarder secret
 * has to survive; the returned origin tells which source won. The last tests cover WriteAtomic,
 * including failed writes.
 */
#include "core/provisioning/instance_config_generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "tests/core/provisioning/counting_random.h"
#include "tests/support/host_config_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using Origin = InstanceConfigGenerator::ForwarderSecretOrigin;

// A stand-in for the retired shared value; the generator is configured with its digest.
constexpr const char* kLegacyForwarderSecret = "morvantel-workflow-forwarder-shared-secret";

// The generator compares digests, so it is given the SHA-256 of the value in hexadecimal and not
// the value itself.
std::string LegacyDigest() {
  return tools::package_builders::Sha256Hex(kLegacyForwarderSecret);
}
// What CountingRandom gives for the first secret and the tokens after 0 and 32 bytes.
constexpr const char* kCountingSecret =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// A version 4 UUID in upper case: the seventh byte 06 becomes 46 to carry the version, and the
// ninth byte 08 becomes 88 to carry the variant bits.
constexpr const char* kFirstToken = "00010203-0405-4607-8809-0A0B0C0D0E0F";
// The secret uses up bytes 00 to 1F, so the token starts at 20. Version and variant turn byte 26
// into 46 and byte 28 into A8.
constexpr const char* kTokenAfterSecret = "20212223-2425-4627-A829-2A2B2C2D2E2F";

// The trailing slash of the install path is deliberate: the expected files have the root without
// it. MainSite and BindHost stay at their defaults, which the fixed layout test thereby covers.
ApplicationServiceConfigValues TypicalMain() {
  ApplicationServiceConfigValues v;
  v.InstallPath = "/srv/morvantel/";
  v.InstanceName = "Default";
  v.AppPort = 5005;
  v.ManagementPort = 5007;
  v.IsMain = true;
  v.HeartbeatSeconds = 300;
  return v;
}

// Neither a main site nor a supplied secret is set, so the site comes from the app port and the
// secret from the earlier file or the random source.
WorkflowServiceConfigValues TypicalWorkflow() {
  WorkflowServiceConfigValues v;
  v.InstallPath = "/srv/morvantel";
  v.AppPort = 5005;
  v.WorkflowPort = 5006;
  return v;
}

// Starts a new counting source on every call, so the token is kFirstToken however often a test
// generates.
std::string Generated(const ApplicationServiceConfigValues& values) {
  testing::CountingRandom random;
  return InstanceConfigGenerator(random).BuildApplicationServiceConfig(values);
}

// EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile in a
// function that returns one. If stat fails, the zeroed struct yields 0.
unsigned PermissionBits(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// Compares every byte, so any change to spacing, member order or line ends has to be made in the
// shared expected text as well. The service folders do not exist beforehand; the write creates
// them.
TEST(ApplicationServiceConfig, MainInstanceFileIsExactlyTheFixedLayout) {
  TempDir dir;
  const fs::path file = dir / "Services/Application Service/appsettings.json";
  testing::CountingRandom random;
  InstanceConfigGenerator(random).WriteApplicationServiceConfig(file, TypicalMain());

  // Fields left out here take the defaults of the expected-text helper. The management service
  // port is the app port plus 100, so 5005 gives 5105.
  const std::string expected = morvantel::testing::ExpectedApplicationServiceConfig({
      .root = "/srv/morvantel",
      .app_port = 5005,
      .main_site = "http://localhost:5005",
      .token = kFirstToken,
      .management_port = 5007,
      .management_service_port = 5105,
  });
  EXPECT_EQ(ReadText(file), expected);
  // The install flow puts the granted node id between these two quotes.
  const std::string text = ReadText(file);
  // The first and the last match are at the same place, so the slot does not occur twice. A second
  // one would make it unclear where the node id belongs.
  EXPECT_EQ(text.find("\"NodeId\": \"\""), text.rfind("\"NodeId\": \"\""));
}

// The opposite of the typical main instance: the optional blocks are filled and the texts are
// padded with spaces to show that they are trimmed. The store URL also loses both trailing
// slashes, a heartbeat of 0 becomes 300, service port 6110 is 6010 plus 100, and the main service
// URL alone switches federation on.
TEST(ApplicationServiceConfig, SecondaryWithFederationAndUpdateBlockIsExactlyTheFixedLayout) {
  ApplicationServiceConfigValues v;
  v.InstallPath = "/srv/morvantel";
  v.InstanceName = "Branch";
  v.AppPort = 6010;
  v.ManagementPort = 6012;
  v.IsMain = false;
  v.ModeType = "Test";
  v.MainSite = "https://portal.example.test";
  v.BindHost = " 0.0.0.0 ";
  v.MainServiceUrl = " https://main.example.test:7443 ";
  v.NodeFingerprint = " fp-1 ";
  v.HeartbeatSeconds = 0;
  v.StoreBaseUrl = " https://store.example.test// ";
  v.StorePackageKey = " MFkwEwYHKoZIzj0CAQ== ";

  const std::string expected = morvantel::testing::ExpectedApplicationServiceConfig({
      .root = "/srv/morvantel",
      .instance = "Branch",
      .bind_host = "0.0.0.0",
      .app_port = 6010,
      .main_site = "https://portal.example.test",
      .token = kFirstToken,
      .mode_type = "Test",
      .is_main = false,
      .management_port = 6012,
      .management_service_port = 6110,
      .federation_enabled = true,
      .main_service_url = "https://main.example.test:7443",
      .node_fingerprint = "fp-1",
      .heartbeat_seconds = 300,
      .store_base_url = "https://store.example.test",
      .store_public_key = "MFkwEwYHKoZIzj0CAQ==",
  });
  EXPECT_EQ(Generated(v), expected);
}

// Each case changes one aspect of TypicalMain and names the line in which the change must show.
struct OptionCase {
  const char* name;
  std::function<void(ApplicationServiceConfigValues&)> change;
  const char* line;  // a whole line of the file, without its line feed

  friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }
};

class ApplicationServiceOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ApplicationServiceOption, ShowsInItsLine) {
  ApplicationServiceConfigValues values = TypicalMain();
  GetParam().change(values);
  const std::string text = Generated(values);
  // The line feeds on both sides force a match of the complete line, including indentation and
  // trailing comma. A failure prints the generated file.
  EXPECT_NE(text.find(std::string("\n") + GetParam().line + "\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationServiceOption,
    ::testing::Values(
        OptionCase{"BlankMainSiteUsesTheAppPort",
                   [](auto& v) { v.MainSite = "  ", v.AppPort = 5105; },
                   "    \"MainSite\": \"http://localhost:5105\","},
        OptionCase{"MainSiteAsGiven", [](auto& v) { v.MainSite = "https://p.example.test/"; },
                   "    \"MainSite\": \"https://p.example.test/\","},
        OptionCase{"BindHostTrimmed", [](auto& v) { v.BindHost = " 10.0.0.5 "; },
                   "  \"Kestrel\": { \"EndPoints\": { \"Http\": { \"Url\": "
                   "\"http://10.0.0.5:5005\" } } },"},
        OptionCase{"BlankBindHostIsLoopback", [](auto& v) { v.BindHost = " \t"; },
                   "  \"Kestrel\": { \"EndPoints\": { \"Http\": { \"Url\": "
                   "\"http://127.0.0.1:5005\" } } },"},
        OptionCase{"ModeType", [](auto& v) { v.ModeType = "Development"; },
                   "      \"Type\": \"Development\","},
        OptionCase{"BlankModeTypeIsProduction", [](auto& v) { v.ModeType = " "; },
                   "      \"Type\": \"Production\","},
        OptionCase{"Secondary", [](auto& v) { v.IsMain = false; }, "      \"Main\": false,"},
        OptionCase{"PortsAndServicePortAHundredAbove",
                   [](auto& v) { v.AppPort = 7000, v.ManagementPort = 7002; },
                   "      \"Management\": { \"UIPOrt\": 7002, \"ServicePort\": 7100, "
                   "\"StartType\": \"Always\" }"},
        OptionCase{"WhiteSpaceMainServiceUrlLeavesFederationOff",
                   [](auto& v) { v.MainServiceUrl = "   "; }, "      \"Enabled\": false,"},
        OptionCase{"MainServiceUrlTurnsFederationOn",
                   [](auto& v) { v.MainServiceUrl = "https://main.example.test"; },
                   "      \"Enabled\": true,"},
        OptionCase{"NodeIdTrimmed", [](auto& v) { v.NodeId = " node-7 "; },
                   "      \"NodeId\": \"node-7\","},
        OptionCase{"Heartbeat", [](auto& v) { v.HeartbeatSeconds = 45; },
                   "      \"HeartbeatSeconds\": 45"},
        OptionCase{"NegativeHeartbeatIs300", [](auto& v) { v.HeartbeatSeconds = -5; },
                   "      \"HeartbeatSeconds\": 300"},
        OptionCase{"InstanceName", [](auto& v) { v.InstanceName = "Lab"; },
                   "    \"MainPath\": \"/srv/morvantel/Apps/Instance/Lab/Applications/\","},
        OptionCase{"TrailingBackslashesAndSlashesOfTheInstallPathGo",
                   [](auto& v) { v.InstallPath = "/srv/morvantel\\/\\"; },
                   "    \"PortalPath\": \"/srv/morvantel/Web/\","},
        OptionCase{"BackslashesOfAPathAreDoubled",
                   [](auto& v) { v.InstallPath = "C:\\Morvantel\\"; },
                   "    \"PortalPath\": \"C:\\\\Morvantel/Web/\","},
        OptionCase{"QuotesInAPathAreEscaped", [](auto& v) { v.InstanceName = "a\"b"; },
                   "    \"MainPath\": \"/srv/morvantel/Apps/Instance/a\\\"b/Applications/\","},
        OptionCase{"UpdateBlockClosesTheFile", [](auto& v) { v.StorePackageKey = "KEY"; },
                   "  },\n  \"Update\": {"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last block must end without a comma when no Update block follows, since a comma before the
// closing brace is not valid JSON.
TEST(ApplicationServiceConfig, WithoutUpdateBlockDiagnosticsCloseTheFile) {
  EXPECT_NE(Generated(TypicalMain()).find("\n  }\n}\n"), std::string::npos);
  EXPECT_EQ(Generated(TypicalMain()).find("\"Update\""), std::string::npos);
}

// Both writes share one generator, so the random source moves on between them. The fixed seed
// keeps the outcome the same on every run.
TEST(ApplicationServiceConfig, EveryWriteMakesANewUpperCaseToken) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  common::random::SeededRandomSource random(3);
  const InstanceConfigGenerator generator(random);
  // The 4 and the class 89AB stand where a version 4 UUID keeps its version and variant; the
  // letters are accepted in upper case only.
  const std::regex token_line(
      "\"Token\": \"([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})\"");
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    generator.WriteApplicationServiceConfig(file, TypicalMain());
    std::smatch match;
    // The match holds iterators into this string, so it needs a named variable that lives as long
    // as the match is used.
    const std::string text = ReadText(file);
    ASSERT_TRUE(std::regex_search(text, match, token_line)) << text;
    // Stored as a string of its own, because the match and the text end with each pass of the
    // loop.
    tokens.push_back(match[1]);
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

// The block is the exact text of the last member of the file, or an empty string when there is
// nothing to write.
struct UpdateCase {
  const char* name;
  const char* url;
  const char* key;
  const char* block;

  friend void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }
};

class UpdateBlockText : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateBlockText, HoldsOnlyTheGivenValues) {
  EXPECT_EQ(InstanceConfigGenerator::UpdateBlock(GetParam().url, GetParam().key), GetParam().block);
}

// Values are trimmed first and then lose trailing slashes, so a URL of blanks and slashes ends up
// empty and produces no block. A member without a value is left out and not written as an empty
// string, and the comma between the members appears only when both are present.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateBlockText,
    ::testing::Values(
        UpdateCase{"NoneWhenBothEmpty", "", "", ""},
        UpdateCase{"NoneWhenBothBlank", "  ", "\t", ""},
        UpdateCase{"NoneForAUrlOfSlashesOnly", " // ", "", ""},
        UpdateCase{"UrlLosesEveryTrailingSlash", "https://store.example.test//", "",
                   "  \"Update\": {\n    \"StoreBaseUrl\": \"https://store.example.test\"\n  }\n"},
        UpdateCase{"KeyAlone", "",
                   " KEY== ", "  \"Update\": {\n    \"StorePublicKeyBase64\": \"KEY==\"\n  }\n"},
        UpdateCase{"Both", " https://s.example.test/api/ ", "KEY",
                   "  \"Update\": {\n    \"StoreBaseUrl\": \"https://s.example.test/api\",\n"
                   "    \"StorePublicKeyBase64\": \"KEY\"\n  }\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts are std::string and not const char* because one of them holds a NUL, at which a plain
// C string would end.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;

  friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class JsonEscapeText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeText, EscapesWhatTheFileNeeds) {
  EXPECT_EQ(InstanceConfigGenerator::JsonEscape(GetParam().text), GetParam().escaped);
}

// The control character literal is split in two because b is a hexadecimal digit and would
// otherwise join the escape \x01; its length of 4 counts a, 01, b and 1F. For broken UTF-8 each
// bad byte gives one replacement character: C3 without a continuation gives one, and FF, E2 and 82
// give three. A backslash followed by a quote becomes four characters, since both are escaped
// separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscapeText,
    ::testing::Values(
        EscapeCase{"Empty", "", ""}, EscapeCase{"Backslash", "C:\\Morvantel", "C:\\\\Morvantel"},
        EscapeCase{"Quote", "a\"b", "a\\\"b"},
        EscapeCase{"EscapedQuoteIsNotUndone", "\\\"", "\\\\\\\""},
        EscapeCase{"LineBreaksAndTab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        // Raw control characters would make the file unreadable JSON.
        EscapeCase{"OtherControlCharacters",
                   std::string("a\x01"
                               "b\x1f",
                               4),
                   "a\\u0001b\\u001F"},
        EscapeCase{"NulCharacter", std::string("a\0b", 3), "a\\u0000b"},
        // Bytes that are no UTF-8 would make the file unreadable JSON too.
        EscapeCase{"InvalidUtf8", "a\xC3(b\xFF\xE2\x82", "a\uFFFD(b\uFFFD\uFFFD\uFFFD"},
        EscapeCase{"ValidUtf8Kept", "caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
        EscapeCase{"HtmlAndNonAsciiAsTheyAre", "<a href='x'>&+ Zürich", "<a href='x'>&+ Zürich"},
        EscapeCase{"SolidusAsItIs", "http://x/y", "http://x/y"}),
    [](const auto& info) { return std::string(info.param.name); });

// The secret is drawn before the token: it takes bytes 0 to 31 and the token the next 16. Swapping
// the two draws would change both expected values although the layout stayed the same.
TEST(WorkflowServiceConfig, FirstInstallFileIsExactlyTheFixedLayout) {
  TempDir dir;
  const fs::path file = dir / "Services/Workflow Service/appsettings.json";
  testing::CountingRandom random;
  const Origin origin =
      InstanceConfigGenerator(random).WriteWorkflowServiceConfig(file, TypicalWorkflow());

  EXPECT_EQ(origin, Origin::Generated);
  const std::string expected = morvantel::testing::ExpectedWorkflowServiceConfig({
      .root = "/srv/morvantel",
      .app_port = 5005,
      .workflow_port = 5006,
      .main_site = "http://localhost:5005",
      .forwarder_secret = kCountingSecret,
      .token = kTokenAfterSecret,
  });
  EXPECT_EQ(ReadText(file), expected);
}

// The secret is passed in directly, so this path neither reads an earlier file nor chooses a
// secret.
TEST(WorkflowServiceConfig, MainSiteAndPortsShowInTheirLines) {
  WorkflowServiceConfigValues values = TypicalWorkflow();
  values.MainSite = "https://portal.example.test";
  values.AppPort = 6010;
  values.WorkflowPort = 6011;
  values.InstallPath = "C:\\Morvantel\\";
  testing::CountingRandom random;
  const std::string text = InstanceConfigGenerator(random).BuildWorkflowServiceConfig(values, "s");
  // Adjacent literals join, so the list holds three lines. This file spells the member Endpoints,
  // while the Application Service file has EndPoints; code that looks names up by exact case has
  // to follow each spelling.
  for (const char* line :
       {"    \"MainSite\": \"https://portal.example.test\",",
        "  \"Settings\": { \"AppServiceUrl\": \"http://127.0.0.1:6010\", \"MainPath\": "
        "\"C:\\\\Morvantel/Apps\" },",
        "  \"Kestrel\": { \"Endpoints\": { \"Http\": { \"Url\": \"http://127.0.0.1:6011\" } } "
        "},"}) {
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n"
                                                                             << text;
  }
}

// An absent previous value means that no file exists, which differs from an empty string, a file
// without content. The secret is held unescaped, as a reader of the JSON would get it.
struct SecretCase {
  const char* name;
  std::optional<std::string> previous;  // the earlier file's content; none: no file
  std::optional<std::string> supplied;
  std::string secret;
  Origin origin;

  friend void PrintTo(const SecretCase& c, std::ostream* out) { *out << c.name; }
};

class ForwarderSecretResolution : public ::testing::TestWithParam<SecretCase> {};

// The earlier file sits at the very path that is written, so the secret has to be read before the
// replacement.
TEST_P(ForwarderSecretResolution, KeepsSuppliesOrGenerates) {
  const SecretCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  if (c.previous) WriteFile(file, *c.previous);
  WorkflowServiceConfigValues values = TypicalWorkflow();
  values.SuppliedSecret = c.supplied;
  testing::CountingRandom random;

  // The digest is passed in so that the retired value can be told from an ordinary kept one.
  EXPECT_EQ(
      InstanceConfigGenerator(random, LegacyDigest()).WriteWorkflowServiceConfig(file, values),
      c.origin);
  // The expected secret is escaped in the same way as the file content; without that, the case
  // with quotes and a backslash would not match.
  EXPECT_NE(ReadText(file).find("\n  \"Security\": { \"ForwarderSecret\": \"" +
                                InstanceConfigGenerator::JsonEscape(c.secret) + "\" },\n"),
            std::string::npos)
      << ReadText(file);
}

const char* const kPreviousWithSecret =
    R"({ "Security": { "ForwarderSecret": "  kept-secret  " } })";

// A supplied secret that is not blank wins, then a string that is not blank in the earlier file,
// then a generated one. Anything unusable in the earlier file, such as broken JSON, a number or a
// name in other case, leads to a new secret and not to an error. The retired value is kept too and
// only reported as PreservedLegacy. Comments and trailing commas are tolerated, and of repeated
// members the last one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwarderSecretResolution,
    ::testing::Values(
        SecretCase{"NoPreviousFile", std::nullopt, std::nullopt, kCountingSecret,
                   Origin::Generated},
        SecretCase{"PreviousSecretKeptTrimmed", kPreviousWithSecret, std::nullopt, "kept-secret",
                   Origin::Preserved},
        SecretCase{
            "LegacySecretKeptAndReported",
            std::string(R"({"Security":{"ForwarderSecret":")") + kLegacyForwarderSecret + "\"}}",
            std::nullopt, kLegacyForwarderSecret, Origin::PreservedLegacy},
        SecretCase{"HandEditedFileWithCommentsAndTrailingCommas",
                   "\xEF\xBB\xBF// edited\n{ \"Security\": { /* rotated */ \"ForwarderSecret\": "
                   "\"edited\", }, }",
                   std::nullopt, "edited", Origin::Preserved},
        SecretCase{"LastOfRepeatedMembersCounts",
                   R"({"Security":{"ForwarderSecret":"first","ForwarderSecret":"last"}})",
                   std::nullopt, "last", Origin::Preserved},
        SecretCase{"SecretWithQuotesSurvives", R"({"Security":{"ForwarderSecret":"a\"b\\c"}})",
                   std::nullopt, "a\"b\\c", Origin::Preserved},
        SecretCase{"MemberNamesAreExact", R"({"security":{"forwarderSecret":"x"}})", std::nullopt,
                   kCountingSecret, Origin::Generated},
        SecretCase{"SecretNotAString", R"({"Security":{"ForwarderSecret":42}})", std::nullopt,
                   kCountingSecret, Origin::Generated},
        SecretCase{"BlankSecret", R"({"Security":{"ForwarderSecret":"   "}})", std::nullopt,
                   kCountingSecret, Origin::Generated},
        SecretCase{"SecurityNotAnObject", R"({"Security":"x"})", std::nullopt, kCountingSecret,
                   Origin::Generated},
        SecretCase{"RootNotAnObject", R"(["x"])", std::nullopt, kCountingSecret, Origin::Generated},
        SecretCase{"NotJson", "Security: x", std::nullopt, kCountingSecret, Origin::Generated},
        SecretCase{"EmptyFile", "", std::nullopt, kCountingSecret, Origin::Generated},
        SecretCase{"SuppliedWinsTrimmed", kPreviousWithSecret, " given ", "given",
                   Origin::Supplied},
        SecretCase{"BlankSuppliedFallsBackToThePreviousFile", kPreviousWithSecret, " ",
                   "kept-secret", Origin::Preserved}),
    [](const auto& info) { return std::string(info.param.name); });

// The source has moved on after the first write, so a second generated secret would differ;
// equality shows that the first one was really read back.
TEST(ForwarderSecret, RedeploymentKeepsTheGeneratedSecret) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  common::random::SeededRandomSource random(5);
  const InstanceConfigGenerator generator(random);
  ASSERT_EQ(generator.WriteWorkflowServiceConfig(file, TypicalWorkflow()), Origin::Generated);
  const std::optional<std::string> first = InstanceConfigGenerator::TryReadForwarderSecret(file);
  // Stops here when nothing was read, since two absent values would compare equal below and prove
  // nothing.
  ASSERT_TRUE(first.has_value());

  EXPECT_EQ(generator.WriteWorkflowServiceConfig(file, TypicalWorkflow()), Origin::Preserved);
  EXPECT_EQ(InstanceConfigGenerator::TryReadForwarderSecret(file), first);
}

// The 32 random bytes are written as two digits each, which gives 64 characters. Two calls on one
// generator must differ, as each draws new bytes.
TEST(ForwarderSecret, GeneratedSecretsAre64LowerCaseHexDigitsOfFreshBytes) {
  testing::CountingRandom counting;
  EXPECT_EQ(InstanceConfigGenerator(counting).GenerateForwarderSecret(), kCountingSecret);

  common::random::SeededRandomSource random(9);
  const InstanceConfigGenerator seeded(random);
  const std::string one = seeded.GenerateForwarderSecret();
  EXPECT_TRUE(std::regex_match(one, std::regex("[0-9a-f]{64}"))) << one;
  EXPECT_NE(one, seeded.GenerateForwarderSecret());
  EXPECT_FALSE(
      InstanceConfigGenerator(counting, LegacyDigest()).IsLegacySharedForwarderSecret(one));
}

// The value is compared exactly as passed: a single leading space already gives a different
// digest. The digest is not accepted in place of the value either.
TEST(ForwarderSecret, OnlyTheRetiredValueItselfIsLegacy) {
  testing::CountingRandom random;
  const InstanceConfigGenerator generator(random, LegacyDigest());
  EXPECT_TRUE(generator.IsLegacySharedForwarderSecret(kLegacyForwarderSecret));
  EXPECT_FALSE(generator.IsLegacySharedForwarderSecret(std::string(" ") + kLegacyForwarderSecret));
  EXPECT_FALSE(generator.IsLegacySharedForwarderSecret(LegacyDigest()));
  EXPECT_FALSE(generator.IsLegacySharedForwarderSecret(""));
}

// Leaving the digest out and passing an empty one have the same effect: the check is off and even
// the retired value counts as ordinary.
TEST(ForwarderSecret, WithoutTheRetiredDigestNothingIsLegacy) {
  testing::CountingRandom random;
  EXPECT_FALSE(
      InstanceConfigGenerator(random).IsLegacySharedForwarderSecret(kLegacyForwarderSecret));
  EXPECT_FALSE(
      InstanceConfigGenerator(random, "").IsLegacySharedForwarderSecret(kLegacyForwarderSecret));
}

// A path that cannot hold a secret gives an absent value and no exception, which lets a first
// installation go on to generate one.
TEST(ForwarderSecret, NothingToReadForABlankPathOrAFolder) {
  TempDir dir;
  EXPECT_EQ(InstanceConfigGenerator::TryReadForwarderSecret(""), std::nullopt);
  EXPECT_EQ(InstanceConfigGenerator::TryReadForwarderSecret(" "), std::nullopt);
  EXPECT_EQ(InstanceConfigGenerator::TryReadForwarderSecret(dir.path()), std::nullopt);
}

TEST(ForwarderSecret, OriginNames) {
  EXPECT_EQ(InstanceConfigGenerator::NameOf(Origin::Generated), "Generated");
  EXPECT_EQ(InstanceConfigGenerator::NameOf(Origin::Preserved), "Preserved");
  EXPECT_EQ(InstanceConfigGenerator::NameOf(Origin::PreservedLegacy), "PreservedLegacy");
  EXPECT_EQ(InstanceConfigGenerator::NameOf(Origin::Supplied), "Supplied");
  // The number is pinned besides the names, so moving Supplied or putting an enumerator before it
  // fails here.
  EXPECT_EQ(static_cast<int>(Origin::Supplied), 3);
}

// ADD_FAILURE records the error and lets the loop go on to the second path, whereas FAIL would
// leave the test at the first.
TEST(WriteAtomic, RefusesABlankPath) {
  for (const char* path : {"", "   "}) {
    try {
      InstanceConfigGenerator::WriteAtomic(path, "{}");
      ADD_FAILURE() << "no error for '" << path << "'";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_STREQ(error.what(), "appsettings path is required.");
      EXPECT_EQ(error.ParamName(), "path");
    }
  }
}

// Neither a nor a/b exists beforehand. Comparing the whole text also rules out a byte order mark,
// which would stand in front of the brace.
TEST(WriteAtomic, CreatesTheFolderAndWritesOwnerOnlyBytesWithoutBom) {
  TempDir dir;
  const fs::path file = dir / "a/b/appsettings.json";
  InstanceConfigGenerator::WriteAtomic(file, "{\n  \"Zürich\": 1\n}\n");
  EXPECT_EQ(ReadText(file), "{\n  \"Zürich\": 1\n}\n");
  EXPECT_EQ(PermissionBits(file), 0600u);
}

TEST(WriteAtomic, ReplacesTheWholeFileAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path file = dir / "appsettings.json";
  // The old content is much longer than the new one, so any part of it left behind would show in
  // the comparison.
  WriteFile(file, std::string(4096, 'x'));
  ::chmod(file.c_str(), 0644);
  InstanceConfigGenerator::WriteAtomic(file, "{}\n");
  EXPECT_EQ(ReadText(file), "{}\n");
  EXPECT_EQ(PermissionBits(file), 0600u);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"appsettings.json"});
}

// The target is a folder with a file in it, so the new content can be prepared but not put in
// place. The error must reach the caller, and the listing shows both that the kept file survives
// and that no temporary file is left.
TEST(WriteAtomic, AFailedReplaceLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir dir;
  // A folder in the file's place cannot be replaced by a file, not even by the superuser.
  const fs::path target = dir / "appsettings.json";
  WriteFile(target / "keep.txt", "kept");
  EXPECT_THROW(InstanceConfigGenerator::WriteAtomic(target, "{}\n"), fs::filesystem_error);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"appsettings.json/keep.txt"});

  testing::CountingRandom random;
  // The same failure through the public writer: no secret can be read from a folder, so one is
  // generated, and the error of the final replacement is still passed on.
  EXPECT_THROW(
      InstanceConfigGenerator(random).WriteWorkflowServiceConfig(target, TypicalWorkflow()),
      fs::filesystem_error);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"appsettings.json/keep.txt"});
}

// The parent of the target is a regular file, so the write already fails at creating the folder,
// before there is a place for the content.
TEST(WriteAtomic, AFolderThatCannotBeCreatedFailsTheWrite) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_THROW(InstanceConfigGenerator::WriteAtomic(dir / "file/appsettings.json", "{}"),
               fs::filesystem_error);
}

}  // namespace
}  // namespace morvantel::core::provisioning
