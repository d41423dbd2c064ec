#include "core/manifest/install_manifest_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_write_error.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_name.h"
#include "common/text/ascii_text.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/instance_names.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::manifest {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::ComposeInstanceScopedName;
using common::instance_layout::InstanceName;
using morvantel::testing::CapturingSink;
using morvantel::testing::ParsedName;
using orchestration::InstallationOptions;
using serialization::InstallManifest;
using serialization::InstallManifestService;

// 2026-03-01T08:15:00.123Z
using ::morvantel::testing::TicksWithMilliseconds;

std::string ReadManifestText(const fs::path& path) {
  return common::fs::TryReadWholeFile(path).value_or("");
}

void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class InstallManifestWriterTest : public ::testing::Test {
 protected:
  InstallManifestWriterTest() : clock_(TicksWithMilliseconds(2026, 3, 1, 8, 15, 0, 123)) {
    options_.InstallDir = root_.path().string();
    options_.InstanceName = morvantel::testing::ParsedName("Plant 7");
    // Left at the default instance's, so the write names the services after the instance.
    options_.Deploy.InstanceName = common::instance_layout::InstanceName::Default();
    options_.Edition = " Enterprise ";
    options_.Environment = "  Test ";
  }

  std::optional<std::string> Write(bool complete,
                                   std::optional<std::string_view> code = std::nullopt,
                                   const deploy::FrameworkDeployResult* result = nullptr) {
    return InstallManifestWriter::Write(&options_, registration_, result, complete, code, &sink_,
                                        clock_);
  }

  InstallManifest Read(const std::string& path) {
    std::optional<InstallManifest> manifest = InstallManifestWriter::TryReadPrevious(path, clock_);
    EXPECT_TRUE(manifest.has_value()) << path;
    return manifest.value_or(InstallManifest{});
  }

  std::string ManifestPath() const {
    return (root_.path() / "Setup" / "instance-Plant7.json").string();
  }

  testing::TempDir root_;
  common::time::FakeClock clock_;
  InstallationOptions options_;
  orchestration::InstallRegistrationState registration_;
  CapturingSink sink_;
};

