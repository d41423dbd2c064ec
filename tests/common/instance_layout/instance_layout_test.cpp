/*
 * Pins the paths, service names and lock files derived from an installation folder and an
 * instance's name, and the reverse checks that recognise such paths and names. The forward tests
 * build a layout from a root and a parsed name, then compare literal results; the reverse tests
 * pair accepted spellings with near misses. The paths are made up and compared as text. A changed
 * literal means a changed name on disk or in Windows, so the strings are the contract here.
 */
#include "common/instance_layout/instance_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/instance_layout/setup_run_files.h"
#include "tests/support/instance_names.h"
#include "tests/support/native_path.h"

namespace morvantel::common::instance_layout {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct PathSyntaxCase {
  std::string given;
  bool path_like;
};

class HoldsPathSyntaxTest : public ::testing::TestWithParam<PathSyntaxCase> {};

TEST_P(HoldsPathSyntaxTest, TellsANameThatLooksLikeAPath) {
  EXPECT_EQ(HoldsPathSyntax(GetParam().given), GetParam().path_like) << GetParam().given;
}

// A ".." counts only as a whole segment, blanks around it ignored: "Alpha/../Beta" is path-like,
// "a..b" is not. A separator alone is enough, as "Apps\\Beta" shows. "*" is no path syntax, though
// it makes no usable instance name either.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldsPathSyntaxTest,
    ::testing::Values(PathSyntaxCase{"..", true}, PathSyntaxCase{" .. ", true},
                      PathSyntaxCase{"../Alpha", true}, PathSyntaxCase{"Alpha/../Beta", true},
                      PathSyntaxCase{"Apps\\Beta", true}, PathSyntaxCase{"a..b", false},
                      PathSyntaxCase{"Plant-7", false}, PathSyntaxCase{"*", false}));

TEST(InstanceLayoutTest, NamesEverythingTheInstanceOwnsFromTheNormalisedName) {
  // The dash goes while the name is parsed, so what follows carries "Plant7" and nowhere
  // "Plant-7".
  const InstanceLayout layout(fs::path("/m/C/Morvantel"),
                              morvantel::testing::ParsedName("Plant-7"));

  EXPECT_EQ(layout.InstanceName(), "Plant7");
  EXPECT_EQ(layout.ManifestPath(), fs::path("/m/C/Morvantel/Setup/instance-Plant7.json"));
  // No instance name in this path: the queue belongs to the installation folder, unlike the
  // manifest beside it.
  EXPECT_EQ(layout.RegisterQueuePath(), fs::path("/m/C/Morvantel/Setup/register-queue.json"));
  EXPECT_EQ(layout.InstanceDir(), fs::path("/m/C/Morvantel/Apps/Instance/Plant7"));
  EXPECT_EQ(layout.InstanceSubfolder(layout_names::kVersionFolder),
            fs::path("/m/C/Morvantel/Apps/Instance/Plant7/Version"));
  EXPECT_EQ(layout.FingerprintPath(),
            fs::path("/m/C/Morvantel/Apps/Instance/Plant7/Cache/instance.fingerprint"));
  EXPECT_EQ(layout.UpdateServiceDir(), fs::path("/m/C/Morvantel/Services/Update Service"));
  // ElementsAre checks the order as well as the content. The application pool is no Windows
  // service, so it is missing here and checked on its own below.
  EXPECT_THAT(layout.ServiceNames(),
              ElementsAre("Morvantel.Plant7.ApplicationService", "Morvantel.Plant7.WorkflowService",
                          "Morvantel.Plant7.WebPortal", "Morvantel.Plant7.UpdateService"));
  EXPECT_EQ(layout.IisSiteName(), "Morvantel.Plant7.WebPortal");
  EXPECT_EQ(layout.IisAppPoolName(), "Morvantel.Plant7.WebPortalPool");
}

TEST(InstanceLayoutTest, TheDefaultNameIsTheDefaultInstance) {
  EXPECT_EQ(InstanceLayout(fs::path("/r"), InstanceName::Default()).ManifestPath(),
            fs::path("/r/Setup/instance-Default.json"));
}

