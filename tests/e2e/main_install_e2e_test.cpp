// A main instance installed from the sample offline payload by the built program, to the
// end: "OK", exit code 0, the hosts running as services and the management UI answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "tests/e2e/install_run.h"

namespace morvantel::e2e {
namespace {

using ::testing::HasSubstr;

TEST(MainInstallProcessTest, AnOfflineInstallEndsOkWithRunningHostsAndAnsweringManagementUi) {
  InstallRun install;
  const std::string management_port = InstallRun::FreePort();
  const ProcessOutcome run =
      install.Install({"--app-port", InstallRun::FreePort(), "--workflow-port",
                       InstallRun::FreePort(), "--management-port", management_port});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const common::json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "OK");

  const common::json::Value manifest = install.Manifest();
  EXPECT_EQ(RecordText(manifest, "status"), "complete");
  for (const char* role : {"ApplicationService", "WorkflowService"}) {
    const std::string service = std::string("Morvantel.Default.") + role;
    const auto query = install.machine().Run("sc.exe", "query \"" + service + "\"");
    EXPECT_THAT(query.standard_output, HasSubstr("RUNNING")) << service;
  }

  core::net::CurlHttpClient client;
  const core::net::HttpResponse page =
      client.Send(core::net::HttpRequest::Get("http://127.0.0.1:" + management_port + "/"));
  EXPECT_EQ(page.status_code, 200);
  EXPECT_GE(page.body.size(), 4096u);
  EXPECT_THAT(install.InstallLog(), HasSubstr("=== Install start: instance='Default'"));
}

}  // namespace
}  // namespace morvantel::e2e
