// Whose an IIS site of an instance's names is, on a fresh simulated machine: the
// installation folder whose "Web" folder it serves, its path compared as Windows compares
// paths; another folder's only when that folder holds an installation; another program's
// otherwise. And the pool that goes with it.

#include "platform/iis/iis_site_ownership.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/iis/iis_site_configurator.h"
#include "platform/machine_state/iis_configuration.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstallFolderLayout;
using testing::SimulatedMachine;
using testing::WriteText;

// The folders have fixed parts in these tests: C:\A is the installation being asked about,
// C:\Other is another installation, and any other folder belongs to some other program.
class IisSiteOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder("C:\\A\\Web"));
    fs::create_directories(Folder("C:\\Other\\Web"));
  }

  fs::path Folder(std::string_view windows_path) const {
    return machine_.machine().ToNativePath(windows_path);
  }
  InstallFolderLayout ThisFolder() const { return InstallFolderLayout(Folder("C:\\A")); }
  // Only C:\Other holds an installation.
  InstallationCheck Installations() const {
    return [this](const fs::path& folder) { return SameFolderAs(folder, "C:\\Other"); };
  }
  // Compares the Windows spelling exactly, case included, after turning the native path back into
  // it.
  bool SameFolderAs(const fs::path& folder, std::string_view windows_path) const {
    return machine_.machine().ToWindowsPath(folder) == windows_path;
  }
  // Writes the whole file anew, so nothing from an earlier step of a test remains. Both texts go
  // in as they are and must already be valid XML; without pools the applicationPools element is
  // empty.
  void WriteConfiguration(std::string_view sites, std::string_view pools = "") {
    WriteText(IisConfigurationPath(machine_.machine()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n"
              "<system.applicationHost>\n<applicationPools>" +
                  std::string(pools) + "</applicationPools>\n<sites>" + std::string(sites) +
                  "</sites>\n</system.applicationHost>\n</configuration>\n");
  }

  SimulatedMachine machine_;
};

struct PhysicalPathCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* label;
  // The physical path as written; "<native>" stands for this machine's own spelling of
  // C:\A (the simulated IIS keeps native paths).
  const char* physical_path;
  IisSiteOwner owner;
  // Empty when the owner is another program, as no installation folder can be named then.
  const char* owner_folder;
  const char* shown;
};

class PhysicalPathTest : public IisSiteOwnershipTest,
                         public ::testing::WithParamInterface<PhysicalPathCase> {};

TEST_P(PhysicalPathTest, TellsWhoseTheSiteIs) {
  const PhysicalPathCase& c = GetParam();
  std::string physical_path = c.physical_path;
  // "<native>" is eight characters long, so substr(8) keeps what follows it: "<native>/Web"
  // becomes the native path of C:\A with "/Web" behind it.
  if (physical_path.starts_with("<native>")) {
    physical_path = Folder("C:\\A").string() + physical_path.substr(8);
  }
  // No pools are given, because the owner is judged from the physical path alone.
  const IisSite site{
      .Name = "Morvantel.Alpha.WebPortal", .PhysicalPath = physical_path, .AppPools = {}};

  const JudgedIisSite judged =
      JudgeIisSite(machine_.machine(), ThisFolder(), site, Installations());

  // The site is handed back as it was written; the tidied spelling appears only in
  // ShownPhysicalPath.
  EXPECT_EQ(judged.Site, site);
  EXPECT_EQ(judged.Owner, c.owner);
  EXPECT_EQ(judged.OwnerFolder, c.owner_folder);
  EXPECT_EQ(judged.ShownPhysicalPath, c.shown);
}

