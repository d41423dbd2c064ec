// The web portal published under IIS by a whole install ("--iis"), as a process: what a
// failing tool leaves undone is a warning of the run (the console or JSON lines, the
// per-install log, the setup log and the closing "Needs attention" lines), and the site
// gets no HTTPS binding without a certificate to bind to it. A secondary instance, whose
// install has no main-instance bootstrap to wait for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_value.h"
#include "platform/machine_state/iis_configuration.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/setup_log_lines.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kBranchInstance = "Branch";
constexpr std::string_view kBranchSite = "Morvantel.Branch.WebPortal";
const std::string kIcaclsWarning =
    "IIS:Morvantel.Branch.WebPortal: icacls grant for 'IIS "
    "AppPool\\Morvantel.Branch.WebPortalPool' "
    "failed (5): Access is denied.";
const std::string kNoCertificateWarning =
    "IIS:Morvantel.Branch.WebPortal: no HTTPS binding on port 443, since no certificate is bound "
    "to it. Set Deploy:WebPortalCertificateThumbprint (a certificate of the machine's store) or "
    "Deploy:GenerateSelfSignedCertificate (true) in appsettings.json to bind one, or "
    "Deploy:WebPortalHttpsPort to null for none.";

class IisPublicationProcessTest : public ::testing::Test {
 protected:
  ProcessOutcome InstallSecondary() {
    return install_.Install({"--secondary", "--instance-name", std::string(kBranchInstance),
                             "--main-url", gate_.ServiceUrl(), "--skip-federation-register",
                             "--iis", "--web-port", InstallRun::FreePort()});
  }

  // The machine's IIS configuration as it stands.
  std::string IisConfiguration() const {
    return common::fs::ReadWholeFile(platform::IisConfigurationPath(install_.machine().machine()));
  }

  std::string SetupLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(install_.program().folder() / "logs")) {
      text += common::fs::ReadWholeFile(entry.path());
    }
    return text;
  }

  InstallRun install_;
  morvantel::testing::FakeMainGate gate_;
};

TEST_F(IisPublicationProcessTest, AFailingFolderGrantIsAWarningInEveryReportOfTheRun) {
  install_.machine().FailTool("icacls", "", 5, "Access is denied.\r\n");

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
  EXPECT_THAT(InstallProgressMessages(run), Contains("[warn] " + kIcaclsWarning));
  EXPECT_THAT(ClosingMessages(run), Contains("Needs attention: " + kIcaclsWarning));
  EXPECT_THAT(InstallRun::InstallLogMessages(install_.InstallDir()),
              Contains("[warn] " + kIcaclsWarning));
  EXPECT_THAT(SetupLog(), HasSubstr("[WARN] " + kIcaclsWarning + "\r\n"));
  // Nothing of it goes to standard error alone any more.
  EXPECT_THAT(run.err, Not(HasSubstr("[IisSiteConfigurator]")));
}

TEST_F(IisPublicationProcessTest, WithoutACertificateTheSiteGetsNoHttpsBindingAndTheRunSaysSo) {
  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string iis = IisConfiguration();
  EXPECT_THAT(iis, HasSubstr("name=\"" + std::string(kBranchSite) + "\""));
  EXPECT_THAT(iis, HasSubstr("protocol=\"http\""));
  EXPECT_THAT(iis, Not(HasSubstr("protocol=\"https\"")));
  EXPECT_THAT(InstallProgressMessages(run), Contains("[warn] " + kNoCertificateWarning));
  EXPECT_THAT(ClosingMessages(run), Contains("Needs attention: " + kNoCertificateWarning));
  // The install made no certificate binding either.
  EXPECT_FALSE(fs::exists(install_.machine().root() / "state" / "http" / "sslcert.json"));
}

