// The web portal's IIS site and pool belong to the installation folder whose "Web" folder
// the site serves, each run a process on a fresh simulated machine: an uninstall or an
// install given another folder neither deletes nor re-points them, a site of the name that
// serves no installation folder is another program's, and one the install did not make is
// warned of only when IIS has it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json_value.h"
#include "common/random/random_source.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/iis/iis_site_ownership.h"
#include "platform/winsim_tools/appcmd_tool.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/installed_instance.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSite = "Morvantel.Alpha.WebPortal";
constexpr const char* kPool = "Morvantel.Alpha.WebPortalPool";

// One fresh machine with the installer, and the web site of the name published as an
// install publishes it, serving the folder given.
class WebSiteRun {
 public:
  fs::path Folder(std::string_view windows_path) const { return install_.InstallDir(windows_path); }
  const platform::Machine& Machine() const { return install_.machine().machine(); }

  void PublishSite(const std::string& physical_path) {
    common::random::SeededRandomSource random(5);
    platform::IisSiteConfigurator(Machine(), install_.machine().runner(), random)
        .CreateOrUpdate({.SiteName = kSite,
                         .AppPoolName = kPool,
                         .PhysicalPath = physical_path,
                         .HttpPort = 8080,
                         .HttpsPort = std::nullopt,
                         .HostName = std::nullopt,
                         .ManagedRuntimeVersion = "",
                         .IdentityType = "ApplicationPoolIdentity",
                         .CertificateThumbprint = std::nullopt});
  }

  // The physical path the site of the name serves, as the IIS configuration holds it;
  // nothing when there is no such site.
  std::optional<std::string> SitePhysicalPath() const {
    for (const platform::IisSite& site : platform::ReadIisSites(Machine())) {
      if (site.Name == kSite) return site.PhysicalPath;
    }
    return std::nullopt;
  }
  bool PoolExists() const { return platform::winsim::IisPoolExists(Machine(), kPool); }

  ProcessOutcome Uninstall(std::vector<std::string> args) {
    args.insert(args.begin(), {"uninstall", "--json"});
    return install_.Run(args);
  }
  ProcessOutcome Install(const std::vector<std::string>& args) { return install_.Install(args); }

 private:
  InstallRun install_;
};

// Where the site of the name serves before the run: the "Web" of Alpha's installation in
// C:\A (its services deleted by hand), or a folder of another program.
struct SiteOwnerCase {
  const char* label;
  const char* windows_path;  // the site's physical path
  bool installation;         // C:\A holds Alpha's install
  const char* uninstall_warning;
  const char* install_code;
  const char* install_error;
};

const SiteOwnerCase kAnotherInstallation{
    "AnotherInstallationsWeb",
    "C:\\A\\Web",
    true,
    "[warn] IIS site 'Morvantel.Alpha.WebPortal' serves C:\\A\\Web, the web folder of C:\\A, "
    "another installation folder of instance 'Alpha' - left alone; remove it there.",
    "ALREADY_INSTALLED",
    "An instance named 'Alpha' is already installed in C:\\A: its IIS site "
    "Morvantel.Alpha.WebPortal serves C:\\A\\Web. Its web site is the machine's, so it is not "
    "re-pointed into another folder, --force or not: reinstall it into C:\\A, or run `uninstall "
    "--instance Alpha --install-dir \"C:\\A\" --remove-web-site` first."};
const SiteOwnerCase kAnotherProgram{
    "AnotherProgramsFolder",
    "C:\\inetpub\\alpha",
    false,
    "[warn] IIS site 'Morvantel.Alpha.WebPortal' serves C:\\inetpub\\alpha, no installation "
    "folder of instance 'Alpha': another program's site - left alone.",
    "SERVICE_NAME_TAKEN",
    "Another program's IIS site carries the web site name of instance 'Alpha': "
    "Morvantel.Alpha.WebPortal (C:\\inetpub\\alpha). It serves no installation folder of the "
    "instance, and an install would re-point it, so nothing was changed: install the instance "
    "under another name, or remove that site first."};

// The site's folder as the install would write it: this machine's own spelling.
std::string Arrange(WebSiteRun& run, const SiteOwnerCase& c) {
  if (c.installation)
    morvantel::testing::LayOutInstalledInstance(run.Folder("C:\\A"), {.name = "Alpha"});
  const std::string physical_path = run.Folder(c.windows_path).string();
  run.PublishSite(physical_path);
  return physical_path;
}

struct WebScopeCase {
  const char* label;
  std::vector<std::string> flags;
};

class UninstallOtherFoldersWebSiteProcessTest
    : public ::testing::TestWithParam<std::tuple<SiteOwnerCase, WebScopeCase>> {};

