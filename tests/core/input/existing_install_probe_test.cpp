/*
 * Runs the probe for an existing install against a simulated machine and checks the record it
 * returns and the one-line text made from it. A test plants traces of an instance (registered
 * services, a manifest under Setup, a folder under Apps/Instance), calls Detect, and compares the
 * whole record, so a member filled in by mistake fails as well as a missing one. One table of
 * manifest texts fixes how strictly the file is read. A second table builds records by hand and
 * checks their text without touching a disk.
 */
#include "core/input/existing_install_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/options/installation_options.h"
#include "platform/machine_state/service_store.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::core::input {

// Readable failures: the record's members rather than its bytes.
void PrintTo(const ExistingInstall& install, std::ostream* out) {
  *out << ToString(install);
}

namespace {

namespace fs = std::filesystem;
using platform::ServiceConfig;
using platform::ServiceStore;
using platform::testing::SimulatedMachine;
using platform::testing::WriteText;

// The probe is built once, before a test plants anything, so whatever it finds it must have read
// during the call to Detect.
class ExistingInstallProbeTest : public ::testing::Test {
 protected:
  // Both initialisers read machine_, which works because machine_ is declared first and members
  // are built in declaration order.
  ExistingInstallProbeTest()
      : install_dir_(machine_.machine().SystemDrive() / "Morvantel"),
        probe_(&machine_.machine(), machine_.runner()) {}

  // Saves to the simulated machine's service store. The name is stored exactly as given, which
  // lets a test register one in another letter case.
  void RegisterService(const std::string& name,
                       const std::string& image_path = "\"C:\\Morvantel\\Services\\host.exe\"") {
    ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.image_path = image_path;
    ServiceStore(machine_.machine()).Save(config);
  }

  // Setup/instance-<name>.json is where these tests expect the manifest; the writer's result is
  // checked against the same path further down.
  fs::path ManifestFile(const std::string& file_name) const {
    return install_dir_ / "Setup" / file_name;
  }
  fs::path InstanceFolder(const std::string& name) const {
    return install_dir_ / "Apps" / "Instance" / name;
  }
  void WriteManifest(const std::string& text,
                     const std::string& file_name = "instance-Plant7.json") {
    WriteText(ManifestFile(file_name), text);
  }

  // The name goes through the parser first, so the probe gets "Plant7" when a test passes "Plant
  // 7".
  std::optional<ExistingInstall> Detect(const std::string& name = "Plant7") const {
    return probe_.Detect(install_dir_.string(), morvantel::testing::ParsedName(name));
  }

  // The record of an install seen through its manifest file alone.
  ExistingInstall OnlyManifest(const std::string& file_name = "instance-Plant7.json") const {
    // Members not set here keep their defaults: no status, no services, no instance folder and
    // ports of 0. A test adds just what its manifest should contribute.
    ExistingInstall expected;
    expected.InstanceName = "Plant7";
    expected.InstallDir = install_dir_.string();
    expected.ManifestPath = ManifestFile(file_name).string();
    return expected;
  }

