/*
 * Checks the install manifest as a typed record and as raw text. Typed tests serialize with the
 * setup write options, compare with full literals and read back through ReadManifest, whose option
 * set also accepts hand-edited files with comments, trailing commas and other letter case. The
 * completed scopes tests work on the text itself: WithCompletedScopes puts a list first that the
 * record does not hold, so a later write from the record loses it. That path reads strictly and
 * refuses much that the typed read accepts.
 */
#include "core/serialization/install_manifest_records.h"

#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::Crlf;
using testing_support::FixedReadClock;

// Kept with plain line feeds and passed through Crlf before comparing, since the writer ends lines
// with CRLF. The schema version, status, environment and edition have defaults that are not empty,
// and a member left out of a document falls back to these.
constexpr const char* kDefaultInstallManifest = R"({
  "schemaVersion": 2,
  "status": "complete",
  "failureCode": null,
  "instanceName": "",
  "installDir": "",
  "platform": "",
  "webServer": null,
  "privilegeRulePath": null,
  "isMainInstance": false,
  "mainInstanceUrl": null,
  "installedAtUtc": "",
  "servicesRegistered": false,
  "serviceUser": null,
  "serviceGroup": null,
  "services": [],
  "nginx": null,
  "iis": null,
  "polkitRulePath": null,
  "polkitRuleProvisioned": null,
  "serviceUserProvisioned": null,
  "ports": {
    "app": 0,
    "workflow": 0,
    "management": 0
  },
  "paths": {
    "instanceDir": "",
    "hostDirs": [],
    "webDir": "",
    "logsDir": "",
    "manifestPath": "",
    "scriptPath": ""
  },
  "environment": "Production",
  "edition": "community",
  "organizationKey": null,
  "ownerAccount": null,
  "registration": null
})";

// Kind is fixed to the Windows value and both path members stay absent, so a caller describing
// another platform sets them afterwards.
InstallManifestService Service(std::string role, std::string name, std::optional<bool> registered) {
  InstallManifestService service;
  service.Role = std::move(role);
  service.Name = std::move(name);
  service.Kind = "windows-service";
  service.Registered = registered;
  return service;
}

// A secondary's manifest as a Windows install writes it before its final write.
InstallManifest FilledWindowsManifest() {
  InstallManifest m;
  m.Status = "partial";
  m.FailureCode = "SETUP-E006";
  m.InstanceName = "Berlin";
  m.InstallDir = "C:\\Morvantel";
  m.Platform = "windows";
  m.MainInstanceUrl = "https://main.example:5443";
  m.InstalledAtUtc = "2026-03-01T08:15:00.250Z";
  m.ServicesRegistered = true;
  // The three services carry the three states of Registered: true, absent and false. Absent must
  // come out as null, not as false.
  m.Services = std::vector<std::optional<InstallManifestService>>{
      Service("ApplicationService", "MorvantelBerlinApplicationService", true),
      Service("WorkflowService", "MorvantelBerlinWorkflowService", std::nullopt),
      Service("UpdateService", "MorvantelBerlinUpdateService", false)};
  m.Iis = InstallManifestIis{"Morvantel-Berlin", "Morvantel-Berlin-Pool", true};
  // Explicitly false, while PolkitRuleProvisioned stays absent, so the text has to show false and
  // null for the two flags.
  m.ServiceUserProvisioned = false;
  // In the order app, workflow, management; three different numbers make a mix-up visible.
  m.Ports = InstallManifestPorts{5005, 5006, 5443};
  m.Paths = InstallManifestPaths{
      "C:\\Morvantel\\Apps\\Instance\\Berlin",
      TextArray{"C:\\Morvantel\\Services\\Application Service",
                "C:\\Morvantel\\Services\\Workflow Service", "C:\\Morvantel\\Web",
                "C:\\Morvantel\\Services\\Update Service"},
      "C:\\Morvantel\\Web",
      "C:\\Morvantel\\Logs",
      "C:\\Morvantel\\Setup\\instance-Berlin.json",
      "C:\\Morvantel\\Services\\Application Service\\Scripts\\uninstall-instance.ps1"};
  m.Environment = "Test";
  m.Edition = "enterprise";
  m.OrganizationKey = "acme";
  m.OwnerAccount = "ops@acme.example";
  // The last member is absent and does not appear in the expected text at all, unlike most absent
  // members of the manifest, which are written as null.
  m.Registration =
      InstallManifestRegistration{"deferred", "2026-03-01T08:20:00.000Z", "timeout",
                                  "C:\\Morvantel\\Setup\\register-queue.json", std::nullopt};
  return m;
}