// The files whose killed writes the next run cleans up after: the instance's own and those
// of the installation folder it shares, never another instance's.
TEST(InstanceLayoutTest, NamesEveryFileTheInstallWritesAtomically) {
  const InstanceLayout layout(fs::path("/m/C/Morvantel"),
                              morvantel::testing::ParsedName("Plant-7"));
  std::vector<std::string> files;
  for (const fs::path& file : layout.AtomicallyWrittenFiles()) {
    // Taking the root off is purely lexical, so no such folder has to exist, and generic_string
    // gives forward slashes on every platform, which lets one list of literals serve all.
    files.push_back(file.lexically_relative("/m/C/Morvantel").generic_string());
  }
  // The last eight entries lie under the instance's own folder; the six before them lie elsewhere
  // in the installation folder, the manifest among them. Two fingerprints are expected, one in
  // each Cache folder. A file newly written atomically has to be added here in its place, since
  // order counts.
  EXPECT_THAT(
      files,
      ElementsAre("Setup/instance-Plant7.json", "Setup/register-queue.json",
                  "Cache/instance.fingerprint", "Services/Application Service/appsettings.json",
                  "Services/Workflow Service/appsettings.json", "Web/appsettings.json",
                  "Apps/Instance/Plant7/Cache/instance.fingerprint",
                  "Apps/Instance/Plant7/Cache/account-binding.json",
                  "Apps/Instance/Plant7/Version/instance.json",
                  "Apps/Instance/Plant7/Version/active-framework.txt",
                  "Apps/Instance/Plant7/Version/framework.version",
                  "Apps/Instance/Plant7/Version/Current/pool-manifest.json",
                  "Apps/Instance/Plant7/Settings/Providers.json",
                  "Apps/Instance/Plant7/Sites/localhost/settings.xml"));
}

TEST(InstanceLayoutTest, SiteRegistryEntriesAreNamedByTheirIdAlone) {
  const std::string id = "0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(InstanceLayout::SiteRegistryEntryFileName(id), id + ".json");
  EXPECT_TRUE(InstanceLayout::IsSiteRegistryEntryFileName(id + ".json"));
  // Each name misses the exact form in one way: upper-case digits, no dashes, no id at all, no
  // extension, or something after ".json".
  for (const std::string& name : std::vector<std::string>{
           "0F8E6A2C-1B3D-4E5F-8A9B-0C1D2E3F4A5B.json", "0f8e6a2c1b3d4e5f8a9b0c1d2e3f4a5b.json",
           "Sites.json", "notes.json", id, id + ".json.bak"}) {
    EXPECT_FALSE(InstanceLayout::IsSiteRegistryEntryFileName(name)) << name;
  }
}

// One lock per name the machine's services are named by: letter case does not count, and
// every name, however long, gets a file name the file system takes.
// The host folders' names, and the installation folder, in any letter case as Windows
// compares them.
TEST(InstanceLayoutTest, AHostExecutableIsTheFoldersInAnyLetterCase) {
  const InstallFolderLayout layout("/m/C/A");
  // The spellings differ in the installation folder's case as well as the host folder's, and one
  // holds a "." segment, so a plain string comparison would fail them.
  for (const char* executable :
       {"/m/C/A/services/update service/Morvantel.Application.Service.exe",
        "/m/C/a/SERVICES/Application Service/x.exe", "/m/C/a/./Services/WORKFLOW SERVICE/w.exe",
        "/m/c/A/web/portal.exe"}) {
    EXPECT_TRUE(layout.HoldsHostExecutable(executable)) << executable;
  }
  // The folder comes back as spelled in the executable's path, with a small "a", not in some
  // canonical case.
  EXPECT_EQ(
      InstallFolderLayout::InstallFolderOfHostExecutable("/m/C/a/services/update service/u.exe"),
      morvantel::testing::AbsolutePath("m/C/a"));
  // "/m/C/AB" begins with the text "/m/C/A" without lying inside it, so a bare prefix test would
  // wrongly accept it; names have to match folder by folder. The other rows each get one folder
  // name slightly wrong.
  for (const char* executable :
       {"/m/C/AB/Services/Update Service/u.exe", "/m/C/A/Services/Update Services/u.exe",
        "/m/C/A/Service/Update Service/u.exe", "/m/C/A/Webs/x.exe"}) {
    EXPECT_FALSE(layout.HoldsHostExecutable(executable)) << executable;
  }
}