  // Keep this order: install_dir_ and probe_ are initialised from machine_, and the probe holds a
  // pointer to the machine, so it must be destroyed before it.
  SimulatedMachine machine_;
  fs::path install_dir_;
  ExistingInstallProbe probe_;
};

TEST_F(ExistingInstallProbeTest, WithoutAnInstallDirectoryOnlyServicesAreConsulted) {
  // A manifest and a folder that a detection with the directory would find.
  WriteManifest(R"({"status":"complete","ports":{"app":5005,"workflow":5006,"management":5007}})");
  fs::create_directories(InstanceFolder("Plant7"));
  RegisterService("Morvantel.Plant7.WorkflowService");

  ExistingInstall expected;
  expected.InstanceName = "Plant7";
  expected.RegisteredServices = {"Morvantel.Plant7.WorkflowService"};
  // Comparing the whole record also proves that no install directory, manifest path, status or
  // port was filled in from the traces on disk.
  EXPECT_EQ(probe_.Detect(std::nullopt, morvantel::testing::ParsedName("Plant7")), expected);
  // A directory of blanks counts as no directory. The empty fallback record turns a missing result
  // into a failed comparison instead of a read of an empty optional.
  EXPECT_EQ(probe_.Detect("  ", morvantel::testing::ParsedName("Plant7"))
                .value_or(ExistingInstall{})
                .RegisteredServices,
            expected.RegisteredServices);
  EXPECT_EQ(expected.Describe(),
            "Existing install 'Plant7': services=Morvantel.Plant7.WorkflowService");
}

TEST_F(ExistingInstallProbeTest, WithoutAnInstallDirectoryAndNoServiceNothingIsInstalled) {
  WriteManifest(R"({"status":"complete"})");
  fs::create_directories(InstanceFolder("Plant7"));
  // The same kind of traces without a service give no record at all, not a record with empty
  // members.
  EXPECT_EQ(probe_.Detect(std::nullopt, morvantel::testing::ParsedName("Plant7")), std::nullopt);
}

TEST_F(ExistingInstallProbeTest, NothingOfTheInstanceGivesNothing) {
  // Another instance's traces do not count.
  RegisterService("Morvantel.Plant8.ApplicationService");
  WriteManifest(R"({"status":"complete"})", "instance-Plant8.json");
  fs::create_directories(InstanceFolder("Plant8"));
  // The name must match whole: Plant8 has a service, a manifest and a folder, and none of them
  // makes Plant7 installed.
  EXPECT_EQ(Detect("Plant7"), std::nullopt);
}

TEST_F(ExistingInstallProbeTest, ABlankInstanceNameGivesNothingEvenWhenDefaultIsInstalled) {
  // A blank name would compose the Default instance's names; the probe takes only a parsed
  // name, and the parse refuses a blank one.
  RegisterService("Morvantel.Default.ApplicationService");
  WriteManifest(R"({"status":"complete"})", "instance-Default.json");
  EXPECT_FALSE(common::instance_layout::InstanceName::Read(" "));
  EXPECT_FALSE(common::instance_layout::InstanceName::Read(""));
}

TEST_F(ExistingInstallProbeTest, ServicesAreListedInRoleOrderWhateverTheirCase) {
  // Registered out of order on purpose, and one in lower case, so neither the store's order nor
  // its spelling can produce the expected list.
  RegisterService("Morvantel.Plant7.UpdateService");
  RegisterService("morvantel.plant7.applicationservice");
  RegisterService("Morvantel.Plant7.WebPortal");

  const std::optional<ExistingInstall> found = Detect();
  ASSERT_TRUE(found);
  // The names come back in the spelling composed for the instance, not as registered:
  // "morvantel.plant7.applicationservice" is reported as "Morvantel.Plant7.ApplicationService" and
  // moves ahead of the update service that was registered before it.
  const std::vector<std::string> expected = {"Morvantel.Plant7.ApplicationService",
                                             "Morvantel.Plant7.WebPortal",
                                             "Morvantel.Plant7.UpdateService"};
  EXPECT_EQ(found->RegisteredServices, expected);
  EXPECT_TRUE(found->ServicesRegistered());
}

TEST_F(ExistingInstallProbeTest, ServicesAreFoundThroughScExeWithoutTheMachinesRegistrations) {
  RegisterService("Morvantel.Plant7.ApplicationService");
  // Without a machine the probe has the command runner alone to ask. The runner belongs to the
  // same simulated machine, so it sees the service registered above.
  const ExistingInstallProbe probe(nullptr, machine_.runner());
  const std::optional<ExistingInstall> found =
      probe.Detect(std::nullopt, morvantel::testing::ParsedName("Plant7"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->RegisteredServices,
            std::vector<std::string>{"Morvantel.Plant7.ApplicationService"});
}

TEST_F(ExistingInstallProbeTest, AManifestAloneIsAnInstallWithWhatItRecords) {
  WriteManifest(R"({
    "schemaVersion": 2,
    "status": "partial",
    "instanceName": "Plant7",
    "ports": {"app": 6005, "workflow": 6006, "management": 6007},
    "paths": {"instanceDir": "D:/Elsewhere/Plant7"}
  })");

  ExistingInstall expected = OnlyManifest();
  expected.Status = "partial";
  expected.AppPort = 6005;
  expected.WorkflowPort = 6006;
  expected.ManagementPort = 6007;
  // The recorded folder is reported as written. It lies outside the install directory and the test
  // never creates it, so the manifest's word is enough.
  expected.InstanceDir = "D:/Elsewhere/Plant7";
  EXPECT_EQ(Detect(), expected);
  EXPECT_FALSE(expected.ServicesRegistered());
}

TEST_F(ExistingInstallProbeTest, AFolderAloneIsAnInstallWithNothingElse) {
  fs::create_directories(InstanceFolder("Plant7"));

  ExistingInstall expected;
  expected.InstanceName = "Plant7";
  expected.InstallDir = install_dir_.string();
  // With no manifest to name a folder, the value is the native path of the folder found on disk.
  expected.InstanceDir = InstanceFolder("Plant7").string();
  const std::optional<ExistingInstall> found = Detect();
  EXPECT_EQ(found, expected);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->ServicesRegistered());
  EXPECT_EQ(found->Describe(),
            "Existing install 'Plant7': dir=" + InstanceFolder("Plant7").string());
}