TEST_F(InstallManifestWriterTest, FirstWriteIsPartialAndRecordsTheRun) {
  options_.OrganizationKey = "  ";
  options_.OwnerAccount = " ops@acme.example ";
  options_.AppPort = 6005;
  registration_.Status = orchestration::RegistrationStatus::Deferred;
  registration_.AttemptedAt = "";
  registration_.FailureCode = "timeout";
  registration_.QueuePath = " q.json ";

  const std::optional<std::string> path = Write(false);
  ASSERT_EQ(path, ManifestPath());
  EXPECT_EQ(options_.Deploy.InstanceName.Text(), "Default")
      << "the write leaves the deploy options";
  EXPECT_TRUE(sink_.Has("Install manifest written (partial) -> " + ManifestPath()));

  const std::string text = ReadManifestText(*path);
  EXPECT_EQ(text.rfind("{\r\n  \"schemaVersion\": 2,\r\n  \"status\": \"partial\",\r\n", 0), 0u)
      << text;
  const InstallManifest m = Read(*path);
  EXPECT_EQ(m.FailureCode, std::nullopt);
  EXPECT_EQ(m.InstanceName, "Plant7");
  EXPECT_EQ(m.InstallDir, root_.path().string());
  EXPECT_EQ(m.Platform, "windows");
  EXPECT_EQ(m.InstalledAtUtc, "2026-03-01T08:15:00.123Z");
  EXPECT_TRUE(m.ServicesRegistered);
  EXPECT_TRUE(m.IsMainInstance);
  EXPECT_EQ(m.MainInstanceUrl, std::nullopt);
  EXPECT_EQ(m.Environment, "Test");
  EXPECT_EQ(m.Edition, "enterprise");
  EXPECT_EQ(m.OrganizationKey, std::nullopt);
  EXPECT_EQ(m.OwnerAccount, "ops@acme.example");
  EXPECT_EQ(m.Ports, (serialization::InstallManifestPorts{6005, 5006, 5007}));
  EXPECT_EQ(m.Registration, (serialization::InstallManifestRegistration{
                                "deferred", std::nullopt, "timeout", "q.json", std::nullopt}));
  EXPECT_EQ(m.PolkitRuleProvisioned, std::nullopt);
  EXPECT_EQ(m.Nginx, std::nullopt);

  // On Windows the portal is an IIS site, so three services are listed.
  const std::vector<std::optional<InstallManifestService>> expected = {
      InstallManifestService{"ApplicationService",
                             ComposeInstanceScopedName("Plant7", "ApplicationService"),
                             "windows-service", std::nullopt, std::nullopt, std::nullopt},
      InstallManifestService{"WorkflowService",
                             ComposeInstanceScopedName("Plant7", "WorkflowService"),
                             "windows-service", std::nullopt, std::nullopt, std::nullopt},
      InstallManifestService{"UpdateService", ComposeInstanceScopedName("Plant7", "UpdateService"),
                             "windows-service", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(m.Services, expected);
  ASSERT_TRUE(m.Iis.has_value());
  EXPECT_EQ(m.Iis->SiteName, ComposeInstanceScopedName("Plant7", "WebPortal"));
  EXPECT_FALSE(m.Iis->CreatedByInstall);

  const fs::path r = root_.path();
  ASSERT_TRUE(m.Paths.has_value());
  // The folder of the name by the install's rule, as every verb names it.
  EXPECT_EQ(m.Paths->InstanceDir, (r / "Apps" / "Instance" / "Plant7").string());
  EXPECT_EQ(m.Paths->HostDirs,
            (serialization::TextArray{(r / "Services" / "Application Service").string(),
                                      (r / "Services" / "Workflow Service").string(),
                                      (r / "Web").string(),
                                      (r / "Services" / "Update Service").string()}));
  EXPECT_EQ(m.Paths->WebDir, (r / "Web").string());
  EXPECT_EQ(m.Paths->LogsDir, (r / "Logs").string());
  EXPECT_EQ(m.Paths->ManifestPath, ManifestPath());
  EXPECT_EQ(
      m.Paths->ScriptPath,
      (r / "Services" / "Application Service" / "Scripts" / "uninstall-instance.ps1").string());
}

// Deploy settings that no deployment filled (services skipped, or a write before the
// deployment) still carry the default instance's name: the record names this instance's
// services, site and pool all the same, never another instance's.
TEST_F(InstallManifestWriterTest, ServicesAreNamedForTheInstanceWhateverTheDeploySettingsCarry) {
  options_.Deploy.InstanceName = morvantel::testing::ParsedName("Default");
  options_.SkipServices = true;

  const InstallManifest m = Read(Write(true).value());

  std::vector<std::string> names;
  for (const auto& service : m.Services.value()) names.push_back(service->Name.value_or(""));
  EXPECT_THAT(names,
              ::testing::ElementsAre(ComposeInstanceScopedName("Plant7", "ApplicationService"),
                                     ComposeInstanceScopedName("Plant7", "WorkflowService"),
                                     ComposeInstanceScopedName("Plant7", "UpdateService")));
  EXPECT_THAT(names, ::testing::Each(::testing::Not(::testing::HasSubstr("Default"))));
  ASSERT_TRUE(m.Iis.has_value());
  EXPECT_EQ(m.Iis->SiteName, ComposeInstanceScopedName("Plant7", "WebPortal"));
  EXPECT_EQ(m.Iis->AppPoolName, ComposeInstanceScopedName("Plant7", "WebPortalPool"));
}

TEST_F(InstallManifestWriterTest, WrittenManifestAlreadyHoldsTheUpdateServiceLayout) {
  const std::optional<std::string> path = Write(false);
  ASSERT_TRUE(path);
  InstallManifest m = Read(*path);
  EXPECT_FALSE(UpdateServiceLayout::Record(&m, options_.InstallDir, ParsedName("Plant7"), true));
}

TEST_F(InstallManifestWriterTest, APunctuationOnlyNameNamesNoInstanceAndGetsNoManifest) {
  // Such a name is refused on every road; standing "Default" in for it would let the
  // record of one instance be written over another's. The options hold only a parsed name,
  // so the refusal comes before any write can be asked for.
  const common::instance_layout::InstanceName::Parsed parsed =
      common::instance_layout::InstanceName::Parse("!!-..");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.Refusal().message, "Instance name '!!-..' contains no ASCII letters or digits.");
  CapturingSink log;
  EXPECT_TRUE(InstallManifestWriter::Write(&options_, nullptr, false, std::nullopt, &log, clock_));
  EXPECT_FALSE(fs::exists(root_.path() / "Setup" / "instance-Default.json"));
}

// An instance set up without a run (a tool, a test) never had its registration attempted.
TEST_F(InstallManifestWriterTest, AWriteWithoutARunsRegistrationRecordsItSkipped) {
  const std::optional<std::string> path =
      InstallManifestWriter::Write(&options_, nullptr, true, std::nullopt, &sink_, clock_);
  ASSERT_EQ(path, ManifestPath());
  EXPECT_EQ(Read(*path).Registration,
            (serialization::InstallManifestRegistration{"skipped", std::nullopt, "", std::nullopt,
                                                        std::nullopt}));
}

TEST_F(InstallManifestWriterTest, BlankInstallDirWritesNothing) {
  options_.InstallDir = "  ";
  EXPECT_EQ(Write(false), std::nullopt);
  EXPECT_EQ(sink_.lines, std::vector<std::string>{
                             "[warn] install manifest could not be written: InstallDir is empty."});
  EXPECT_EQ(InstallManifestWriter::Write(nullptr, nullptr, true, std::nullopt, &sink_, clock_),
            std::nullopt);
  EXPECT_EQ(sink_.lines.size(), 1u);
}

// The life cycle across checkpoints: each step writes with the given flags after the clock
// moved on by a minute.
struct LifeCycleStep {
  bool complete;
  std::optional<std::string> failureCode;
  std::string expectedStatus;
  std::optional<std::string> expectedFailureCode;
  std::string expectedInstalledAt;
};

struct LifeCycleCase {
  std::string name;
  std::vector<LifeCycleStep> steps;

  friend void PrintTo(const LifeCycleCase& c, std::ostream* out) { *out << c.name; }
};

class InstallManifestLifeCycleTest : public InstallManifestWriterTest,
                                     public ::testing::WithParamInterface<LifeCycleCase> {};

TEST_P(InstallManifestLifeCycleTest, CarriesInstallTimeAndFailureCode) {
  for (const LifeCycleStep& step : GetParam().steps) {
    const std::optional<std::string> path = Write(step.complete, step.failureCode);
    ASSERT_TRUE(path);
    const InstallManifest m = Read(*path);
    EXPECT_EQ(m.Status, step.expectedStatus);
    EXPECT_EQ(m.FailureCode, step.expectedFailureCode);
    EXPECT_EQ(m.InstalledAtUtc, step.expectedInstalledAt);
    clock_.Advance(std::chrono::minutes(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallManifestLifeCycleTest,
    ::testing::Values(
        LifeCycleCase{"PartialRewritesKeepFirstTimeAndCompleteClearsCode",
                      {{false, std::nullopt, "partial", std::nullopt, "2026-03-01T08:15:00.123Z"},
                       {false, "SETUP-E006", "partial", "SETUP-E006", "2026-03-01T08:15:00.123Z"},
                       {false, "  ", "partial", "SETUP-E006", "2026-03-01T08:15:00.123Z"},
                       {true, "SETUP-E004", "complete", std::nullopt, "2026-03-01T08:15:00.123Z"}}},
        LifeCycleCase{
            "ReinstallOverCompleteRestartsTime",
            {{true, std::nullopt, "complete", std::nullopt, "2026-03-01T08:15:00.123Z"},
             {false, std::nullopt, "partial", std::nullopt, "2026-03-01T08:16:00.123Z"},
             {false, std::nullopt, "partial", std::nullopt, "2026-03-01T08:16:00.123Z"}}}),
    [](const auto& info) { return info.param.name; });

// An earlier manifest, as another run (or a hand edit) left it: partial, with a status in
// another letter case, sticky flags set and the update service recorded under its name only.
constexpr std::string_view kEarlierManifest = R"({
  // left by an interrupted install
  "SCHEMAVERSION": 2,
  "status": "PARTIAL",
  "failureCode": "SETUP-E001",
  "installedAtUtc": "2026-02-01T00:00:00.000Z",
  "isMainInstance": false,
  "mainInstanceUrl": "https://main.example",
  "services": [
    { "role": "applicationservice", "name": "whatever", "registered": true },
    null,
    { "role": "Supervisor", "name": "UPDATE_NAME", "registered": true },
    { "role": "WorkflowService", "name": "x", "registered": false },
  ],
  "iis": { "siteName": "s", "appPoolName": "p", "createdByInstall": true },
  "polkitRuleProvisioned": true,
  "serviceUserProvisioned": false,
  "completedScopes": ["services"],
  "ports": { "app": 1, "workflow": 2, "management": 3 },
})";

TEST_F(InstallManifestWriterTest, MergesStickyValuesFromTheEarlierManifest) {
  std::string earlier(kEarlierManifest);
  const std::string update = ComposeInstanceScopedName("Plant7", "UpdateService");
  earlier.replace(earlier.find("UPDATE_NAME"), 11, update);
  WriteText(ManifestPath(), earlier);
  options_.SkipServices = true;
  options_.IsMainInstance = false;
  options_.MainInstanceUrl = std::nullopt;
  const deploy::FrameworkDeployResult result{{"IIS:site"}, {}, {}};

  const std::optional<std::string> path = Write(false, std::nullopt, &result);
  ASSERT_TRUE(path);
  const InstallManifest m = Read(*path);
  EXPECT_EQ(m.InstalledAtUtc, "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(m.FailureCode, "SETUP-E001");
  EXPECT_EQ(m.MainInstanceUrl, "https://main.example");
  EXPECT_FALSE(m.ServicesRegistered);
  // Without registered services the deploy result does not count; the earlier true stays.
  EXPECT_TRUE(m.Iis->CreatedByInstall);
  EXPECT_EQ(m.PolkitRuleProvisioned, true);
  EXPECT_EQ(m.ServiceUserProvisioned, false);
  ASSERT_EQ(m.Services->size(), 3u);
  EXPECT_EQ((*m.Services)[0]->Registered, true);   // same role, other case
  EXPECT_EQ((*m.Services)[1]->Registered, false);  // earlier false is repeated
  EXPECT_EQ((*m.Services)[2]->Registered, true);   // found by name under another role
  EXPECT_EQ(ReadManifestText(*path).find("completedScopes"), std::string::npos);
}

struct IisCase {
  std::string name;
  bool skipServices;
  std::vector<std::string> registeredHosts;
  bool withResult;
  bool expectedCreated;

  friend void PrintTo(const IisCase& c, std::ostream* out) { *out << c.name; }
};

class InstallManifestIisTest : public InstallManifestWriterTest,
                               public ::testing::WithParamInterface<IisCase> {};

TEST_P(InstallManifestIisTest, CreatedByInstallNeedsRegisteredServicesAndAnIisHost) {
  const IisCase& c = GetParam();
  options_.SkipServices = c.skipServices;
  const deploy::FrameworkDeployResult result{c.registeredHosts, {}, {}};
  const std::optional<std::string> path =
      Write(false, std::nullopt, c.withResult ? &result : nullptr);
  ASSERT_TRUE(path);
  EXPECT_EQ(Read(*path).Iis->CreatedByInstall, c.expectedCreated);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallManifestIisTest,
    ::testing::Values(IisCase{"IisHostAnyCase", false, {"Morvantel.A", "iis:Site"}, true, true},
                      IisCase{"NoIisHost", false, {"Morvantel.A", "Web:IIS:x"}, true, false},
                      IisCase{"NoResult", false, {}, false, false},
                      IisCase{"ServicesSkipped", true, {"IIS:Site"}, true, false}),
    [](const auto& info) { return info.param.name; });

struct MainUrlCase {
  std::string name;
  bool isMain;
  std::optional<std::string> given;
  bool withPrevious;
  std::optional<std::string> expected;

  friend void PrintTo(const MainUrlCase& c, std::ostream* out) { *out << c.name; }
};

class InstallManifestMainUrlTest : public InstallManifestWriterTest,
                                   public ::testing::WithParamInterface<MainUrlCase> {};

TEST_P(InstallManifestMainUrlTest, KeepsTheMainUrlOfASecondary) {
  const MainUrlCase& c = GetParam();
  if (c.withPrevious) WriteText(ManifestPath(), R"({"mainInstanceUrl": "https://old.example"})");
  options_.IsMainInstance = c.isMain;
  options_.MainInstanceUrl = c.given;
  const std::optional<std::string> path = Write(false);
  ASSERT_TRUE(path);
  EXPECT_EQ(Read(*path).MainInstanceUrl, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallManifestMainUrlTest,
    ::testing::Values(
        MainUrlCase{"GivenIsTrimmed", false, " https://new.example ", true, "https://new.example"},
        MainUrlCase{"SecondaryKeepsPrevious", false, "  ", true, "https://old.example"},
        MainUrlCase{"SecondaryWithoutPrevious", false, std::nullopt, false, std::nullopt},
        MainUrlCase{"MainDropsPrevious", true, std::nullopt, true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(InstallManifestWriterTest, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(Write(false));
  ASSERT_TRUE(Write(true));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_.path() / "Setup")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"instance-Plant7.json"});
  EXPECT_EQ(Read(ManifestPath()).Status, "complete");
}

// A target that cannot be replaced is reported, and nothing is written into its place.
TEST_F(InstallManifestWriterTest, FailedReplaceIsAWarningAndWritesNothingInPlace) {
  fs::create_directories(fs::path(ManifestPath()) / "occupied");
  EXPECT_EQ(Write(false), std::nullopt);
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_TRUE(sink_.lines[0].starts_with("[warn] install manifest could not be written: "))
      << sink_.lines[0];
  EXPECT_TRUE(fs::is_directory(fs::path(ManifestPath()) / "occupied"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_.path() / "Setup"))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// A disk that fills between two writes: the checkpoint names it in its warning, the
// manifest stays the whole earlier one, and the strict write says why it failed.
TEST_F(InstallManifestWriterTest, AWriteOnAFullDiskNamesItAndLeavesTheEarlierManifestWhole) {
  morvantel::testing::SmallDisk disk(root_ / "D", 256 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  options_.InstallDir = disk.path().string();
  const fs::path manifest = disk.path() / "Setup" / "instance-Plant7.json";
  ASSERT_EQ(Write(false), manifest.string());
  const std::string earlier = ReadManifestText(manifest);
  disk.Fill();
  sink_.lines.clear();

  EXPECT_EQ(Write(true), std::nullopt);

  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_EQ(sink_.lines[0], "[warn] install manifest could not be written: The disk holding " +
                                disk.path().string() +
                                " is full (filesystem error: cannot write the temporary file "
                                "for: No space left on device [" +
                                manifest.string() + "])");
  EXPECT_EQ(ReadManifestText(manifest), earlier);
  EXPECT_EQ(Read(manifest.string()).Status, "partial");
  EXPECT_THROW(InstallManifestWriter::WriteOrRaise(options_, options_.Deploy, registration_,
                                                   nullptr, true, std::nullopt, &sink_, clock_),
               common::fs::FileWriteError);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(manifest.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"instance-Plant7.json"});
}

struct ReadCase {
  std::string name;
  std::optional<std::string> content;  // none: no file
  bool readable;

  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class TryReadPreviousTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  common::time::FakeClock clock_;
};

TEST_P(TryReadPreviousTest, ReadsLenientlyAndGivesNothingForDamage) {
  testing::TempDir dir;
  const fs::path path = dir / "instance-X.json";
  if (GetParam().content) WriteText(path, *GetParam().content);
  const std::optional<InstallManifest> m =
      InstallManifestWriter::TryReadPrevious(path.string(), clock_);
  ASSERT_EQ(m.has_value(), GetParam().readable);
  if (m) {
    EXPECT_EQ(m->InstanceName, "X");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TryReadPreviousTest,
    ::testing::Values(
        ReadCase{
            "LenientForms",
            "\xEF\xBB\xBF/* c */ {\"completedScopes\": [\"services\"], \"INSTANCENAME\": \"X\",}",
            true},
        ReadCase{"Missing", std::nullopt, false}, ReadCase{"Blank", " \r\n\t", false},
        ReadCase{"Malformed", "{\"instanceName\": ", false},
        ReadCase{"WrongKind", "{\"instanceName\": \"X\", \"ports\": 5}", false}),
    [](const auto& info) { return info.param.name; });

TEST(TryReadPreviousBlankPathTest, BlankPathIsNothing) {
  const common::time::FakeClock clock;
  EXPECT_EQ(InstallManifestWriter::TryReadPrevious("  ", clock), std::nullopt);
}

class IsPortRecordedByInstallTest : public ::testing::Test {
 protected:
  void Manifest(const std::string& file, const std::string& install_dir, const std::string& name) {
    WriteText(root_ / "Setup" / file,
              R"({"instanceName": ")" + name + R"(", "installDir": ")" + install_dir +
                  R"(", "ports": {"app": 6005, "workflow": 6006, "management": 6007}})");
  }
  testing::TempDir root_;
  common::time::FakeClock clock_;
};

TEST_F(IsPortRecordedByInstallTest, ClaimsPortsOfTheSameRootOnly) {
  const std::string root = root_.path().string();
  const std::string upper = common::text::ToUpperAscii(root);
  Manifest("instance-Other.json", "/elsewhere", "Other");
  Manifest("instance-Plant7.json", upper + "//", "");
  WriteText(root_ / "Setup" / "notes.json", "{}");

  struct Case {
    int port;
    bool recorded;
    std::optional<std::string> name;
  };
  for (const Case& c : {Case{6005, true, "instance-Plant7"}, Case{6006, true, "instance-Plant7"},
                        Case{6007, true, "instance-Plant7"}, Case{5005, false, std::nullopt}}) {
    std::optional<std::string> name = "stale";
    EXPECT_EQ(InstallManifestWriter::IsPortRecordedByInstall(root + "/", c.port, name, clock_),
              c.recorded)
        << c.port;
    EXPECT_EQ(name, c.name) << c.port;
  }
}

TEST_F(IsPortRecordedByInstallTest, AnotherRootDoesNotClaimItsPorts) {
  Manifest("instance-Other.json", "/elsewhere", "Other");
  Manifest("instance-Named.json", root_.path().string(), "Named");
  std::optional<std::string> name;
  EXPECT_TRUE(
      InstallManifestWriter::IsPortRecordedByInstall(root_.path().string(), 6005, name, clock_));
  EXPECT_EQ(name, "Named");
  EXPECT_FALSE(
      InstallManifestWriter::IsPortRecordedByInstall("/elsewhere-none", 6005, name, clock_));
  EXPECT_FALSE(InstallManifestWriter::IsPortRecordedByInstall("", 6005, name, clock_));
  EXPECT_EQ(name, std::nullopt);
}

class UpdateServiceLayoutTest : public ::testing::Test {
 protected:
  std::string Name() const {
    return UpdateServiceLayout::ResolveServiceName(ParsedName("Plant 7"));
  }
  const std::string root_ = "/srv/morvantel";
};

TEST_F(UpdateServiceLayoutTest, RewritesARoleInAnotherCaseThenReportsNoChange) {
  InstallManifest m;
  m.Services->push_back(InstallManifestService{"updateservice", Name(), "windows-service",
                                               std::nullopt, std::nullopt, true});
  m.Paths->HostDirs->push_back(UpdateServiceLayout::ResolveDirectory(root_));
  EXPECT_TRUE(UpdateServiceLayout::Record(&m, root_, ParsedName("Plant 7"), true));
  EXPECT_EQ((*m.Services)[0]->Role, "UpdateService");
  EXPECT_EQ((*m.Services)[0]->Registered, true);
  EXPECT_FALSE(UpdateServiceLayout::Record(&m, root_, ParsedName("Plant 7"), true));
  EXPECT_EQ(m.Services->size(), 1u);
  EXPECT_EQ(m.Paths->HostDirs->size(), 1u);
}

TEST_F(UpdateServiceLayoutTest, AppendsMissingEntryAndDirectory) {
  InstallManifest m;
  m.Paths = std::nullopt;
  EXPECT_TRUE(UpdateServiceLayout::Record(&m, root_, InstanceName::Default(), true));
  ASSERT_EQ(m.Services->size(), 1u);
  EXPECT_EQ((*m.Services)[0],
            (InstallManifestService{
                "UpdateService", UpdateServiceLayout::ResolveServiceName(InstanceName::Default()),
                "windows-service", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(m.Paths->HostDirs, (serialization::TextArray{root_ + "/Services/Update Service"}));
  EXPECT_FALSE(UpdateServiceLayout::Record(nullptr, root_, ParsedName("x"), true));
  EXPECT_FALSE(UpdateServiceLayout::Record(&m, " ", ParsedName("x"), true));
}

TEST_F(UpdateServiceLayoutTest, HostDirectoryMatchesIgnoringTrailingSeparatorsAndCaseOnWindows) {
  struct Case {
    std::string stored;
    bool isWindows;
    bool appended;
  };
  for (const Case& c : {Case{root_ + "/Services/Update Service/\\", true, false},
                        Case{"/SRV/morvantel/services/update service", true, false},
                        Case{root_ + "/Services/Update Service//", false, false},
                        Case{"/SRV/morvantel/services/update service", false, true}}) {
    InstallManifest m;
    m.Paths->HostDirs->push_back(c.stored);
    UpdateServiceLayout::Record(&m, root_, ParsedName("Plant 7"), c.isWindows);
    EXPECT_EQ(m.Paths->HostDirs->size(), c.appended ? 2u : 1u) << c.stored << c.isWindows;
  }
}

TEST_F(UpdateServiceLayoutTest, OtherPlatformsRecordTheUnitAndProbeIt) {
  InstallManifest m;
  EXPECT_TRUE(UpdateServiceLayout::Record(&m, root_, ParsedName("Plant 7"), false));
  const InstallManifestService& entry = *(*m.Services)[0];
  EXPECT_EQ(entry.Kind, "systemd");
  EXPECT_EQ(entry.UnitPath, "/etc/systemd/system/" + Name() + ".service");
  EXPECT_EQ(entry.Registered, UpdateServiceLayout::SafeExists(*entry.UnitPath));
}

TEST(StickyTrueTest, OnceTrueStaysTrue) {
  struct Case {
    std::optional<bool> previous, probe, expected;
  };
  for (const Case& c :
       {Case{true, false, true}, Case{false, true, true}, Case{std::nullopt, false, false},
        Case{false, std::nullopt, false}, Case{std::nullopt, std::nullopt, std::nullopt}}) {
    EXPECT_EQ(InstallManifestWriter::StickyTrue(c.previous, c.probe), c.expected);
  }
}

}  // namespace
}  // namespace morvantel::core::manifest