// The folder an IIS site serves is an installation folder's "Web" as Windows names folders:
// in any letter case, with a trailing separator, "." segments or a trailing dot.
TEST(InstanceLayoutTest, TellsTheServiceNamesAnInstallRegisters) {
  // A long name's segment is cut and fingerprinted ("aaa...-1A2B3C4D").
  const std::string long_name =
      ComposeInstanceScopedName(std::string(70, 'a') + "-b", service_roles::kUpdateService);
  // The long name proves that a segment may hold the dash before its fingerprint: 71 letters are
  // over the limit of 64, so the segment becomes 55 letters, a dash and 8 hex digits.
  for (const std::string& name :
       {std::string("Morvantel.Default.ApplicationService"),
        std::string("morvantel.plant7.workflowservice"), std::string("Morvantel.X.UpdateService"),
        std::string("Morvantel.X.WebPortal"), long_name}) {
    EXPECT_TRUE(InstanceLayout::IsInstanceServiceName(name)) << name;
  }
  // Exactly one non-empty segment must stand between prefix and role: none, an empty one and two
  // ("X.Y") all fail. WebPortalPool is refused because it names an application pool, not a
  // service.
  for (const char* name : {"Acme.Shop", "Morvantel.ApplicationService", "Morvantel..WebPortal",
                           "Morvantel.X.Y.ApplicationService", "Morvantel.X.Agent",
                           "Morvantel.X.WebPortalPool", "Vendor.Morvantel.X.ApplicationService"}) {
    EXPECT_FALSE(InstanceLayout::IsInstanceServiceName(name)) << name;
  }
}

TEST(InstanceLayoutTest, AWebFolderIsItsInstallationFoldersInAnyNormalForm) {
  // Windows drops a trailing dot from a folder name, so "Web." is the same folder as "Web".
  // "Web/../Web" has to be resolved before the last segment is looked at.
  for (const char* folder : {"/m/C/A/Web", "/m/C/A/web/", "/m/C/A/./WEB", "/m/C/A/Web.",
                             "/m/C/A/Web/../Web", "/m/C/A/Web/."}) {
    EXPECT_EQ(InstallFolderLayout::InstallFolderOfWebFolder(folder),
              morvantel::testing::AbsolutePath("m/C/A"))
        << folder;
  }
  // "Web" must be the last segment: neither a folder below it nor one that merely has it in its
  // path counts. The root and the empty path have no such segment and must give nullopt.
  for (const char* folder : {"/m/C/A", "/m/C/A/Web/sub", "/m/C/A/Webs", "/m/C/Web/A", "/", ""}) {
    EXPECT_EQ(InstallFolderLayout::InstallFolderOfWebFolder(folder), std::nullopt) << folder;
  }
}

TEST(InstanceRunLockFileTest, OneFilePerNormalisedNameWhateverItsCase) {
  const fs::path data = "/m/C/ProgramData";
  const fs::path plant = InstanceRunLockFile(data, morvantel::testing::ParsedName("Plant-7"));
  // The file name is in lower case although the name keeps its capital, so spellings that differ
  // only in case meet at one lock.
  EXPECT_EQ(plant, data / "morvantel-setup" / "instance-runs" / "plant7.lock");
  EXPECT_EQ(InstanceRunLockFile(data, morvantel::testing::ParsedName("PLANT7")), plant);
  // The default instance has no lock of its own kind: typing "default" must contend for the same
  // file.
  EXPECT_EQ(InstanceRunLockFile(data, InstanceName::Default()),
            InstanceRunLockFile(data, morvantel::testing::ParsedName("default")));
  // Folding only ASCII letters would leave "ü" and "Ü" apart and give one instance two locks.
  EXPECT_EQ(InstanceRunLockFile(data, morvantel::testing::ParsedName("Zürich")),
            InstanceRunLockFile(data, morvantel::testing::ParsedName("ZÜRICH")));
  EXPECT_NE(InstanceRunLockFile(data, morvantel::testing::ParsedName("Plant8")), plant);

  // The longest names the rule takes, in letters of three bytes each: too long for a lock
  // file's name whole, so cut, and still one file per name.
  std::string han;
  // 63 letters shared by both names; the one added below makes 64, the most a name may have, or
  // 192 bytes.
  for (int i = 0; i < 63; ++i) han += "\u6F22";
  const fs::path long_a = InstanceRunLockFile(data, morvantel::testing::ParsedName(han + "\u6F22"));
  // Differs from the first name in its last letter alone, which a plain cut would lose; the two
  // would then share a lock.
  const fs::path long_b = InstanceRunLockFile(data, morvantel::testing::ParsedName(han + "\u5B57"));
  // At most 128 bytes for the stem, plus the 5 of ".lock".
  EXPECT_LE(long_a.filename().string().size(), 128u + 5u);
  EXPECT_NE(long_a, long_b);
  EXPECT_EQ(long_a.parent_path(), plant.parent_path());
}

}  // namespace
}  // namespace morvantel::common::instance_layout
