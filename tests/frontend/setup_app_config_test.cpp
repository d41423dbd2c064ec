/*
 * Checks how the text of a JSON settings file ends up in the installation options. Each test
 * applies one or more files or paths to the options object its fixture holds, then compares single
 * options with the values expected. One test sets the whole list of keys at once, and two tables
 * share a parameterised test that turns one option into text and compares it. The remaining tests
 * cover the failures that are thrown and the paths that lead to no file. Options are changed in
 * place, so their state after a throw shows how far the work had come.
 */
#include "frontend/setup_app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/framework/framework_category_kind.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

using core::framework::FrameworkCategoryKind;
using core::orchestration::InstallationOptions;
using ::testing::ElementsAre;

// The test framework builds a new fixture for each test, so options_ starts from the defaults of
// InstallationOptions. Expected values such as "prod", port 80 or "/api/framework" are those
// defaults, and they change together with that type.
class SetupAppConfigTest : public ::testing::Test {
 protected:
  // The stream is a temporary that is destroyed at the end of its statement, so the text is
  // flushed and the file closed before the path is returned. Binary mode keeps the bytes as given,
  // which the cases with a byte order mark and with invalid UTF-8 depend on. Opening the file
  // again truncates it, so a second call in one test replaces the first text.
  std::filesystem::path Write(const std::string& text) const {
    const std::filesystem::path file = folder_.path() / "appsettings.json";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // The options are not reset between calls, so a second call in the same test works on what the
  // first one left behind, also when the first one threw.
  void Apply(const std::string& text) { SetupAppConfig::Apply(options_, Write(text)); }

  ::morvantel::testing::TempDir folder_;
  InstallationOptions options_;
};

// Where the other tests show a default, the value here differs from it: mode dev against prod,
// HTTP port 8080 against 80, fallback false against true. A key that was passed over would
// therefore show. When a key is added to the reader, it needs a value in this file and a check
// below.
TEST_F(SetupAppConfigTest, EveryListedKeySetsItsOption) {
  Apply(R"({
    "Framework": {"StoreBaseUrl": "https://store", "StoreApiPath": "/api/fw",
                  "MinimumVersion": "v2.00.0", "FeedBaseUrl": "https://feed",
                  "AnonymousFeedBaseUrl": "https://anon", "FeedApiKey": "fk",
                  "BearerToken": "bt", "InstallCategories": ["Web", "framework"]},
    "Offline": {"AllowFallback": false, "PayloadPath": "D:\\p.zip"},
    "Seed": {"Root": "D:\\seed"},
    "SetupCrypto": {"UseVault": true, "VaultAddress": "https://vault", "VaultToken": "vt",
                    "VaultSecretPath": "kv/x", "FallbackPublicKeyBase64": "fpk",
                    "StorePublicKeyBase64": "spk", "BearerTokenVaultPath": "kv/bt",
                    "FallbackFrameworkBearerToken": "fbt"},
    "Deploy": {"ApplicationServiceName": "AppSvc", "WorkflowServiceName": "WfSvc",
               "WebPortalIisSiteName": "Site", "WebPortalIisAppPoolName": "Pool",
               "WebPortalHttpPort": 8080, "WebPortalHttpsPort": 8443, "EnableIis": true,
               "WebServer": "none", "ServiceUser": "svc", "UpdateServicePortStart": 5200,
               "MainInstanceUrl": "http://main:15005",
               "WebPortalCertificateThumbprint": " AB:CD ", "GenerateSelfSignedCertificate": true},
    "Idm": {"TokenBaseUrl": "https://idm", "RegisterClientId": "rid",
            "RegisterClientSecret": "rs", "RegisterScope": "rscope",
            "DeviceClientId": "did", "DeviceScope": "dscope"},
    "Store": {"RegisterUrl": "https://store/register"},
    "Mode": {"Type": "dev", "IsMain": false},
    "Organization": "org",
    "Account": "a@example.test"
  })");