TEST_P(UninstallOtherFoldersWebSiteProcessTest, LeavesTheSiteAndItsPoolAloneAndNamesThem) {
  const auto& [owner, scope] = GetParam();
  WebSiteRun run;
  const std::string physical_path = Arrange(run, owner);
  // A folder that held nothing of Alpha's, with Alpha's manifest in C:\A, would be refused
  // before any step: here C:\B holds an install of Alpha of its own, so the web site step
  // runs and meets the site of the other folder.
  if (owner.installation)
    morvantel::testing::LayOutInstalledInstance(run.Folder("C:\\B"), {.name = "Alpha"});
  const std::map<std::string, std::string> before = TreeContent(run.Folder("C:\\A"));

  std::vector<std::string> args = {"--instance", "Alpha", "--install-dir", "C:\\B"};
  args.insert(args.end(), scope.flags.begin(), scope.flags.end());
  const ProcessOutcome uninstall = run.Uninstall(args);

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  EXPECT_EQ(run.SitePhysicalPath(), physical_path);
  EXPECT_TRUE(run.PoolExists());
  const std::vector<std::string> progress = ProgressMessages(uninstall);
  EXPECT_THAT(progress, Contains(owner.uninstall_warning));
  EXPECT_THAT(progress, Contains(HasSubstr("[warn] IIS application pool "
                                           "'Morvantel.Alpha.WebPortalPool' goes with IIS site "
                                           "'Morvantel.Alpha.WebPortal', which serves ")));
  EXPECT_THAT(progress, Contains("Uninstall of 'Alpha' completed with warnings."));
  EXPECT_EQ(TreeContent(run.Folder("C:\\A")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, UninstallOtherFoldersWebSiteProcessTest,
    ::testing::Combine(::testing::Values(kAnotherInstallation, kAnotherProgram),
                       ::testing::Values(WebScopeCase{"RemoveWebSite",
                                                      {"--remove-web-site", "--yes"}},
                                         WebScopeCase{"All", {"--all", "--yes"}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

class InstallOverOtherFoldersWebSiteProcessTest : public ::testing::TestWithParam<SiteOwnerCase> {};

TEST_P(InstallOverOtherFoldersWebSiteProcessTest, IsRefusedAndTheSiteStillServesItsFolder) {
  const SiteOwnerCase& owner = GetParam();
  WebSiteRun run;
  const std::string physical_path = Arrange(run, owner);

  const ProcessOutcome install =
      run.Install({"--instance-name", "Alpha", "--install-dir", "C:\\B", "--iis", "--force"});

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), owner.install_code);
  EXPECT_EQ(RecordText(result, "error"), owner.install_error);
  EXPECT_EQ(run.SitePhysicalPath(), physical_path);
  EXPECT_FALSE(fs::exists(run.Folder("C:\\B") / "Web"));
}

INSTANTIATE_TEST_SUITE_P(Owners, InstallOverOtherFoldersWebSiteProcessTest,
                         ::testing::Values(kAnotherInstallation, kAnotherProgram),
                         [](const auto& info) { return std::string(info.param.label); });

// The folder's own site, written in another spelling of its "Web", is the install's to
// publish again.
TEST(InstallOverOwnWebSiteProcessTest, RepublishesTheSiteOfThisFoldersWebInAnySpelling) {
  WebSiteRun run;
  const std::string other_spelling = run.Folder("C:\\").string() + "/b/WEB/";
  run.PublishSite(other_spelling);

  const ProcessOutcome install =
      run.Install({"--instance-name", "Alpha", "--install-dir", "C:\\B", "--iis"});

  EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_EQ(run.SitePhysicalPath(), (run.Folder("C:\\B") / "Web").string());
}

// ---- A site the install did not make ------------------------------------------------------

struct SiteNotMadeCase {
  const char* label;
  // An IIS site of the instance's name, made by the operator, not by the install.
  bool operators_site;
};

class UninstallSiteNotMadeProcessTest : public ::testing::TestWithParam<SiteNotMadeCase> {};

// An install without IIS records the site of its name as not its own. Its uninstall leaves
// a site of that name in place and warns of it when IIS has one; when IIS has none, it says
// so plainly, and warns of nothing.
TEST_P(UninstallSiteNotMadeProcessTest, IsWarnedOfOnlyWhenItIsThere) {
  const bool operators_site = GetParam().operators_site;
  WebSiteRun run;
  const ProcessOutcome install = run.Install({"--skip-services", "--instance-name", "Alpha"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const fs::path manifest = run.Folder("C:\\Morvantel") / "Setup" / "instance-Alpha.json";
  ASSERT_EQ(TextAt(ReadJson(manifest), {"iis", "createdByInstall"}), "false");
  const fs::path portal = run.Folder("C:\\inetpub\\portal");
  if (operators_site) {
    fs::create_directories(portal);
    run.PublishSite(portal.string());
  }

  const ProcessOutcome uninstall = run.Uninstall({"--instance", "Alpha", "--all", "--yes"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  const std::vector<std::string> progress = ProgressMessages(uninstall);
  const std::string warning =
      "[warn] IIS site 'Morvantel.Alpha.WebPortal' was not created by the installer "
      "(createdByInstall != true) - left in place.";
  const std::string skip = "IIS site 'Morvantel.Alpha.WebPortal' not present - skip.";
  if (operators_site) {
    EXPECT_THAT(progress, Contains(warning));
    EXPECT_THAT(progress, Not(Contains(skip)));
    EXPECT_EQ(run.SitePhysicalPath(), portal.string());
    EXPECT_TRUE(run.PoolExists());
  } else {
    EXPECT_THAT(progress, Contains(skip));
    EXPECT_THAT(progress, Not(Contains(HasSubstr("[warn]"))));
    EXPECT_EQ(run.SitePhysicalPath(), std::nullopt);
  }
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");
}

INSTANTIATE_TEST_SUITE_P(Sites, UninstallSiteNotMadeProcessTest,
                         ::testing::Values(SiteNotMadeCase{"NoSite", false},
                                           SiteNotMadeCase{"OperatorsSite", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
