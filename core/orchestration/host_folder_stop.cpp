/*
 * Builds the callbacks a host-folder swap calls around moving a folder: some stop the services
 * whose program lies in it, one names other instances' services there, and others start again what
 * was stopped. Each factory returns a closure that keeps a reference to the InstallPlatform and
 * its own copy of what it needs from the options, so the platform must outlive the closure while
 * the options need not. Services are looked up when a closure runs, not when it is built. The list
 * returned by the stop before a move is what the start callbacks take.
 */
#include "core/orchestration/host_folder_stop.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/services/instance_services.h"
#include "platform/services/registered_programs.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
using logging::ReportTo;

// Whether the registered program lies in the folder; false for one this machine cannot
// place.
bool RunsFromFolder(const platform::InstanceService& service, const fs::path& folder) {
  // ExecutableFile may be empty, so it is tested here, ahead of the dereference below.
  if (service.Owner != platform::ServiceOwner::ThisFolder || !service.ExecutableFile) return false;
  try {
    return common::fs::IsStrictlyInsideFolder(folder, *service.ExecutableFile);
  } catch (const std::exception&) {
    // A path that cannot be compared counts as outside the folder, so one odd registration does
    // not end the search over the instance's other services.
    return false;
  }
}

// The instance's own services whose program lies in the host folder.
std::vector<std::string> ServicesRunningFrom(const InstallPlatform& platform,
                                             const common::instance_layout::InstanceLayout& layout,
                                             const fs::path& host_dir) {
  const platform::InstanceServices services =
      platform::InstanceServices::Find(platform.machine, platform.tools, layout);
  std::vector<std::string> names;
  for (const platform::InstanceService& service : services.All()) {
    if (RunsFromFolder(service, host_dir)) names.push_back(service.Name);
  }
  return names;
}

// The running services of the product's other instances whose program lies in the host
// folder: the instances of one installation folder share its host folders. Throws when the
// machine's services cannot be read: a neighbour's running host would look like none, and
// its folder would be moved from under it.
std::vector<std::string> OtherInstancesServicesRunningFrom(
    const InstallPlatform& platform, const common::instance_layout::InstanceLayout& layout,
    const fs::path& host_dir) {
  std::string unreadable;
  // An empty optional means the services could not be read, with the reason left in unreadable; an
  // empty list means there are none. Only the former throws.
  const std::optional<std::vector<platform::RegisteredProgram>> programs =
      platform::ListRegisteredPrograms(platform.machine, &unreadable);
  if (!programs) {
    throw std::runtime_error("the machine's Windows services could not be read (" +
                             common::text::EscapeControlCharacters(unreadable) +
                             "), so whether hosts of other instances run from " +
                             host_dir.string() +
                             " cannot be told; it is not moved while one might");
  }
  // The instance's own names are taken out below because this list is for neighbours: the stop
  // before a move refuses over any name in it, so an own running service would block the swap of
  // its own folder.
  const std::vector<std::string> own = layout.ServiceNames();
  std::vector<std::string> names;
  for (const platform::RegisteredProgram& program : *programs) {
    // A service counts only when it is running, has a native path and bears an instance service
    // name that is not one of this instance's own. Names are compared without regard to case, as
    // Windows treats service names, so HOST.A and Host.a are one service. The test of Native must
    // stay ahead of the dereference below.
    if (!program.Running || !program.Native ||
        !common::instance_layout::InstanceLayout::IsInstanceServiceName(program.Name) ||
        std::any_of(own.begin(), own.end(), [&](const std::string& name) {
          return common::text::EqualsIgnoreCaseInvariant(name, program.Name);
        })) {
      continue;
    }
    try {
      if (common::fs::IsStrictlyInsideFolder(host_dir, *program.Native)) {
        names.push_back(program.Name);
      }
    } catch (const std::exception&) {
    }
  }
  return names;
}

common::instance_layout::InstanceLayout LayoutOf(const InstallationOptions& options) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(options.InstallDir),
                                                 options.InstanceName);
}

// The registrar's own lines go to the same sink as the callback's. The closure holds the bare
// pointer, so the registrar must not be used after the sink is gone; the callbacks here make a new
// one per call.
platform::ServiceRegistrar RegistrarFor(const InstallPlatform& platform,
                                        logging::ProgressSink* log) {
  return platform::ServiceRegistrar(platform.tools, platform.clock,
                                    [log](std::string_view line) { ReportTo(log, line); });
}

}  // namespace

