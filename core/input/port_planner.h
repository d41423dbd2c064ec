#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/clock.h"
#include "core/errors/result_codes.h"
#include "core/input/install_input_error.h"
#include "core/input/install_input_source.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "platform/ports/installed_service_port_inventory.h"
#include "platform/ports/instance_port_owner.h"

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
  // The instance whose ports are planned: its own recorded ports are no other instance's.
  platform::InstancePortOwner Instance = {};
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

  // The error codes of port problems.
  static constexpr std::string_view InvalidPortCode = errors::result_codes::kInvalidPort;
  static constexpr std::string_view DuplicatePortCode = errors::result_codes::kPortDuplicate;
  static constexpr std::string_view PortInUseCode = errors::result_codes::kPortInUse;
  static constexpr std::string_view InventoryUnavailableCode =
      errors::result_codes::kPortInventoryUnavailable;

  // The listener and the bind probes run tools through runner; machine maps the
  // registered service paths of the inventory; the clock is the one install manifests are
  // read with.
  PortPlanner(const platform::Machine& machine, platform::ToolRunner& runner,
              const common::time::Clock& clock);

  // "appPort", "workflowPort", "managementPort", in that order.
  static const std::vector<PortSlot>& Slots();

  // Plans the three ports, writes them into the options and returns true when no error was
  // added. Errors are appended to the list, which is not cleared first. Throws
  // common::errors::ArgumentNullError for a missing options object ("options") or source
  // ("source"). Without an inventory result the installed services are scanned. The plan
  // is for the options' instance; `name_refused` says the input resolution settled no name
  // (an input error of its own), and the plan is then for no instance, so no installed port
  // counts as the instance's own.
  bool Resolve(orchestration::InstallationOptions* options, IInstallInputSource* source,
               std::vector<InstallInputError>& errors, logging::ProgressSink* log = nullptr,
               const platform::InstalledServicePortInventoryResult* inventory = nullptr,
               bool name_refused = false);

  // Said of a busy port whose listener's process this machine does not tell (Windows may
  // name none; Wine names none for any socket): it is neither known to be another
  // program's nor known to be this installation's, and it is not free.
  static constexpr std::string_view UnreadableListenerDetail =
      "the process that listens on it could not be read (this system does not tell which "
      "process owns the listener), so nothing shows that it belongs to this installation";

  // Whether a port that cannot simply be taken belongs to this installation; detail says
  // why (nothing for Free; for Foreign only UnreadableListenerDetail, when the port has a
  // listener whose process could not be read).
  PortOwnership ClassifyOwnership(int port, std::optional<std::string_view> install_directory,
                                  bool reinstall_requested, std::optional<std::string>& detail);

  // The first problem of the port for this plan; nothing when it can be used.
  std::optional<std::string> Validate(int port, const PortPlanContext& context,
                                      const std::vector<int>& chosen);
  // The error code of a port that cannot be used. Unlike Validate, it looks at duplicates
  // before reservations.
  std::string ClassifyCode(int port, const PortPlanContext& context,
                           const std::vector<int>& chosen);
  // The next port from the port on that is free, not chosen and not reserved by another
  // install; (false, 0) when none is found.
  static std::pair<bool, int> Suggest(int port, const std::vector<int>& chosen,
                                      const PortPlanContext& context);
  // The text of a port held by a foreign listener, or refused by the bind although no
  // listener is seen; ends in "[SETUP-E005]".
  static std::string DescribePortConflict(int port, std::optional<std::string_view> detail);
  // Logs why a busy port is accepted for this installation; nothing without a log.
  void ReportExemption(const PortSlot& slot, int port, const PortPlanContext& context,
                       logging::ProgressSink* log);
  // The first reservation of the context with that port; null when none.
  static const platform::InstalledPortReservation* FindInstalledReservation(
      int port, const PortPlanContext& context);
  // The first reservation of the port that this plan may not reuse; null when none. One
  // number can be reserved in several install roots, and any of them blocks it.
  static const platform::InstalledPortReservation* FindBlockingReservation(
      int port, const PortPlanContext& context);
  // A port recorded for the planned instance alone (so the same install run again keeps
  // its ports), or, on a reinstall of the very install directory, one that only the shared
  // host files of that directory name. A port recorded for another instance is never
  // reused, also not for a sibling instance of the same install directory.
  static bool CanReuseInstalledReservation(const platform::InstalledPortReservation& reservation,
                                           const PortPlanContext& context);
  // The same install root: trailing "\" and "/" dropped, then compared as Windows compares
  // folders (common::fs::SameFolder). False when either is blank.
  static bool PathsEqual(std::string_view a, std::string_view b);

 private:
  // One slot of Resolve; the port is written and chosen, or an error is added.
  void PlanSlot(const PortSlot& slot, orchestration::InstallationOptions& options,
                IInstallInputSource& source, const PortPlanContext& context,
                std::vector<int>& chosen, std::vector<InstallInputError>& errors,
                logging::ProgressSink* log);
  void AskForPort(const PortSlot& slot, int requested, std::string problem,
                  orchestration::InstallationOptions& options, IInstallInputSource& source,
                  const PortPlanContext& context, std::vector<int>& chosen,
                  std::vector<InstallInputError>& errors, logging::ProgressSink* log);
  void PickWithoutAsking(const PortSlot& slot, int requested, const std::string& problem,
                         orchestration::InstallationOptions& options,
                         const PortPlanContext& context, std::vector<int>& chosen,
                         std::vector<InstallInputError>& errors, logging::ProgressSink* log);
  void Accept(const PortSlot& slot, int port, orchestration::InstallationOptions& options,
              const PortPlanContext& context, std::vector<int>& chosen, logging::ProgressSink* log);
  // The Foreign verdict, with UnreadableListenerDetail when the port has a listener
  // (not available) whose process could not be read.
  PortOwnership Foreign(int port, bool available, std::optional<std::string>& detail);

  const platform::Machine& machine_;
  platform::ToolRunner& runner_;
  const common::time::Clock& clock_;
};

}  // namespace morvantel::core::input