  const auto& f = options_.Framework;
  // The texts are compared as one list in which no two values are alike, so two keys stored in
  // each other's place fail the test just as a missing key does.
  EXPECT_EQ(
      (std::vector<std::string>{f.StoreBaseUrl, f.StoreApiPath, f.MinimumVersion, f.FeedBaseUrl,
                                f.AnonymousFeedBaseUrl, f.FeedApiKey, f.BearerToken}),
      (std::vector<std::string>{"https://store", "/api/fw", "v2.00.0", "https://feed",
                                "https://anon", "fk", "bt"}));
  // The file lists "Web" before "framework": the order of the file is kept, and the names are
  // matched without regard to case.
  EXPECT_THAT(f.Categories,
              ElementsAre(FrameworkCategoryKind::Web, FrameworkCategoryKind::Framework));
  EXPECT_FALSE(options_.AllowOfflineFallback);
  // The raw literal hands both backslashes to the JSON reader, which makes one of them. The
  // ordinary literal here is reduced to one by the C++ compiler, so the two sides agree.
  EXPECT_EQ(options_.PayloadPath, "D:\\p.zip");
  EXPECT_EQ(options_.SeedRoot, "D:\\seed");
  const auto& c = options_.SetupCrypto;
  EXPECT_TRUE(c.UseVault);
  EXPECT_EQ(
      (std::vector<std::string>{c.VaultAddress, c.VaultToken, c.VaultSecretPath,
                                c.FallbackPublicKeyBase64, c.StorePublicKeyBase64,
                                c.BearerTokenVaultPath, c.FallbackFrameworkBearerToken}),
      (std::vector<std::string>{"https://vault", "vt", "kv/x", "fpk", "spk", "kv/bt", "fbt"}));
  const auto& d = options_.Deploy;
  EXPECT_EQ(
      (std::vector<std::string>{d.ApplicationServiceName, d.WorkflowServiceName,
                                d.WebPortalIisSiteName, d.WebPortalIisAppPoolName, d.ServiceUser}),
      (std::vector<std::string>{"AppSvc", "WfSvc", "Site", "Pool", "svc"}));
  EXPECT_EQ(d.WebPortalHttpPort, 8080);
  // The HTTPS port is an optional, and an empty optional compares unequal to any number, so this
  // also proves that the key was set.
  EXPECT_EQ(d.WebPortalHttpsPort, 8443);
  EXPECT_TRUE(d.EnableIis);
  // The spaces around the thumbprint are cut off, while the colon inside it stays.
  EXPECT_EQ(d.WebPortalCertificateThumbprint, "AB:CD");
  EXPECT_TRUE(d.GenerateSelfSignedCertificate);
  EXPECT_EQ(d.UpdateServicePortStart, 5200);
  // "none" is a choice in its own right and sets the explicit flag. An unknown name such as
  // "apache" leaves both the name and the flag at their defaults, as a row of the table below
  // shows.
  EXPECT_EQ(options_.WebServer, "none");
  EXPECT_TRUE(options_.WebServerExplicit);
  EXPECT_EQ(options_.MainInstanceUrl, "http://main:15005");
  // The Idm and Store sections have no structure of their own in the options: their keys land in
  // flat members, under names that differ from those in the file.
  EXPECT_EQ((std::vector<std::string>{options_.IdmTokenBaseUrl, options_.RegisterClientId,
                                      options_.RegisterClientSecret, options_.RegisterScope,
                                      options_.DeviceClientId, options_.DeviceScope,
                                      options_.StoreRegisterUrl}),
            (std::vector<std::string>{"https://idm", "rid", "rs", "rscope", "did", "dscope",
                                      "https://store/register"}));
  // The object form of Mode sets the type and the main flag together; the plain string form in the
  // table below sets the type and leaves the flag as it was.
  EXPECT_EQ(options_.Mode, "dev");
  EXPECT_FALSE(options_.IsMainInstance);
  EXPECT_EQ(options_.OrganizationKey, "org");
  EXPECT_EQ(options_.OwnerAccount, "a@example.test");
}

// One row of a table: the file's text, a reader that turns one option into text, and the text
// expected. Reading as text lets rows about flags, ports and lists share one comparison. The name
// becomes part of the test's name, so it must be unique within its table and hold just letters,
// digits and underscores.
struct EdgeCase {
  std::string name;
  std::string file;
  std::function<std::string(const InstallationOptions&)> read;
  std::string expected;

