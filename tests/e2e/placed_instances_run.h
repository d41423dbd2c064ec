#pragma once

// One fresh machine with the installer, for the process tests of what an instance owns:
// instances laid out as an install leaves them, their services running from their folders'
// host folders, the services' registrations read and changed as an operator would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/listener_services.h"
#include "tests/support/installed_instance.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::e2e {

class PlacedInstancesRun {
 public:
  std::filesystem::path Folder(std::string_view windows_path) const {
    return install_.InstallDir(windows_path);
  }
  platform::testing::SimulatedMachine& Machine() { return install_.machine(); }
  const std::filesystem::path& MachineRoot() const { return install_.machine().root(); }

  // The instance's files and manifest in the folder and its three services, running.
  std::map<std::string, int> Place(std::string_view windows_folder, const std::string& name) {
    const std::filesystem::path folder = Folder(windows_folder);
    morvantel::testing::LayOutInstalledInstance(folder, {.name = name});
    return StartListenerServices(install_.machine(), name, folder);
  }

  std::optional<std::string> ImagePath(const std::string& service) const {
    const std::optional<platform::ServiceConfig> config =
        platform::ServiceStore(install_.machine().machine()).Find(service);
    if (!config) return std::nullopt;
    return config->image_path;
  }
  bool IsRunning(const std::string& service) const {
    return platform::ServiceStore(install_.machine().machine()).State(service) ==
           platform::ServiceState::Running;
  }

  // sc.exe as an operator runs it.
  platform::ToolResult Sc(const std::string& arguments) {
    return Machine().Run((Machine().machine().System32Folder() / "sc.exe").string(), arguments);
  }
  void Repoint(const std::string& service, const std::string& image_path) {
    const platform::ToolResult config =
        Sc("config " + service + " binPath= " + platform::QuoteWindowsArgument(image_path));
    ASSERT_EQ(config.exit_code, 0) << config.standard_output << config.standard_error;
    ASSERT_EQ(ImagePath(service), image_path);
  }

  ProcessOutcome Install(const std::vector<std::string>& args) { return install_.Install(args); }
  ProcessOutcome Uninstall(std::vector<std::string> args) {
    args.insert(args.begin(), {"uninstall", "--json"});
    return install_.Run(args);
  }

 private:
  InstallRun install_;
};

}  // namespace morvantel::e2e