std::function<void(const fs::path& host_dir, logging::ProgressSink* log)> StopInstanceHostsOfFolder(
    const InstallPlatform& platform, const InstallationOptions& options) {
  return [&platform, layout = LayoutOf(options)](const fs::path& host_dir,
                                                 logging::ProgressSink* log) {
    platform::ServiceRegistrar registrar = RegistrarFor(platform, log);
    for (const std::string& service : ServicesRunningFrom(platform, layout, host_dir)) {
      ReportTo(log, "Stopping " + service + " before " + host_dir.string() +
                        " is built from a backup: its program is not in that folder, so it may "
                        "still run from the backup");
      // Caught per service, so after one failed stop the remaining services are still tried.
      try {
        registrar.Stop(service);
      } catch (const std::exception& failure) {
        ReportTo(log, "[warn] " + service + " could not be stopped: " + failure.what());
      }
    }
  };
}

std::function<std::vector<std::string>(const fs::path& host_dir, logging::ProgressSink* log)>
StopInstanceHostsBeforeMove(const InstallPlatform& platform, const InstallationOptions& options) {
  return [&platform, layout = LayoutOf(options)](const fs::path& host_dir,
                                                 logging::ProgressSink* log) {
    platform::ServiceRegistrar registrar = RegistrarFor(platform, log);
    std::vector<std::string> stopped;
    // Stops one service, or undoes the stops made so far. With services A, B and C, where A stops
    // and B fails, A is started again, the error naming B is thrown and C is never touched.
    const auto stop = [&](const std::string& service, const std::string& why) {
      ReportTo(log,
               "Stopping " + service + " before " + host_dir.string() + " is moved aside: " + why);
      try {
        registrar.Stop(service);
      } catch (const std::exception& failure) {
        // The folder stays where it is, so the hosts already stopped run on from it.
        StartInstanceHostsAgain(platform, std::string(kFolderAsBefore))(stopped, log);
        // Thrown after the restarts, whose own failures are only warnings, so the caller sees the
        // stop that failed.
        throw std::runtime_error(service +
                                 " could not be stopped, so its program would run on "
                                 "from the backup: " +
                                 failure.what());
      }
      // Added only once Stop has returned, so neither the list given back nor the one used for the
      // restarts holds a service whose stop failed.
      stopped.push_back(service);
    };
    // Asked before any host stops: a folder whose neighbours cannot be told, or from which
    // another instance's host runs (one started since the swap asked), stays with every host
    // running as it was. Stopped, that host would start again from the new folder, where the
    // configuration beside it is this run's.
    const std::vector<std::string> others =
        OtherInstancesServicesRunningFrom(platform, layout, host_dir);
    if (!others.empty()) {
      throw std::runtime_error("hosts of other instances run from it (" +
                               common::text::Join(others, ", ") +
                               "), which would start again from the new folder with this "
                               "instance's configuration; nothing was stopped or moved");
    }
    for (const std::string& service : ServicesRunningFrom(platform, layout, host_dir)) {
      stop(service, "its program runs from that folder");
    }
    return stopped;
  };
}

std::function<std::vector<std::string>(const fs::path& host_dir)> OtherInstancesRunningFrom(
    const InstallPlatform& platform, const InstallationOptions& options) {
  return [&platform, layout = LayoutOf(options)](const fs::path& host_dir) {
    return OtherInstancesServicesRunningFrom(platform, layout, host_dir);
  };
}

std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
StartHostsAfterMove(const InstallPlatform& platform, const InstallationOptions& options) {
  // SkipServices is read when the callback is built, so a later change of the options has no
  // effect on it.
  return [&platform, registers = !options.SkipServices](const std::vector<std::string>& services,
                                                        logging::ProgressSink* log) {
    // Otherwise the run's own registration starts them.
    if (!registers)
      StartInstanceHostsAgain(platform, std::string(kFromTheNewFolder))(services, log);
  };
}

std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
StartInstanceHostsAgain(const InstallPlatform& platform, std::string why) {
  // The closure owns its text, so callers can pass a temporary string, as both calls above do.
  return [&platform, why = std::move(why)](const std::vector<std::string>& services,
                                           logging::ProgressSink* log) {
    platform::ServiceRegistrar registrar = RegistrarFor(platform, log);
    for (const std::string& service : services) {
      ReportTo(log, "Starting " + service + " again: " + why);
      // A failed start must not keep the later services from being started, so it ends here as a
      // warning.
      try {
        registrar.Start(service);
      } catch (const std::exception& failure) {
        ReportTo(log, "[warn] " + service + " could not be started again: " + failure.what());
      }
    }
  };
}

}  // namespace morvantel::core::orchestration