  // The test framework finds this by argument-dependent lookup and prints the row's name where it
  // would otherwise dump the bytes of the object.
  friend void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from ::testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class SetupAppConfigEdgeTest : public SetupAppConfigTest,
                               public ::testing::WithParamInterface<EdgeCase> {};

// Serves both tables below. Nothing is caught here, so each row also claims that its file does not
// throw: a file that cannot be parsed must leave the options unchanged and not end in an
// exception.
TEST_P(SetupAppConfigEdgeTest, AppliesOnlyWhatHasTheExpectedKind) {
  Apply(GetParam().file);
  EXPECT_EQ(GetParam().read(options_), GetParam().expected);
}

// Joins the category names with commas and drops nothing, so that order and duplicates are part of
// the comparison, as in "WorkflowService,Framework,Framework".
std::string Categories(const InstallationOptions& o) {
  std::string text;
  for (FrameworkCategoryKind kind : o.Framework.Categories) {
    if (!text.empty()) text += ",";
    text += core::framework::FrameworkCategoryName(kind);
  }
  return text;
}

// Joins the type and the main flag, so each row about the mode also shows whether the flag moved:
// {"Mode": "dev"} reads as "dev/main".
const auto kMode = [](const InstallationOptions& o) {
  return o.Mode + (o.IsMainInstance ? "/main" : "/secondary");
};
const auto kFallback = [](const InstallationOptions& o) {
  return std::string(o.AllowOfflineFallback ? "true" : "false");
};
// An empty optional reads as "none", which no port number can be mistaken for.
const auto kHttps = [](const InstallationOptions& o) {
  return o.Deploy.WebPortalHttpsPort ? std::to_string(*o.Deploy.WebPortalHttpsPort)
                                     : std::string("none");
};
const auto kServiceUser = [](const InstallationOptions& o) { return o.Deploy.ServiceUser; };
// The name alone could not tell a chosen nginx from the default one; the suffix does, as
// "nginx/explicit" against "nginx/default".
const auto kWebServer = [](const InstallationOptions& o) {
  return o.WebServer + (o.WebServerExplicit ? "/explicit" : "/default");
};
const auto kStoreApiPath = [](const InstallationOptions& o) { return o.Framework.StoreApiPath; };
const auto kStoreBaseUrl = [](const InstallationOptions& o) { return o.Framework.StoreBaseUrl; };
const auto kSecret = [](const InstallationOptions& o) { return o.RegisterClientSecret; };
const auto kUpdatePort = [](const InstallationOptions& o) {
  return o.Deploy.UpdateServicePortStart ? std::to_string(*o.Deploy.UpdateServicePortStart)
                                         : std::string("none");
};
const auto kMainUrl = [](const InstallationOptions& o) {
  return o.MainInstanceUrl.value_or("none");
};
// This port is a plain number with a default, unlike the HTTPS port, so a value that is passed
// over reads as "80" and not as "none".
const auto kHttp = [](const InstallationOptions& o) {
  return std::to_string(o.Deploy.WebPortalHttpPort);
};
const auto kOrganization = [](const InstallationOptions& o) { return o.OrganizationKey; };

// An expected text equal to the default means that the value was passed over: the quoted "false"
// leaves the fallback at true. Categories are read one by one, so ["web", 3, "Nope"] gives Web
// alone and the text "2" gives WorkflowService. A list that yields nothing, such as [] or ["7"],
// keeps the four defaults. Empty text is a value for StoreApiPath and the client secret, while
// blank text sets no service user, thumbprint or main address.
INSTANTIATE_TEST_SUITE_P(
    Values, SetupAppConfigEdgeTest,
    ::testing::Values(
        EdgeCase{"ModeString", R"({"Mode": "dev"})", kMode, "dev/main"},
        EdgeCase{"ModeObject", R"({"Mode": {"Type": "test", "IsMain": false}})", kMode,
                 "test/secondary"},
        EdgeCase{"ModeNumber", R"({"Mode": 2})", kMode, "prod/main"},
        EdgeCase{"ModeStringIsNotValidatedHere", R"({"Mode": "Bogus"})", kMode, "Bogus/main"},
        EdgeCase{"FallbackAsQuotedText", R"({"Offline": {"AllowFallback": "false"}})", kFallback,
                 "true"},
        EdgeCase{"HttpsPortNull", R"({"Deploy": {"WebPortalHttpsPort": null}})", kHttps, "none"},
        EdgeCase{"HttpsPortText", R"({"Deploy": {"WebPortalHttpsPort": "443"}})", kHttps, "none"},
        EdgeCase{"HttpsPortNumber", R"({"Deploy": {"WebPortalHttpsPort": 8443}})", kHttps, "8443"},
        EdgeCase{"BlankThumbprintBindsNothing",
                 R"({"Deploy": {"WebPortalCertificateThumbprint": "  "}})",
                 [](const InstallationOptions& o) {
                   // Blank text must leave the optional empty. An optional holding "" would read
                   // as an empty text here and fail the row.
                   return o.Deploy.WebPortalCertificateThumbprint.value_or("none");
                 },
                 "none"},
        EdgeCase{"ServiceUserTrimmed", R"({"Deploy": {"ServiceUser": "  svc  "}})", kServiceUser,
                 "svc"},
        EdgeCase{"ServiceUserBlank", R"({"Deploy": {"ServiceUser": "   "}})", kServiceUser,
                 "morvantel"},
        EdgeCase{"WebServerNormalised", R"({"Deploy": {"WebServer": " NGINX "}})", kWebServer,
                 "nginx/explicit"},
        EdgeCase{"WebServerUnknown", R"({"Deploy": {"WebServer": "apache"}})", kWebServer,
                 "nginx/default"},
        EdgeCase{"CategoriesOnlyReadableStrings",
                 R"({"Framework": {"InstallCategories": ["web", 3, "Nope"]}})", Categories, "Web"},
        EdgeCase{"CategoriesByNumberTextWithDuplicates",
                 R"({"Framework": {"InstallCategories": ["2", "FRAMEWORK", "Framework"]}})",
                 Categories, "WorkflowService,Framework,Framework"},
        EdgeCase{"CategoriesEmptyKeepsTheDefault", R"({"Framework": {"InstallCategories": []}})",
                 Categories, "Framework,ApplicationService,WorkflowService,Web"},
        EdgeCase{"CategoriesUnknownNumberKeepsTheDefault",
                 R"({"Framework": {"InstallCategories": ["7"]}})", Categories,
                 "Framework,ApplicationService,WorkflowService,Web"},
        EdgeCase{"EmptyStoreApiPath", R"({"Framework": {"StoreApiPath": ""}})", kStoreApiPath, ""},
        EdgeCase{"EmptyClientSecret", R"({"Idm": {"RegisterClientSecret": ""}})", kSecret, ""},
        EdgeCase{"KeyInOtherCaseIsPassedOver", R"({"Framework": {"storeBaseUrl": "x"}})",
                 kStoreBaseUrl, ""},
        EdgeCase{"SectionInOtherCaseIsPassedOver", R"({"framework": {"StoreBaseUrl": "x"}})",
                 kStoreBaseUrl, ""},
        EdgeCase{"SectionOfAnotherKind", R"({"Framework": "x"})", kStoreBaseUrl, ""},
        EdgeCase{"LastRepeatedKeyWins",
                 R"({"Framework": {"StoreBaseUrl": "a", "StoreBaseUrl": "b"}})", kStoreBaseUrl,
                 "b"},
        EdgeCase{"UpdatePortBeyond32Bits", R"({"Deploy": {"UpdateServicePortStart": 4294967296}})",
                 kUpdatePort, "none"},
        EdgeCase{"UpdatePortWithFraction", R"({"Deploy": {"UpdateServicePortStart": 5.5}})",
                 kUpdatePort, "none"},
        EdgeCase{"BlankMainUrl", R"({"Deploy": {"MainInstanceUrl": " "}})", kMainUrl, "none"},
        EdgeCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF{\"Framework\": {\"StoreBaseUrl\": \"x\"}}",
                 kStoreBaseUrl, "x"},
        EdgeCase{"CommentMakesTheFileInvalid",
                 "// notes\n{\"Framework\": {\"StoreBaseUrl\": \"x\"}}", kStoreBaseUrl, ""},
        EdgeCase{"TrailingCommaMakesTheFileInvalid", R"({"Framework": {"StoreBaseUrl": "x",}})",
                 kStoreBaseUrl, ""},
        EdgeCase{"InvalidUtf8MakesTheFileInvalid", "{\"Framework\": {\"StoreBaseUrl\": \"x\xFF\"}}",
                 kStoreBaseUrl, ""},
        EdgeCase{"EmptyFile", "", kStoreBaseUrl, ""}),
    [](const auto& info) { return info.param.name; });

// Every key is read by its kind: a value of another kind, null included, is passed over
// as if the key were not there, and as the last of repeated keys it puts aside an earlier
// value of the right kind.
INSTANTIATE_TEST_SUITE_P(
    KeysOfAnotherKind, SetupAppConfigEdgeTest,
    ::testing::Values(
        EdgeCase{"TextAsNumber", R"({"Framework": {"StoreBaseUrl": 3}})", kStoreBaseUrl, ""},
        EdgeCase{"TextAsNull", R"({"Framework": {"StoreBaseUrl": null}})", kStoreBaseUrl, ""},
        EdgeCase{"TextAsObject", R"({"Framework": {"StoreBaseUrl": {"a": "x"}}})", kStoreBaseUrl,
                 ""},
        EdgeCase{"TextAsArray", R"({"Framework": {"StoreBaseUrl": ["x"]}})", kStoreBaseUrl, ""},
        EdgeCase{"FlagAsNumber", R"({"Offline": {"AllowFallback": 0}})", kFallback, "true"},
        EdgeCase{"HttpPortAsText", R"({"Deploy": {"WebPortalHttpPort": "8080"}})", kHttp, "80"},
        EdgeCase{"HttpPortAsNull", R"({"Deploy": {"WebPortalHttpPort": null}})", kHttp, "80"},
        EdgeCase{"HttpsPortAsFlag", R"({"Deploy": {"WebPortalHttpsPort": true}})", kHttps, "none"},
        EdgeCase{"UpdatePortAsText", R"({"Deploy": {"UpdateServicePortStart": "5200"}})",
                 kUpdatePort, "none"},
        EdgeCase{"CategoriesAsText", R"({"Framework": {"InstallCategories": "Web"}})", Categories,
                 "Framework,ApplicationService,WorkflowService,Web"},
        EdgeCase{"WebServerAsNumber", R"({"Deploy": {"WebServer": 1}})", kWebServer,
                 "nginx/default"},
        EdgeCase{"ModeTypeAsNumber", R"({"Mode": {"Type": 1, "IsMain": false}})", kMode,
                 "prod/secondary"},
        EdgeCase{"TopLevelTextAsNumber", R"({"Organization": 5})", kOrganization, ""},
        EdgeCase{"LaterKeyOfAnotherKind",
                 R"({"Framework": {"StoreBaseUrl": "a", "StoreBaseUrl": 3}})", kStoreBaseUrl, ""},
        EdgeCase{"LaterSectionOfAnotherKind",
                 R"({"Framework": {"StoreBaseUrl": "a"}, "Framework": []})", kStoreBaseUrl, ""},
        EdgeCase{"LaterSectionReplacesTheEarlierWhole",
                 R"({"Framework": {"StoreBaseUrl": "a"}, "Framework": {"StoreApiPath": "/x"}})",
                 kStoreBaseUrl, ""},
        EdgeCase{"HttpsPortNullAfterANumber",
                 R"({"Deploy": {"WebPortalHttpsPort": 8443, "WebPortalHttpsPort": null}})", kHttps,
                 "none"},
        EdgeCase{"HttpsPortNumberAfterNull",
                 R"({"Deploy": {"WebPortalHttpsPort": null, "WebPortalHttpsPort": 8443}})", kHttps,
                 "8443"},
        EdgeCase{"ModeTextAfterAnObject",
                 R"({"Mode": {"Type": "test", "IsMain": false}, "Mode": "dev"})", kMode,
                 "dev/main"},
        EdgeCase{
            "UnlistedKeysPassedOver",
            R"({"Other": {"StoreBaseUrl": "y"}, "Framework": {"Unlisted": 1, "StoreBaseUrl": "x"}})",
            kStoreBaseUrl, "x"}),
    [](const auto& info) { return info.param.name; });

// Valid JSON with the wrong kind at the top throws, whereas text that is not valid JSON, such as
// the trailing comma in the table above, is passed over in silence.
TEST_F(SetupAppConfigTest, ATopLevelThatIsNoObjectIsAFailure) {
  EXPECT_THROW(Apply("[]"), std::runtime_error);
  EXPECT_THROW(Apply("\"text\""), std::runtime_error);
}

// 2147483648 is one more than the largest signed 32-bit integer. There is no rollback: what was
// set before the failing key stays, so a caller that catches the exception holds partly changed
// options.
TEST_F(SetupAppConfigTest, AnHttpPortBeyond32BitsFailsAfterTheEarlierKeys) {
  EXPECT_THROW(Apply(R"({"Framework": {"StoreBaseUrl": "kept"},
                         "Deploy": {"ApplicationServiceName": "kept too",
                                    "WebPortalHttpPort": 2147483648, "EnableIis": true}})"),
               std::runtime_error);
  EXPECT_EQ(options_.Framework.StoreBaseUrl, "kept");
  EXPECT_EQ(options_.Deploy.ApplicationServiceName, "kept too");
  // The file asks for true, so false shows that the work stopped at the port and did not go on to
  // this key.
  EXPECT_FALSE(options_.Deploy.EnableIis);
  // A fraction fails here as well, while the update port in the table above passes over 5.5 and
  // 4294967296 without a failure.
  EXPECT_THROW(Apply(R"({"Deploy": {"WebPortalHttpPort": 80.5}})"), std::runtime_error);
}