TEST_F(ExistingInstallProbeTest, AManifestThatIsNotJsonCountsOnlyThroughItsPath) {
  // The text breaks off before its closing braces. The status and the app port stand complete
  // before the break, yet neither is kept: a text that does not parse gives no values, while the
  // file's existence still counts as an install.
  WriteManifest(R"({"status":"complete","ports":{"app":5005)");
  EXPECT_EQ(Detect(), OnlyManifest());
}

TEST_F(ExistingInstallProbeTest, AManifestFolderOfTheFilesNameIsNoManifest) {
  // Creates a directory where the manifest file would be. Existence alone is not enough; it must
  // be a file.
  fs::create_directories(ManifestFile("instance-Plant7.json"));
  EXPECT_EQ(Detect(), std::nullopt);
}

TEST_F(ExistingInstallProbeTest, PortsGivenAsStringsAreNotRecorded) {
  WriteManifest(
      R"({"status":"complete","ports":{"app":"5005","workflow":"5006","management":"5007"}})");

  ExistingInstall expected = OnlyManifest();
  // One unusable member does not spoil the rest: the ports stay 0 while the status is still read.
  expected.Status = "complete";
  EXPECT_EQ(Detect(), expected);
  // With all three ports at 0, the line has no ports part.
  EXPECT_EQ(expected.Describe(),
            "Existing install 'Plant7': manifest=" + ManifestFile("instance-Plant7.json").string() +
                " (status=complete)");
}

TEST_F(ExistingInstallProbeTest, ANameWithBlanksFindsTheInstanceTheInstallMadeOfIt) {
  WriteManifest(R"({"status":"complete"})", "instance-Plant7.json");
  fs::create_directories(InstanceFolder("Plant7"));
  // A folder of the name as typed is no instance's: the install never makes one.
  fs::create_directories(InstanceFolder("Plant 7") / "marker");

  // The parse turns "Plant 7" into "Plant7" before anything is looked up, so the file, the folder
  // and the reported name all use the short form, although a folder "Plant 7" exists too.
  const std::optional<ExistingInstall> found = Detect("Plant 7");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->InstanceName, "Plant7");
  EXPECT_EQ(found->ManifestPath, ManifestFile("instance-Plant7.json").string());
  EXPECT_EQ(found->InstanceDir, InstanceFolder("Plant7").string());
}

TEST_F(ExistingInstallProbeTest, ACompleteInstallReadsAsOneLine) {
  orchestration::InstallationOptions options;
  options.InstallDir = install_dir_.string();
  options.InstanceName = morvantel::testing::ParsedName("Plant7");
  // Set to a different name so that the test can tell which of the two options names the manifest:
  // the file expected below is Plant7's.
  options.Deploy.InstanceName = morvantel::testing::ParsedName("Default");
  const common::time::FakeClock clock;
  // Ties writer and probe together: the path the writer returns must be the one the probe looks
  // in. If it differs, the test stops here rather than failing later on a missing record.
  ASSERT_EQ(
      manifest::InstallManifestWriter::Write(&options, nullptr, true, std::nullopt, nullptr, clock),
      ManifestFile("instance-Plant7.json").string());
  RegisterService("Morvantel.Plant7.ApplicationService");
  RegisterService("Morvantel.Plant7.WorkflowService");

  const std::optional<ExistingInstall> found = Detect();
  ASSERT_TRUE(found);
  const std::string root = machine_.machine().root().string();
  // The test sets no ports, so 5005/5006/5007 are what the writer records for untouched options.
  // It creates no instance folder itself either.
  EXPECT_EQ(found->Describe(),
            "Existing install 'Plant7': manifest=" + root +
                "/C/Morvantel/Setup/instance-Plant7.json (status=complete); "
                "services=Morvantel.Plant7.ApplicationService, Morvantel.Plant7.WorkflowService; "
                "dir=" +
                root + "/C/Morvantel/Apps/Instance/Plant7; ports=5005/5006/5007");
  EXPECT_TRUE(found->ServicesRegistered());
}

