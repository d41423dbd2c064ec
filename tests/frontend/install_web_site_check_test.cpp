// Whether an install into C:\B that publishes under IIS may take the site and pool of the
// instance's names: only when both are C:\B's, or IIS has neither.
#include "frontend/install_web_site_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "platform/machine_state/iis_configuration.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One site to be written into the configuration. The path is given in Windows form and translated
// to the test machine's own folder when it is written.
struct SiteLine {
  std::string name;
  std::string windows_path;  // its physical path
  std::string pool;
};

struct WebSiteCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // and made of letters, digits or underscores.
  const char* label;
  // Written into the IIS configuration; none: a machine without IIS.
  std::optional<std::vector<SiteLine>> sites;
  // When this is empty the test returns before it looks at message_part.
  const char* code;  // "": the install may go on
  const char* message_part;
};

// Builds a small machine inside a temporary folder, with one installation already on it. The plain
// test and the parameterised ones share this setup.
class InstallWebSiteCheckTest : public ::testing::Test {
 protected:
  InstallWebSiteCheckTest() {
    // The machine file and the C folder are laid down before the machine is opened on the folder,
    // which is why machine_ is an optional filled in here and not in the initialiser list.
    morvantel::testing::WriteFile(folder_.path() / "machine.json", "{}");
    fs::create_directories(folder_.path() / "C");
    machine_.emplace(platform::Machine::Open(folder_.path()));
    // C:\A holds Beta's installation.
    morvantel::testing::WriteInstanceManifest(machine_->ToNativePath("C:\\A"), {.name = "Beta"});
  }

  // Gives each site one root application with one root virtual directory, the place its physical
  // path is read from. Values are pasted in without XML escaping, so a name or path holding a
  // quote, an ampersand or an angle bracket would break the file.
  void WriteSites(const std::vector<SiteLine>& sites) {
    std::string text = "<configuration><system.applicationHost><sites>";
    for (const SiteLine& site : sites) {
      text += "<site name=\"" + site.name + "\"><application path=\"/\" applicationPool=\"" +
              site.pool + "\"><virtualDirectory path=\"/\" physicalPath=\"" +
              machine_->ToNativePath(site.windows_path).string() + "\" /></application></site>";
    }
    morvantel::testing::WriteFile(platform::IisConfigurationPath(*machine_),
                                  text + "</sites></system.applicationHost></configuration>");
  }

  // Declared first so that it is destroyed last: the folder is still there while machine_ goes
  // away.
  morvantel::testing::TempDir folder_{"morvantel-web-site-check"};
  std::optional<platform::Machine> machine_;
  common::time::FakeClock clock_{0};
};

class InstallWebSiteCaseTest : public InstallWebSiteCheckTest,
                               public ::testing::WithParamInterface<WebSiteCase> {};

TEST_P(InstallWebSiteCaseTest, RefusesWhatIsNotThisFolders) {
  const WebSiteCase& c = GetParam();
  // An absent list writes no configuration at all, unlike an empty list, which would write one
  // with no sites.
  if (c.sites) WriteSites(*c.sites);
  // C:\B is only a path here. The fixture puts nothing in it, so a site counts as this folder's by
  // its physical path alone.
  const common::instance_layout::InstanceLayout layout(machine_->ToNativePath("C:\\B"),
                                                       morvantel::testing::ParsedName("Alpha"));

  const std::optional<core::errors::Refusal> refusal =
      JudgeWebSiteForInstall(*machine_, layout, clock_);

  // The message after EXPECT_EQ is evaluated only on failure, when the refusal holds a value, so
  // the dereference there is never made on an empty optional.
  if (*c.code == '\0') {
    EXPECT_EQ(refusal, std::nullopt) << refusal->message;
    return;
  }
  // Must be an ASSERT: the lines below dereference the refusal.
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, c.code);
  EXPECT_THAT(refusal->message, HasSubstr(c.message_part));
}

// These must equal the names the layout derives from Alpha. If they drifted apart, the refusal
// cases would no longer collide with anything.
constexpr const char* kSite = "Morvantel.Alpha.WebPortal";
constexpr const char* kPool = "Morvantel.Alpha.WebPortalPool";

INSTANTIATE_TEST_SUITE_P(
    Sites, InstallWebSiteCaseTest,
    ::testing::Values(
        WebSiteCase{"NoIis", std::nullopt, "", ""},
        WebSiteCase{"NoSiteOfTheName", std::vector<SiteLine>{{"Shop", "C:\\Shop", "Shop"}}, "", ""},
        WebSiteCase{"ThisFoldersSite", std::vector<SiteLine>{{kSite, "c:\\b\\web\\", kPool}}, "",
                    ""},
        WebSiteCase{"AnotherInstallationsSite", std::vector<SiteLine>{{kSite, "C:\\A\\Web", kPool}},
                    "ALREADY_INSTALLED",
                    "An instance named 'Alpha' is already installed in C:\\A: its IIS site "
                    "Morvantel.Alpha.WebPortal serves C:\\A\\Web."},
        WebSiteCase{"APoolAnotherInstallationsSiteRunsIn",
                    std::vector<SiteLine>{{kSite, "C:\\B\\Web", kPool},
                                          {"Morvantel.Beta.WebPortal", "C:\\A\\Web", kPool}},
                    "ALREADY_INSTALLED",
                    "already installed in C:\\A: its IIS application pool "
                    "Morvantel.Alpha.WebPortalPool goes with IIS site Morvantel.Beta.WebPortal, "
                    "which serves C:\\A\\Web."},
        WebSiteCase{"AnotherProgramsSite", std::vector<SiteLine>{{kSite, "C:\\Shop", "Shop"}},
                    "SERVICE_NAME_TAKEN",
                    "Another program's IIS site carries the web site name of instance 'Alpha': "
                    "Morvantel.Alpha.WebPortal (C:\\Shop)."},
        WebSiteCase{"APoolAnotherProgramsSiteRunsIn",
                    std::vector<SiteLine>{{"Shop", "C:\\Shop", kPool}}, "SERVICE_NAME_TAKEN",
                    "Another program's IIS site runs in the application pool "
                    "Morvantel.Alpha.WebPortalPool of instance 'Alpha': Shop (C:\\Shop)."}),
    [](const auto& info) { return std::string(info.param.label); });

// What the publication would fail on anyway is left to it: it changes nothing then.
TEST_F(InstallWebSiteCheckTest, AnUnreadableConfigurationIsLeftToThePublication) {
  // The text ends with its elements still open, so it is not well-formed XML. The check answers
  // with no refusal rather than one of its own.
  morvantel::testing::WriteFile(platform::IisConfigurationPath(*machine_),
                                "<configuration><sites>");
  const common::instance_layout::InstanceLayout layout(machine_->ToNativePath("C:\\B"),
                                                       morvantel::testing::ParsedName("Alpha"));
  EXPECT_EQ(JudgeWebSiteForInstall(*machine_, layout, clock_), std::nullopt);
}

}  // namespace
}  // namespace morvantel::frontend
