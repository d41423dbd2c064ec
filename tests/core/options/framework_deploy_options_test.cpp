#include "core/options/framework_deploy_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/instance_names.h"
#include "tests/support/param_names.h"

namespace morvantel::core::deploy {
namespace {

std::string DeployText(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "none";
}
std::string DeployText(const std::optional<std::int32_t>& v) {
  return v ? std::to_string(*v) : "none";
}
std::string DeployText(bool v) {
  return v ? "true" : "false";
}

// Every member, one line each, in declaration order.
std::vector<std::string> DescribeDeployOptions(const FrameworkDeployOptions& o) {
  return {"InstallPath=" + o.InstallPath,
          "InstanceName=" + o.InstanceName.Text(),
          "ApplicationServiceName=" + o.ApplicationServiceName,
          "WorkflowServiceName=" + o.WorkflowServiceName,
          "ApplicationServiceExeName=" + o.ApplicationServiceExeName,
          "WorkflowServiceExeName=" + o.WorkflowServiceExeName,
          "WebPortalIisSiteName=" + o.WebPortalIisSiteName,
          "WebPortalIisAppPoolName=" + o.WebPortalIisAppPoolName,
          "WebPortalHostName=" + o.WebPortalHostName,
          "WebPortalCertificateThumbprint=" + DeployText(o.WebPortalCertificateThumbprint),
          "ServiceUser=" + o.ServiceUser,
          "WebServer=" + o.WebServer,
          "ModeType=" + o.ModeType,
          "MainSite=" + o.MainSite,
          "BindHost=" + o.BindHost,
          "MainServiceUrl=" + o.MainServiceUrl,
          "NodeFingerprint=" + o.NodeFingerprint,
          "UpdateStoreBaseUrl=" + o.UpdateStoreBaseUrl,
          "UpdateStorePublicKeyBase64=" + o.UpdateStorePublicKeyBase64,
          "WebPortalHttpPort=" + std::to_string(o.WebPortalHttpPort),
          "AppPort=" + std::to_string(o.AppPort),
          "WorkflowPort=" + std::to_string(o.WorkflowPort),
          "ManagementPort=" + std::to_string(o.ManagementPort),
          "EnableIis=" + DeployText(o.EnableIis),
          "GenerateSelfSignedCertificate=" + DeployText(o.GenerateSelfSignedCertificate),
          "IsMain=" + DeployText(o.IsMain),
          "WebPortalHttpsPort=" + DeployText(o.WebPortalHttpsPort),
          "UpdateServicePortStart=" + DeployText(o.UpdateServicePortStart)};
}

TEST(FrameworkDeployOptions, DefaultsMatchTheGoldenTable) {
  const std::vector<std::string> golden = {
      "InstallPath=",
      "InstanceName=Default",
      "ApplicationServiceName=",
      "WorkflowServiceName=",
      "ApplicationServiceExeName=Morvantel.Application.Service.exe",
      "WorkflowServiceExeName=Morvantel.Workflow.Service.exe",
      "WebPortalIisSiteName=",
      "WebPortalIisAppPoolName=",
      "WebPortalHostName=",
      "WebPortalCertificateThumbprint=none",
      "ServiceUser=morvantel",
      "WebServer=nginx",
      "ModeType=Production",
      "MainSite=",
      "BindHost=",
      "MainServiceUrl=",
      "NodeFingerprint=",
      "UpdateStoreBaseUrl=",
      "UpdateStorePublicKeyBase64=",
      "WebPortalHttpPort=80",
      "AppPort=5005",
      "WorkflowPort=5006",
      "ManagementPort=5007",
      "EnableIis=false",
      "GenerateSelfSignedCertificate=false",
      "IsMain=true",
      "WebPortalHttpsPort=443",
      "UpdateServicePortStart=none",
  };
  EXPECT_EQ(DescribeDeployOptions(FrameworkDeployOptions{}), golden);
}

TEST(FrameworkDeployResult, StartsEmpty) {
  const FrameworkDeployResult result;
  EXPECT_TRUE(result.RegisteredHosts.empty());
  EXPECT_TRUE(result.Warnings.empty());
  EXPECT_TRUE(result.WebPortalFailures.empty());
}

struct ResolvedNames {
  std::string application_service;
  std::string workflow_service;
  std::string web_portal_service;
  std::string iis_site;
  std::string iis_pool;
  friend bool operator==(const ResolvedNames&, const ResolvedNames&) = default;
};

ResolvedNames Resolve(const FrameworkDeployOptions& o) {
  return {o.ResolveApplicationServiceName(), o.ResolveWorkflowServiceName(),
          o.ResolveWebPortalServiceName(), o.ResolveIisSiteName(), o.ResolveIisAppPoolName()};
}

void PrintTo(const ResolvedNames& n, std::ostream* os) {
  *os << n.application_service << " | " << n.workflow_service << " | " << n.web_portal_service
      << " | " << n.iis_site << " | " << n.iis_pool;
}

TEST(FrameworkDeployOptions, WithoutOverridesEveryNameIsScopedToTheInstance) {
  FrameworkDeployOptions options;
  options.InstanceName = morvantel::testing::ParsedName("Plant7");
  EXPECT_EQ(Resolve(options),
            (ResolvedNames{"Morvantel.Plant7.ApplicationService",
                           "Morvantel.Plant7.WorkflowService", "Morvantel.Plant7.WebPortal",
                           "Morvantel.Plant7.WebPortal", "Morvantel.Plant7.WebPortalPool"}));
  options.InstanceName = common::instance_layout::InstanceName::Default();
  EXPECT_EQ(Resolve(options).application_service, "Morvantel.Default.ApplicationService");
}

TEST(FrameworkDeployOptions, OverridesWinUnlessBlankAndThePortalServiceTakesNone) {
  FrameworkDeployOptions options;
  options.InstanceName = morvantel::testing::ParsedName("Plant7");
  options.ApplicationServiceName = "App Svc";
  options.WorkflowServiceName = " \t ";
  options.WebPortalIisSiteName = "Portal";
  options.WebPortalIisAppPoolName = "\u00A0";  // no-break space: blank as well
  EXPECT_EQ(Resolve(options), (ResolvedNames{"App Svc", "Morvantel.Plant7.WorkflowService",
                                             "Morvantel.Plant7.WebPortal", "Portal",
                                             "Morvantel.Plant7.WebPortalPool"}));
}

struct WebServerCase {
  std::optional<std::string> text;
  std::optional<std::string> expected;

  friend void PrintTo(const WebServerCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class NormalizeWebServer : public ::testing::TestWithParam<WebServerCase> {};

TEST_P(NormalizeWebServer, AcceptsOnlyNoneAndNginx) {
  const auto& text = GetParam().text;
  const std::optional<std::string_view> view =
      text ? std::optional<std::string_view>(*text) : std::nullopt;
  EXPECT_EQ(FrameworkDeployOptions::NormalizeWebServer(view), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeWebServer,
    ::testing::Values(WebServerCase{" NGINX ", "nginx"}, WebServerCase{"nginx", "nginx"},
                      WebServerCase{"None", "none"}, WebServerCase{"\tnone\n", "none"},
                      WebServerCase{"apache", std::nullopt}, WebServerCase{"ngin x", std::nullopt},
                      WebServerCase{"", std::nullopt}, WebServerCase{"   ", std::nullopt},
                      WebServerCase{std::nullopt, std::nullopt}),
    morvantel::test_names::NamedByText([](const WebServerCase& c) {
      return c.text.value_or("none");
    }));

}  // namespace
}  // namespace morvantel::core::deploy