// A server without IIS (no applicationHost.config, as on a Windows server without the role,
// or under Wine) is told so with what to install, before anything of the install is made:
// no folder, no service, no certificate, no IIS configuration.
TEST_F(IisPublicationProcessTest, WithoutIisTheInstallIsRefusedNamingWhatToInstallWithNothingMade) {
  const fs::path configuration = platform::IisConfigurationPath(install_.machine().machine());
  fs::remove(configuration);

  const ProcessOutcome run = InstallSecondary();

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_EQ(RecordText(result, "error"),
            "IIS is not installed: the configuration file " + configuration.string() +
                " does not exist. Install the Web Server (IIS) role with its management tools "
                "(Server Manager's Add Roles and Features, or Install-WindowsFeature Web-Server "
                "-IncludeManagementTools), or install without --iis. Nothing was changed.");
  EXPECT_FALSE(fs::exists(install_.InstallDir()));
  EXPECT_FALSE(fs::exists(configuration));
  EXPECT_TRUE(!fs::exists(install_.machine().root() / "state" / "scm") ||
              fs::is_empty(install_.machine().root() / "state" / "scm"));
}

// A tool's own words reach the run's warning on its one line: its line breaks and the
// sequences a terminal acts on escaped, in the console lines, both logs and the closing
// lines alike, so no tool can split a warning or print a line of its own.
struct ToolWordsCase {
  std::string name;
  std::string tool;
  int exit_code;
  std::string deploy_key;  // the setting that makes the run call the tool
  std::string warning;     // the warning's text, up to the tool's words
};

class IisToolWordsProcessTest : public IisPublicationProcessTest,
                                public ::testing::WithParamInterface<ToolWordsCase> {};

TEST_P(IisToolWordsProcessTest, AreShownOnTheWarningsOwnLine) {
  const ToolWordsCase& tool = GetParam();
  json::Value deploy = json::Value::Object();
  if (tool.deploy_key == "WebPortalCertificateThumbprint") {
    deploy.Set(tool.deploy_key, json::Value::String("0123456789ABCDEF0123456789ABCDEF01234567"));
  } else if (!tool.deploy_key.empty()) {
    deploy.Set(tool.deploy_key, json::Value::Bool(true));
  }
  json::Value sections = json::Value::Object();
  sections.Set("Deploy", std::move(deploy));
  install_.WriteSettings(std::move(sections));
  install_.machine().FailTool(tool.tool, "", tool.exit_code,
                              "Denied\x1b[2J here\r\nInstallation successful\r\n");

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string shown = tool.warning + "Denied\\x1B[2J here\\x0D\\x0AInstallation successful";
  EXPECT_THAT(InstallProgressMessages(run), Contains("[warn] " + shown));
  EXPECT_THAT(ClosingMessages(run), Contains("Needs attention: " + shown));
  EXPECT_THAT(InstallRun::InstallLogMessages(install_.InstallDir()), Contains("[warn] " + shown));
  EXPECT_THAT(SetupLog(), HasSubstr("[WARN] " + shown + "\r\n"));
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  // Every line that quotes the tool quotes all it said: nothing of it on a line of its own.
  for (const std::string& text : {run.err, install_.InstallLog(), SetupLog()}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    for (const std::string& line : morvantel::testing::OutputLines(text)) {
      if (line.find("Denied") != std::string::npos) {
        EXPECT_THAT(line, HasSubstr("here\\x0D\\x0AInstallation successful"));
      }
    }
  }
  EXPECT_THAT(IisConfiguration(), Not(HasSubstr("protocol=\"https\"")));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, IisToolWordsProcessTest,
    ::testing::Values(
        ToolWordsCase{"FolderGrant", "icacls", 5, "",
                      "IIS:Morvantel.Branch.WebPortal: icacls grant for 'IIS "
                      "AppPool\\Morvantel.Branch.WebPortalPool' failed (5): "},
        ToolWordsCase{"CertificateBinding", "netsh", 1312, "WebPortalCertificateThumbprint",
                      "IIS:Morvantel.Branch.WebPortal: netsh sslcert bind failed (1312): "},
        ToolWordsCase{
            "SelfSignedCertificate", "powershell.exe", 1, "GenerateSelfSignedCertificate",
            "Self-signed cert generation failed: New-SelfSignedCertificate failed (1): "}),
    [](const ::testing::TestParamInfo<ToolWordsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::e2e