// Case, a trailing backslash and dot segments make no difference: "C:\A\.\Web\sub\.." comes down
// to C:\A\Web. A trailing dot still names this folder, as Windows drops it, but stays in the path
// shown. Only the Web folder itself counts, so C:\A and C:\A\Web\sub are another program's.
// C:\Empty\Web has the right shape, but its parent holds no installation.
INSTANTIATE_TEST_SUITE_P(
    Paths, PhysicalPathTest,
    ::testing::Values(
        PhysicalPathCase{"WindowsForm", "C:\\A\\Web", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web"},
        PhysicalPathCase{"NativeForm", "<native>/Web", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web"},
        PhysicalPathCase{"OtherCase", "c:\\a\\WEB", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web"},
        PhysicalPathCase{"TrailingBackslash", "C:\\A\\Web\\", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web"},
        PhysicalPathCase{"DotSegments", "C:\\A\\.\\Web\\sub\\..", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web"},
        PhysicalPathCase{"TrailingDot", "C:\\A\\Web.", IisSiteOwner::ThisFolder, "C:\\A",
                         "C:\\A\\Web."},
        PhysicalPathCase{"AnotherInstallationsWeb", "C:\\Other\\Web", IisSiteOwner::OtherFolder,
                         "C:\\Other", "C:\\Other\\Web"},
        PhysicalPathCase{"WebOfAFolderWithoutAnInstallation", "C:\\Empty\\Web",
                         IisSiteOwner::OtherProgram, "", "C:\\Empty\\Web"},
        PhysicalPathCase{"BelowThisFoldersWeb", "C:\\A\\Web\\sub", IisSiteOwner::OtherProgram, "",
                         "C:\\A\\Web\\sub"},
        PhysicalPathCase{"ThisFolderItself", "C:\\A", IisSiteOwner::OtherProgram, "", "C:\\A"},
        PhysicalPathCase{"AnotherProgramsFolder", "C:\\inetpub\\wwwroot",
                         IisSiteOwner::OtherProgram, "", "C:\\inetpub\\wwwroot"},
        PhysicalPathCase{"NoFolderOfItsOwn", "Web", IisSiteOwner::OtherProgram, "", "Web"},
        PhysicalPathCase{"NoPhysicalPath", "", IisSiteOwner::OtherProgram, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

constexpr std::string_view kAlphaPoolEntry = R"(<add name="Morvantel.Alpha.WebPortalPool" />)";

// Builds a site with one application and one virtual directory. All sites get id 1, so the tests
// below tell them apart by name alone.
std::string Site(std::string_view name, const fs::path& physical_path, std::string_view pool) {
  return "<site name=\"" + std::string(name) + "\" id=\"1\"><application path=\"/\" " +
         "applicationPool=\"" + std::string(pool) + "\"><virtualDirectory path=\"/\" " +
         "physicalPath=\"" + physical_path.string() + "\" /></application></site>";
}

TEST_F(IisSiteOwnershipTest, ThePoolGoesWithTheSiteOfItsNameAndWithEverySiteRunningInIt) {
  // Reads the configuration again on each call, so it must follow WriteConfiguration. The site
  // name is asked for in lower case and still has to be found.
  const auto find = [this] {
    return InstanceWebSite::Find(machine_.machine(), ThisFolder(), "morvantel.alpha.webportal",
                                 "Morvantel.Alpha.WebPortalPool", Installations());
  };
  // This folder's site in its own pool: both this folder's.
  WriteConfiguration(
      Site("Morvantel.Alpha.WebPortal", Folder("C:\\A\\Web"), "Morvantel.Alpha.WebPortalPool"),
      kAlphaPoolEntry);
  InstanceWebSite web = find();
  ASSERT_NE(web.Site(), nullptr);
  EXPECT_EQ(web.Site()->Owner, IisSiteOwner::ThisFolder);
  // Null means that neither the site nor the pool belongs to anybody else.
  EXPECT_EQ(web.FirstNotThisFolders(), nullptr);

  // Another program's site runs in the pool: the site is this folder's, the pool is not.
  WriteConfiguration(
      Site("Morvantel.Alpha.WebPortal", Folder("C:\\A\\Web"), "Morvantel.Alpha.WebPortalPool") +
          Site("Shop", Folder("C:\\inetpub\\shop"), "MORVANTEL.ALPHA.WEBPORTALPOOL"),
      kAlphaPoolEntry);
  // Pointers taken from the earlier web are not used past this assignment; each step asks for them
  // again.
  web = find();
  EXPECT_EQ(web.SiteNotThisFolders(), nullptr);
  ASSERT_NE(web.PoolHolder(), nullptr);
  EXPECT_EQ(web.PoolHolder()->Site.Name, "Shop");
  // The site is this folder's own, so the first obstacle is the pool's holder, and the very same
  // object is returned. "Shop" was found although it spells the pool in capitals.
  EXPECT_EQ(web.FirstNotThisFolders(), web.PoolHolder());

  // The site of the name serves another installation folder: it keeps its pool, wherever
  // the pool's other sites are.
  WriteConfiguration(
      Site("Morvantel.Alpha.WebPortal", Folder("C:\\Other\\Web"), "Another.Pool") +
          Site("Morvantel.Alpha.Copy", Folder("C:\\A\\Web"), "Morvantel.Alpha.WebPortalPool"),
      kAlphaPoolEntry);
  web = find();
  ASSERT_NE(web.SiteNotThisFolders(), nullptr);
  EXPECT_EQ(web.SiteNotThisFolders()->OwnerFolder, "C:\\Other");
  ASSERT_NE(web.PoolHolder(), nullptr);
  // The site of the name runs in Another.Pool, and the only site in the asked pool serves this
  // folder. The holder is still the site of the name, because its owner is decided before the
  // pool's users are looked at.
  EXPECT_EQ(*web.PoolHolder(), *web.SiteNotThisFolders());

  // Neither on the machine.
  WriteConfiguration(Site("Shop", Folder("C:\\inetpub\\shop"), "Shop.Pool"));
  web = find();
  EXPECT_EQ(web.Site(), nullptr);
  EXPECT_EQ(web.FirstNotThisFolders(), nullptr);
}

TEST_F(IisSiteOwnershipTest, AMachineWithoutIisHasNoSitesAndAnUnreadableConfigurationIsAnError) {
  WriteConfiguration(Site("Shop", "C:\\inetpub\\shop", "Shop.Pool"));
  // The path comes back exactly as the file has it, with no conversion to a native path.
  const std::vector<IisSite> expected = {
      {.Name = "Shop", .PhysicalPath = "C:\\inetpub\\shop", .AppPools = {"Shop.Pool"}}};
  EXPECT_EQ(ReadIisSites(machine_.machine()), expected);

  fs::remove(IisConfigurationPath(machine_.machine()));
  // A missing file gives an empty list here, whereas CreateOrUpdate treats it as an error.
  EXPECT_TRUE(ReadIisSites(machine_.machine()).empty());

  WriteText(IisConfigurationPath(machine_.machine()), "<configuration><sites>");
  // A damaged file must not pass for a machine without sites, or a name already in use would look
  // free.
  EXPECT_THROW(ReadIisSites(machine_.machine()), IisConfigurationError);
}

}  // namespace
}  // namespace morvantel::platform