// Turns the failure into text, so that a run without one shows up as "no failure" in the
// comparison. Just std::runtime_error is caught; an exception of another type leaves this function
// and fails the test.
std::string FailureOf(const std::function<void()>& apply) {
  try {
    apply();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

TEST_F(SetupAppConfigTest, EachFailureSaysWhatWasFound) {
  EXPECT_EQ(FailureOf([&] { Apply("[1]"); }),
            "appsettings.json: the top-level value is an array, not an object.");
  EXPECT_EQ(FailureOf([&] { Apply("null"); }),
            "appsettings.json: the top-level value is null, not an object.");
  EXPECT_EQ(FailureOf([&] { Apply(R"({"Deploy": {"WebPortalHttpPort": 2147483648}})"); }),
            "appsettings.json: Deploy:WebPortalHttpPort '2147483648' is not a 32-bit integer.");
  // 443.0 equals a whole number and is refused all the same. The message quotes the number as the
  // file spells it, so the reader has to keep the original text of the number.
  EXPECT_EQ(FailureOf([&] { Apply(R"({"Deploy": {"WebPortalHttpsPort": 443.0}})"); }),
            "appsettings.json: Deploy:WebPortalHttpsPort '443.0' is not a 32-bit integer.");
  // The same digits in quotes are a text, hence a value of another kind, which is passed over
  // before its range matters.
  EXPECT_EQ(FailureOf([&] { Apply(R"({"Deploy": {"WebPortalHttpPort": "2147483648"}})"); }),
            "no failure");
}

// The options are set in one order whatever the file's: the keys that come after the
// failing port there stay as they were, even where the file lists them first.
TEST_F(SetupAppConfigTest, AFailingPortLeavesTheLaterKeysAsTheFileOrderNeverMatters) {
  // -2147483649 is one below the smallest signed 32-bit integer. Mode and EnableIis stand before
  // the failing port in the file, Framework and the HTTP port after it, which is the reverse of
  // the order in which they are set.
  EXPECT_THROW(Apply(R"({"Mode": "dev",
                         "Deploy": {"EnableIis": true, "WebPortalHttpsPort": -2147483649,
                                    "WebPortalHttpPort": 8080},
                         "Framework": {"StoreBaseUrl": "kept"}})"),
               std::runtime_error);
  EXPECT_EQ(options_.Framework.StoreBaseUrl, "kept");
  // The HTTP port is set before the HTTPS port, so it holds its new value although the file lists
  // it last in the section.
  EXPECT_EQ(options_.Deploy.WebPortalHttpPort, 8080);
  EXPECT_EQ(options_.Deploy.WebPortalHttpsPort, std::nullopt);  // the failing key's own
  EXPECT_FALSE(options_.Deploy.EnableIis);
  // Mode is set after the whole Deploy section, so the "dev" at the top of the file never reaches
  // the options.
  EXPECT_EQ(options_.Mode, "prod");
}

// A missing file, an empty path and a folder are all accepted without an exception, so the
// settings file is optional. Two defaults are then read as a sample of the unchanged options.
TEST_F(SetupAppConfigTest, NoFileOrABlankPathChangesNothing) {
  SetupAppConfig::Apply(options_, folder_.path() / "missing.json");
  SetupAppConfig::Apply(options_, "");
  SetupAppConfig::Apply(options_, folder_.path());  // a folder, not a file
  EXPECT_EQ(options_.Framework.StoreApiPath, "/api/framework");
  EXPECT_EQ(options_.Mode, "prod");
}

}  // namespace
}  // namespace morvantel::frontend