// A raw string, so each doubled backslash is the JSON escape of a single one in the path. The
// order of services and of hostDirs is that of the record.
constexpr const char* kFilledManifest = R"({
  "schemaVersion": 2,
  "status": "partial",
  "failureCode": "SETUP-E006",
  "instanceName": "Berlin",
  "installDir": "C:\\Morvantel",
  "platform": "windows",
  "webServer": null,
  "privilegeRulePath": null,
  "isMainInstance": false,
  "mainInstanceUrl": "https://main.example:5443",
  "installedAtUtc": "2026-03-01T08:15:00.250Z",
  "servicesRegistered": true,
  "serviceUser": null,
  "serviceGroup": null,
  "services": [
    {
      "role": "ApplicationService",
      "name": "MorvantelBerlinApplicationService",
      "kind": "windows-service",
      "unitPath": null,
      "launchdPlistPath": null,
      "registered": true
    },
    {
      "role": "WorkflowService",
      "name": "MorvantelBerlinWorkflowService",
      "kind": "windows-service",
      "unitPath": null,
      "launchdPlistPath": null,
      "registered": null
    },
    {
      "role": "UpdateService",
      "name": "MorvantelBerlinUpdateService",
      "kind": "windows-service",
      "unitPath": null,
      "launchdPlistPath": null,
      "registered": false
    }
  ],
  "nginx": null,
  "iis": {
    "siteName": "Morvantel-Berlin",
    "appPoolName": "Morvantel-Berlin-Pool",
    "createdByInstall": true
  },
  "polkitRulePath": null,
  "polkitRuleProvisioned": null,
  "serviceUserProvisioned": false,
  "ports": {
    "app": 5005,
    "workflow": 5006,
    "management": 5443
  },
  "paths": {
    "instanceDir": "C:\\Morvantel\\Apps\\Instance\\Berlin",
    "hostDirs": [
      "C:\\Morvantel\\Services\\Application Service",
      "C:\\Morvantel\\Services\\Workflow Service",
      "C:\\Morvantel\\Web",
      "C:\\Morvantel\\Services\\Update Service"
    ],
    "webDir": "C:\\Morvantel\\Web",
    "logsDir": "C:\\Morvantel\\Logs",
    "manifestPath": "C:\\Morvantel\\Setup\\instance-Berlin.json",
    "scriptPath": "C:\\Morvantel\\Services\\Application Service\\Scripts\\uninstall-instance.ps1"
  },
  "environment": "Test",
  "edition": "enterprise",
  "organizationKey": "acme",
  "ownerAccount": "ops@acme.example",
  "registration": {
    "status": "deferred",
    "attemptedAt": "2026-03-01T08:20:00.000Z",
    "failureCode": "timeout",
    "queuePath": "C:\\Morvantel\\Setup\\register-queue.json"
  }
})";

// Throws JsonReadError on a refused value and yields nullopt for a JSON null, so a caller has two
// different outcomes to handle.
std::optional<InstallManifest> ReadManifest(std::string_view text) {
  return Deserialize<InstallManifest>(text, SetupJsonOptions::Read(), FixedReadClock());
}

TEST(InstallManifestTest, DefaultManifestGivesEveryMemberInTableOrder) {
  // Comparing the whole text pins the order and the indentation along with the defaults.
  EXPECT_EQ(Serialize(InstallManifest{}, SetupJsonOptions::Write()), Crlf(kDefaultInstallManifest));
}

TEST(InstallManifestTest, FilledManifestIsWrittenExactlyAndReadsBackEqual) {
  const InstallManifest manifest = FilledWindowsManifest();
  const std::string text = Serialize(manifest, SetupJsonOptions::Write());
  EXPECT_EQ(text, Crlf(kFilledManifest));
  // Also shows that the registration member left out of the text reads back as absent.
  EXPECT_EQ(ReadManifest(text), manifest);
}