// How the manifest's content is read, one file at a time (no services, no folder).
struct ManifestCase {
  // Label of the case. It becomes part of the test's name, so it must be unique in the table and
  // hold only letters, digits or underscores.
  std::string name;
  std::string text;
  std::optional<std::string> status;
  // Zero stands for "not recorded", for a missing port as well as for one that was refused.
  int app_port = 0;
  int workflow_port = 0;
  int management_port = 0;
};

// Trailing arguments left out mean "nothing read". Case("Empty", "") therefore expects a record
// with the manifest's path and nothing more.
ManifestCase Case(std::string name, std::string text,
                  std::optional<std::string> status = std::nullopt, int app = 0, int workflow = 0,
                  int management = 0) {
  return {std::move(name), std::move(text), std::move(status), app, workflow, management};
}

// Prints the label instead of the raw bytes when a case fails.
void PrintTo(const ManifestCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the fixture of the tests above, so each case gets a fresh simulated machine holding its
// one manifest.
class ManifestContentTest : public ExistingInstallProbeTest,
                            public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestContentTest, ReadsOnlyWhatTheStrictExactReadingGives) {
  const ManifestCase& c = GetParam();
  WriteManifest(c.text);
  // The path is expected in every case, even for an empty text, because the file exists whatever
  // it holds.
  ExistingInstall expected = OnlyManifest();
  expected.Status = c.status;
  expected.AppPort = c.app_port;
  expected.WorkflowPort = c.workflow_port;
  expected.ManagementPort = c.management_port;
  EXPECT_EQ(Detect(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestContentTest,
    ::testing::Values(
        Case("LineComment", "{\"status\":\"complete\" // written by hand\n}"),
        Case("BlockComment", R"({/* note */ "status":"complete","ports":{"app":5005}})"),
        Case("TrailingComma", R"({"status":"complete","ports":{"app":5005},})"),
        Case("TrailingCommaInPorts", R"({"status":"complete","ports":{"app":5005,}})"),
        Case("Empty", ""), Case("ArrayAtTop", R"([{"status":"complete"}])"),
        Case("ByteOrderMark", "\xEF\xBB\xBF{\"status\":\"partial\"}", "partial"),
        Case("NamesOfAnotherCase",
             R"({"Status":"complete","Ports":{"app":5005},"paths":{"InstanceDir":"X"}})"),
        Case("StatusNotAString", R"({"status":1,"ports":{"App":5005,"workflow":5006}})",
             std::nullopt, 0, 5006),
        Case("RepeatedMemberLastWins", R"({"status":"partial","status":"complete"})", "complete"),
        Case("PortsNotAnObject", R"({"ports":[5005,5006,5007]})"),
        // A fraction, an exponent, too large for 32 bits, a boolean: not recorded.
        Case("PortSpellings", R"({"ports":{"app":5005.0,"workflow":5e3,"management":2147483648}})"),
        Case("PortLimits", R"({"ports":{"app":2147483647,"workflow":-5,"management":true}})",
             std::nullopt, 2147483647, -5, 0),
        Case("InstanceDirNotAString", R"({"paths":{"instanceDir":["C:/X"]}})"),
        Case("PathsNotAnObject", R"({"paths":"C:/X"})")),
    [](const ::testing::TestParamInfo<ManifestCase>& info) { return info.param.name; });

TEST_F(ExistingInstallProbeTest, ABlankInstanceDirInTheManifestLeavesTheFolderToTheDisk) {
  WriteManifest(R"({"paths":{"instanceDir":"  "}})");
  fs::create_directories(InstanceFolder("Plant7"));
  // Two blanks count as no recorded folder, so the probe falls back to the folder on disk instead
  // of reporting blanks.
  EXPECT_EQ(Detect().value_or(ExistingInstall{}).InstanceDir, InstanceFolder("Plant7").string());
}

TEST_F(ExistingInstallProbeTest, TheInstanceFolderIsLookedForOnlyInsideTheInstancesFolder) {
  fs::create_directories(InstanceFolder("Plant7"));
  const std::string dir = install_dir_.string();
  EXPECT_EQ(ExistingInstallProbe::ProbeInstanceDir(dir, morvantel::testing::ParsedName("Plant7")),
            InstanceFolder("Plant7").string());
  // Each of these would name an existing folder that is no instance: the probe takes only
  // a parsed name, and the parse refuses each.
  for (const std::string& name : std::vector<std::string>{"..", ".", "", " ", "Plant7/..",
                                                          "../Instance", install_dir_.string()}) {
    EXPECT_FALSE(common::instance_layout::InstanceName::Read(name)) << name;
  }
  // An empty install directory gives nothing, rather than a search relative to the current folder.
  EXPECT_EQ(ExistingInstallProbe::ProbeInstanceDir("", morvantel::testing::ParsedName("Plant7")),
            std::nullopt);
  // The length of 8 counts six characters, the null and the "x"; without it the string would end
  // at the null. Plant7's folder exists, so a name cut off at the null would find it and fail this
  // check.
  EXPECT_EQ(ExistingInstallProbe::ProbeInstanceDir(
                dir, morvantel::testing::ParsedName(std::string("Plant7\0x", 8))),
            std::nullopt);
  // A valid name whose folder was never made gives nothing: the path is reported only when the
  // folder is there.
  EXPECT_EQ(ExistingInstallProbe::ProbeInstanceDir(dir, morvantel::testing::ParsedName("Plant8")),
            std::nullopt);
}

// The line for each combination of what was found.
struct DescribeCase {
  std::string name;
  // Built by hand through Install, so a case can hold combinations that a detection would not
  // give, such as a status without a manifest.
  ExistingInstall install;
  std::string line;
};

void PrintTo(const DescribeCase& c, std::ostream* out) {
  *out << c.name;
}

// Fills a record for Plant7 from just the parts that differ between cases. Ports left out stay 0.
ExistingInstall Install(std::optional<std::string> manifest, std::optional<std::string> status,
                        std::vector<std::string> services, std::optional<std::string> dir,
                        int app = 0, int workflow = 0, int management = 0) {
  ExistingInstall install;
  install.InstanceName = "Plant7";
  // Set in every case and shown in none of the expected lines: the install directory is not part
  // of the text.
  install.InstallDir = "/srv/Morvantel";
  install.ManifestPath = std::move(manifest);
  install.Status = std::move(status);
  install.RegisteredServices = std::move(services);
  install.InstanceDir = std::move(dir);
  install.AppPort = app;
  install.WorkflowPort = workflow;
  install.ManagementPort = management;
  return install;
}

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, JoinsThePartsThatArePresent) {
  EXPECT_EQ(GetParam().install.Describe(), GetParam().line);
}

// The parts come in a fixed order (manifest, services, dir, ports), joined by "; ", and an absent
// one leaves no separator behind. The status appears only in brackets after the manifest. Ports
// are all shown or all left out, depending on whether at least one is above zero: 0, -1, 5007
// prints "ports=0/-1/5007", while 0, -1, 0 prints nothing. With no parts, the heading remains with
// its trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Lines, DescribeTest,
    ::testing::Values(
        DescribeCase{"Nothing", Install(std::nullopt, std::nullopt, {}, std::nullopt),
                     "Existing install 'Plant7': "},
        DescribeCase{"ManifestWithoutStatus", Install("/m.json", std::nullopt, {}, std::nullopt),
                     "Existing install 'Plant7': manifest=/m.json"},
        DescribeCase{"StatusWithoutManifestIsNotShown",
                     Install(std::nullopt, "partial", {}, std::nullopt),
                     "Existing install 'Plant7': "},
        DescribeCase{
            "OneService",
            Install(std::nullopt, std::nullopt, {"Morvantel.Plant7.UpdateService"}, std::nullopt),
            "Existing install 'Plant7': services=Morvantel.Plant7.UpdateService"},
        DescribeCase{"ManifestAndDir", Install("/m.json", "partial", {}, "/i/Plant7"),
                     "Existing install 'Plant7': manifest=/m.json (status=partial); dir=/i/Plant7"},
        DescribeCase{"OnePortAboveZero",
                     Install(std::nullopt, std::nullopt, {}, "/i/Plant7", 0, -1, 5007),
                     "Existing install 'Plant7': dir=/i/Plant7; ports=0/-1/5007"},
        DescribeCase{"NoPortAboveZero",
                     Install("/m.json", std::nullopt, {}, std::nullopt, 0, -1, 0),
                     "Existing install 'Plant7': manifest=/m.json"},
        DescribeCase{"Everything",
                     Install("/m.json", "complete", {"A", "B", "C"}, "/i/Plant7", 1, 2, 3),
                     "Existing install 'Plant7': manifest=/m.json (status=complete); "
                     "services=A, B, C; dir=/i/Plant7; ports=1/2/3"}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::input
