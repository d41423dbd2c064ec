#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/input/install_input_error.h"
#include "core/input/install_input_source.h"
#include "core/logging/progress_sink.h"
#include "core/orchestration/installation_options.h"
#include "platform/ports/installed_service_port_inventory.h"

namespace morvantel::platform {
class Machine;
class ToolRunner;
}  // namespace morvantel::platform

namespace morvantel::core::input {

// Why a port that cannot simply be taken may still be used.
enum class PortOwnership : int {
  Free = 0,
  OwnedByListenerUnderInstallRoot = 1,
  RecordedByInstallManifest = 2,
  Foreign = 3,
};

struct PortPlanContext {
  std::string InstallDir;  // "" when missing
  std::vector<platform::InstalledPortReservation> Reservations;
  bool ReinstallRequested = false;
};

// Decides the application, workflow and management ports of an instance before anything
// is installed: refuses ports of other installed instances (also stopped ones), of
// foreign listeners and ports that cannot be bound, accepts this installation's own ports
// on a replace, and suggests, picks or reports when a port cannot be used.
class PortPlanner {
 public:
  struct PortSlot {
    std::string Field;
    std::string Label;
    int Default = 0;
    std::int32_t orchestration::InstallationOptions::*Port = nullptr;  // Get / Set
    bool orchestration::InstallationOptions::*Explicit = nullptr;      // IsExplicit
    friend bool operator==(const PortSlot&, const PortSlot&) = default;
  };

  // The listener and the bind probes run tools through runner; machine maps the
  // registered service paths of the inventory.
  PortPlanner(const platform::Machine& machine, platform::ToolRunner& runner);

  // "appPort", "workflowPort", "managementPort", in that order.
  static const std::vector<PortSlot>& Slots();

  // Plans the three ports, writes them into the options and returns true when no error was
  // added. Throws common::errors::ArgumentError for a missing options object ("options") or
  // source ("source"). Without an inventory result the installed services are scanned.
  bool Resolve(orchestration::InstallationOptions* options, IInstallInputSource* source,
               std::vector<InstallInputError>& errors, logging::ProgressSink* log = nullptr,
               const platform::InstalledServicePortInventoryResult* inventory = nullptr);

  PortOwnership ClassifyOwnership(int port, std::optional<std::string_view> install_directory,
                                  bool reinstall_requested, std::optional<std::string>& detail);

  // ... the remaining steps (Validate, ClassifyCode, Suggest, DescribePortConflict,
  // ReportExemption, FindInstalledReservation, CanReuseInstalledReservation, PathsEqual)
  // are declared by their implementation.

 private:
  const platform::Machine& machine_;
  platform::ToolRunner& runner_;
};

}  // namespace morvantel::core::input