// Parts that a Windows manifest leaves null still have their tables: a manifest of a
// platform with nginx, polkit and a service account comes back member for member.
TEST(InstallManifestTest, MembersOfOtherPlatformsRoundTrip) {
  // Starts from the Windows record and changes only what differs, so the paths, ports and
  // registration remain those of the Windows manifest.
  InstallManifest m = FilledWindowsManifest();
  m.Platform = "linux";
  m.WebServer = "nginx";
  m.PrivilegeRulePath = "/etc/sudoers.d/morvantel";
  m.ServiceUser = "morvantel";
  m.ServiceGroup = "morvantel";
  InstallManifestService portal = Service("WebPortal", "morvantel-berlin-web", true);
  // Service has just set the Windows kind, so it is replaced here.
  portal.Kind = "systemd";
  portal.UnitPath = "/etc/systemd/system/morvantel-berlin-web.service";
  // Places the new entry between WorkflowService and UpdateService, so the round trip also covers
  // a service with a unit path between two without one.
  m.Services->insert(m.Services->begin() + 2, portal);
  m.Nginx = InstallManifestNginx{"morvantel-berlin",
                                 "berlin",
                                 "/etc/nginx/sites-available/berlin",
                                 "/etc/nginx/sites-enabled/berlin",
                                 "/etc/nginx/sites-available/morvantel-berlin",
                                 "/etc/nginx/sites-enabled/morvantel-berlin",
                                 true};
  m.Iis.reset();
  m.PolkitRulePath = "/etc/polkit-1/rules.d/50-morvantel.rules";
  m.PolkitRuleProvisioned = true;
  m.ServiceUserProvisioned = true;
  const std::string text = Serialize(m, SetupJsonOptions::Write());
  // Only the nginx part is compared as text. The fragment spans several lines, so it needs CRLF as
  // well, and its leading indentation and trailing comma place it as a member among others of the
  // root object.
  EXPECT_NE(text.find(Crlf(R"(  "nginx": {
    "siteName": "morvantel-berlin",
    "legacySiteName": "berlin",
    "legacyAvailablePath": "/etc/nginx/sites-available/berlin",
    "legacyEnabledPath": "/etc/nginx/sites-enabled/berlin",
    "availablePath": "/etc/nginx/sites-available/morvantel-berlin",
    "enabledPath": "/etc/nginx/sites-enabled/morvantel-berlin",
    "createdByInstall": true
  },)")),
            std::string::npos)
      << text;
  // Covers the members not looked at in the text, among them the polkit and service account ones.
  EXPECT_EQ(ReadManifest(text), m);
}

TEST(InstallManifestTest, PascalCaseCommentsAndTrailingCommasReadThroughTheReadSet) {
  // Puts together what the read set tolerates: a line comment, trailing commas in nested objects
  // and at the end, and names in Pascal case or all capitals.
  const auto manifest = ReadManifest(R"({
    // written by hand
    "SchemaVersion": 2, "STATUS": "Partial", "InstanceName": "Berlin",
    "IsMainInstance": true,
    "Ports": {"App": 5005, "WORKFLOW": 5006, "management": 5443,},
    "Paths": {"InstanceDir": "C:\\I", "HostDirs": ["C:\\A", null],},
    "Services": [{"Role": "UpdateService", "Registered": true}],
  })");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Status, "Partial");
  // The value keeps its spelling, "Partial", while the writer uses "partial", so the status check
  // must ignore letter case.
  EXPECT_TRUE(IsPartialStatus(manifest->Status));
  EXPECT_EQ(manifest->InstanceName, "Berlin");
  EXPECT_TRUE(manifest->IsMainInstance);
  EXPECT_EQ(manifest->Ports, (InstallManifestPorts{5005, 5006, 5443}));
  // A null directory stays as an entry and is not filtered out.
  EXPECT_EQ(manifest->Paths->HostDirs, (TextArray{"C:\\A", std::nullopt}));
  // Members the document leaves out keep their defaults, nested ones included.
  EXPECT_EQ(manifest->Paths->WebDir, "");
  EXPECT_EQ(manifest->Environment, "Production");
  ASSERT_EQ(manifest->Services->size(), 1u);
  // The entry named only its role and the flag, so Kind is the record's empty default.
  EXPECT_EQ((*manifest->Services)[0]->Kind, "");
  EXPECT_EQ((*manifest->Services)[0]->Registered, true);
}

