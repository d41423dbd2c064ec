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
  // Every run of the simulated tool fails with this exit code and error output.
  void FailTool(const std::string& tool, int exit_code, const std::string& standard_error) {
    install_.machine().EditSettings([&](json::Value& settings) {
      json::Value fault = json::Value::Object();
      fault.Set("tool", json::Value::String(tool));
      fault.Set("exitCode", json::Value::Integer(exit_code));
      fault.Set("stderr", json::Value::String(standard_error));
      settings.Set("faults", json::Value::Array()).PushBack(std::move(fault));
    });
  }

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
  FailTool("icacls", 5, "Access is denied.\r\n");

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

}  // namespace
}  // namespace morvantel::e2e
