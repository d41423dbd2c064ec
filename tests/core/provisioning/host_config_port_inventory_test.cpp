#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/provisioning/app_service_config_writer.h"
#include "core/provisioning/instance_config_generator.h"
#include "platform/ports/installed_service_port_inventory.h"
#include "tests/core/provisioning/counting_random.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::TempDir;
using platform::InstalledServicePortInventory;

// The port inventory reads the host files of a neighbouring install back, so that a new
// install never takes the ports a stopped instance needs again.
class HostConfigPortInventory : public ::testing::Test {
 protected:
  void WriteHostFiles() {
    ApplicationServiceConfigValues app;
    app.InstallPath = root_.path().string();
    app.InstanceName = "Branch";
    app.AppPort = 6010;
    app.ManagementPort = 6012;
    app.IsMain = false;
    app.BindHost = "0.0.0.0";
    // Addresses of other machines are not this install's ports.
    app.MainSite = "http://portal.example.test:8080";
    app.MainServiceUrl = "https://main.example.test:7443";
    app.StoreBaseUrl = "https://store.example.test:9443";
    testing::CountingRandom random;
    const InstanceConfigGenerator generator(random);
    generator.WriteApplicationServiceConfig(AppFile(), app);

    WorkflowServiceConfigValues workflow;
    workflow.InstallPath = root_.path().string();
    workflow.AppPort = 6010;
    workflow.WorkflowPort = 6011;
    workflow.MainSite = app.MainSite;
    generator.WriteWorkflowServiceConfig(root_ / "Services/Workflow Service/appsettings.json",
                                         workflow);
  }
  fs::path AppFile() const { return root_ / "Services/Application Service/appsettings.json"; }

  TempDir root_;
};

TEST_F(HostConfigPortInventory, FindsEveryPortOfTheGeneratedFiles) {
  WriteHostFiles();
  // Kestrel URL, management UI and service ports of the Application Service; then the
  // Workflow Service's own Kestrel port (its AppServiceUrl repeats the app port).
  EXPECT_EQ(InstalledServicePortInventory::ReadHostConfigPorts(root_.path().string()),
            (std::vector<int>{6010, 6012, 6110, 6011}));
}

TEST_F(HostConfigPortInventory, FindsThePortsOfARewrittenModeBlock) {
  WriteHostFiles();
  AppServiceConfigWriter::WriteModeBlock(AppFile(), ModeSpec{true, 6101, 6020, 6000, "Always", ""});
  EXPECT_EQ(InstalledServicePortInventory::ReadHostConfigPorts(root_.path().string()),
            (std::vector<int>{6000, 6020, 6101, 6010, 6011}));
}

}  // namespace
}  // namespace morvantel::core::provisioning