TEST(InstallManifestTest, NullsLeaveTextPartsAndOptionalFlagsAbsent) {
  // Each of these members accepts null and then holds nothing, in place of a default such as
  // "complete" or "community". The flag inside iis is given as false because that one does not
  // take null.
  const auto manifest = ReadManifest(
      R"({"status":null,"paths":null,"ports":null,"services":null,"edition":null,)"
      R"("iis":{"siteName":null,"createdByInstall":false},"polkitRuleProvisioned":null})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Status, std::nullopt);
  // An absent status does not count as partial.
  EXPECT_FALSE(IsPartialStatus(manifest->Status));
  EXPECT_EQ(manifest->Paths, std::nullopt);
  EXPECT_EQ(manifest->Ports, std::nullopt);
  EXPECT_EQ(manifest->Services, std::nullopt);
  EXPECT_EQ(manifest->Edition, std::nullopt);
  // The part itself is present, so its null name can be told apart from a manifest with no iis
  // part.
  EXPECT_EQ(manifest->Iis->SiteName, std::nullopt);
  EXPECT_EQ(manifest->PolkitRuleProvisioned, std::nullopt);
}

TEST(InstallManifestTest, NullServiceEntryKeepsItsPlace) {
  // The empty entry sits between two services, where dropping it would move UpdateService from
  // index 2 to index 1.
  const std::string text = R"({"services":[{"role":"ApplicationService"},null,)"
                           R"({"role":"UpdateService","registered":null}]})";
  const auto manifest = ReadManifest(text);
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->Services->size(), 3u);
  EXPECT_EQ((*manifest->Services)[0]->Role, "ApplicationService");
  EXPECT_EQ((*manifest->Services)[1], std::nullopt);
  // Given as null here; the next step shows that the record still writes cleanly around the empty
  // entry.
  EXPECT_EQ((*manifest->Services)[2]->Registered, std::nullopt);
  const std::string written = Serialize(*manifest, SetupJsonOptions::Write());
  // Matches the end of the first service, a null on its own line at the same depth, and the start
  // of the third, so the gap is kept on writing as well.
  EXPECT_NE(written.find("    },\r\n    null,\r\n    {"), std::string::npos) << written;
}

TEST(InstallManifestTest, RepeatedMemberLastWinsAndUnknownMembersAreSkipped) {
  // The record has no completedScopes member, so the reader skips it just like extra with its
  // nested values. The second instanceName replaces the first.
  const auto manifest = ReadManifest(
      R"({"completedScopes":["services"],"instanceName":"a","extra":{"x":[1,{"y":null}]},)"
      R"("instanceName":"b"})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->InstanceName, "b");
  // Null is a valid document without a manifest, in contrast to the empty text in the refused
  // cases, which throws.
  EXPECT_EQ(ReadManifest("null"), std::nullopt);
}

// The name becomes the test name, so it has to be unique and made of letters, digits and
// underscores.
struct RefusedManifest {
  const char* name;
  const char* document;

  friend void PrintTo(const RefusedManifest& c, std::ostream* out) { *out << c.name; }
};

class RefusedManifestTest : public ::testing::TestWithParam<RefusedManifest> {};

// Each of these makes the whole typed read fail, so its callers see no manifest.
TEST_P(RefusedManifestTest, FailsTheWholeRead) {
  EXPECT_THROW(ReadManifest(GetParam().document), JsonReadError);
}

// Values are not converted: a quoted number, a quoted flag and a fraction for a port all fail, and
// so does a boolean where text belongs. Null is refused for plain flags such as isMainInstance,
// though optional flags accept it. Most faults sit inside a part, and one of them costs the whole
// manifest, not just that part. The empty document fails because it has no JSON value at all.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedManifestTest,
    ::testing::Values(RefusedManifest{"null_flag", R"({"isMainInstance":null})"},
                      RefusedManifest{"quoted_schema", R"({"schemaVersion":"2"})"},
                      RefusedManifest{"null_part_flag", R"({"iis":{"createdByInstall":null}})"},
                      RefusedManifest{"quoted_port", R"({"ports":{"app":"5005"}})"},
                      RefusedManifest{"fraction_port", R"({"ports":{"workflow":5006.5}})"},
                      RefusedManifest{"text_flag", R"({"registration":{"status":true}})"},
                      RefusedManifest{"services_object", R"({"services":{}})"},
                      RefusedManifest{"number_host_dir", R"({"paths":{"hostDirs":[1]}})"},
                      RefusedManifest{"string_optional_flag",
                                      R"({"polkitRuleProvisioned":"true"})"},
                      RefusedManifest{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallManifestTest, ContextListsTheManifestAndItsParts) {
  // The context finds types by these names, so renaming a record or leaving a part unregistered
  // shows up here.
  for (const char* name :
       {"InstallManifest", "InstallManifestService", "InstallManifestIis", "InstallManifestNginx",
        "InstallManifestPorts", "InstallManifestPaths", "InstallManifestRegistration"}) {
    EXPECT_NE(SetupJsonContext::Default().Find(name), nullptr) << name;
  }
  // These are the spellings that appear in the file, and "complete" is also the status of a
  // default manifest.
  EXPECT_EQ(InstallManifestStatusText(InstallManifestStatus::Partial), "partial");
  EXPECT_EQ(InstallManifestStatusText(InstallManifestStatus::Complete), "complete");
}

TEST(CompletedScopesTest, ScopesGoFirstAndALaterRunReplacesThem) {
  // Already in CRLF form, so the expected texts below convert only the new head and append the
  // rest untouched.
  const std::string original = Serialize(FilledWindowsManifest(), SetupJsonOptions::Write());
  const auto first = WithCompletedScopes(original, {"deregister", "services"});
  ASSERT_TRUE(first);
  // substr(3) cuts the opening brace and its CRLF, three characters, because the new head brings
  // its own. Everything after that must be unchanged byte for byte.
  EXPECT_EQ(*first,
            Crlf("{\n  \"completedScopes\": [\n    \"deregister\",\n    \"services\"\n  ],\n") +
                original.substr(3));
  // The added member must not keep the result from being recognized as a manifest.
  EXPECT_TRUE(CarriesManifestIdentity(*first));

  // The input already has a list, and the result holds "website" alone: the new scopes replace the
  // old ones and are not merged with them.
  const auto second = WithCompletedScopes(*first, {"website"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            Crlf("{\n  \"completedScopes\": [\n    \"website\"\n  ],\n") + original.substr(3));

  // The typed readers skip the member, so the next write from the record drops it.
  EXPECT_EQ(Serialize(*ReadManifest(*second), SetupJsonOptions::Write()), original);
}

TEST(CompletedScopesTest, RawMembersKeepTheirSpellingAndOtherlyCasedListsStay) {
  const auto rewritten = WithCompletedScopes(
      R"({"CompletedScopes":["x"],"schemaVersion":2.0,"instanceName":"caf\u00e9+","completedScopes":[]})",
      {});
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, Crlf(R"({
  "completedScopes": [],
  "CompletedScopes": [
    "x"
  ],
  "schemaVersion": 2.0,
  "instanceName": "caf\u00E9\u002B"
})"));
}

// The document is raw text that WithCompletedScopes must turn down; the name serves as the test
// name.
struct UnrewritableManifest {
  const char* name;
  const char* document;

  friend void PrintTo(const UnrewritableManifest& c, std::ostream* out) { *out << c.name; }
};

class UnrewritableManifestTest : public ::testing::TestWithParam<UnrewritableManifest> {};

// Nullopt means there is no new text, so a caller has nothing to write over the existing manifest.
TEST_P(UnrewritableManifestTest, LeavesTheManifestAsItWas) {
  EXPECT_EQ(WithCompletedScopes(GetParam().document, {"services"}), std::nullopt);
}

// Comments and trailing commas are refused here although ReadManifest accepts them, so a
// hand-edited manifest can be readable and still not be rewritten. The root must be an object: an
// array around a valid manifest does not count, nor does null.
INSTANTIATE_TEST_SUITE_P(
    Documents, UnrewritableManifestTest,
    ::testing::Values(
        UnrewritableManifest{"comment", "{\"instanceName\":\"a\" /* c */,\"schemaVersion\":2}"},
        UnrewritableManifest{"trailing_comma", R"({"instanceName":"a","schemaVersion":2,})"},
        UnrewritableManifest{"array", R"([{"instanceName":"a","schemaVersion":2}])"},
        UnrewritableManifest{"null", "null"}, UnrewritableManifest{"not_json", "{"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompletedScopesTest, OnlyExactIdentityNamesLetARewriteReplaceTheManifest) {
  // Both names are required with exactly this letter case. A manifest spelled SchemaVersion and
  // InstanceName reads through ReadManifest but is not recognized here.
  EXPECT_TRUE(CarriesManifestIdentity(R"({"schemaVersion":2,"instanceName":"a"})"));
  EXPECT_FALSE(CarriesManifestIdentity(R"({"SchemaVersion":2,"InstanceName":"a"})"));
  EXPECT_FALSE(CarriesManifestIdentity(R"({"schemaVersion":2})"));
  EXPECT_FALSE(CarriesManifestIdentity(R"([])"));
  // Both names are present, and the trailing comma alone makes the answer false, so the text is
  // read strictly here as well.
  EXPECT_FALSE(CarriesManifestIdentity("{\"schemaVersion\":2,\"instanceName\":\"a\",}"));
}

}  // namespace
}  // namespace morvantel::core::serialization
