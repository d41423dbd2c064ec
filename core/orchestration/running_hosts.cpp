/*
 * Remembers which of the instance's services were running and, after a failed run, starts those
 * that have stopped. Record takes a snapshot of names; StartThoseStopped compares it with the
 * service manager's present state and returns the names that still do not run. BringBackAfter
 * calls that first, then decides whether the result goes into the exception's message or into a
 * warning line. Record has to run before the first stop, as a host already down by then is not
 * remembered.
 */
#include "core/orchestration/running_hosts.h"

#include "common/text/ascii_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/setup_exceptions.h"
#include "core/orchestration/install_registrar.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/instance_services.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

namespace {

using logging::ReportTo;

// The instance's services of this installation folder, as the service manager has them now.
std::vector<std::string> ThisFoldersServices(
    const InstallPlatform& platform, const common::instance_layout::InstanceLayout& layout) {
  const platform::InstanceServices services =
      platform::InstanceServices::Find(platform.machine, platform.tools, layout);
  std::vector<std::string> names;
  for (const platform::InstanceService& service : services.All()) {
    if (service.Owner == platform::ServiceOwner::ThisFolder) names.push_back(service.Name);
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& held : names) {
    if (held == name) return true;
  }
  return false;
}

}  // namespace

RunningHosts RunningHosts::Record(const InstallPlatform& platform,
                                  const common::instance_layout::InstanceLayout& layout) {
  RunningHosts hosts(layout);
  const platform::ServiceQuery query(&platform.machine, platform.tools);
  for (const std::string& name : ThisFoldersServices(platform, layout)) {
    if (query.IsRunning(name)) hosts.running_.push_back(name);
  }
  return hosts;
}

std::vector<std::string> RunningHosts::StartThoseStopped(const InstallPlatform& platform,
                                                         logging::ProgressSink* progress) const {
  std::vector<std::string> stopped;
  if (running_.empty()) return stopped;
  const platform::ServiceQuery query(&platform.machine, platform.tools);
  platform::ServiceRegistrar registrar = RunServiceRegistrar(platform, progress);
  const std::vector<std::string> registered = ThisFoldersServices(platform, layout_);
  for (const std::string& name : running_) {
    // One the run has let go of (another's now, or gone) is not its to start.
    if (!Contains(registered, name) || query.IsRunning(name)) continue;
    ReportTo(progress, "Starting " + name +
                           " again: it was running when this run began, and the run failed "
                           "after it had stopped it");
    // A start that throws is only reported, so the remaining hosts still get their turn.
    try {
      registrar.Start(name);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] " + name + " could not be started again: " + failure.what());
    }
    // The service's state decides, not whether Start threw: a host that runs despite an error is
    // left out, and one that is down after a normal return is listed.
    if (!query.IsRunning(name)) stopped.push_back(name);
  }
  return stopped;
}

std::exception_ptr RunningHosts::BringBackAfter(std::exception_ptr failure,
                                                const InstallPlatform& platform,
                                                logging::ProgressSink* progress) const {
  const std::vector<std::string> stopped = StartThoseStopped(platform, progress);
  if (stopped.empty()) return failure;
  try {
    // Rethrowing is how the type behind the pointer is found, so the pointer must not be null
    // here. The handlers with empty bodies fall through to the warning line and the unchanged
    // failure.
    std::rethrow_exception(failure);
  } catch (const errors::InstanceOwnershipRefusal&) {
    // A refusal keeps its own words; the hosts are said beside it.
  } catch (const errors::InstallationAbortedException& abort) {
    return std::make_exception_ptr(errors::WithMoreSaid(abort, DescribeStoppedHosts(stopped)));
  } catch (...) {
  }
  // The description begins with a space, so the tag needs none after it.
  ReportTo(progress, "[warn]" + DescribeStoppedHosts(stopped));
  return failure;
}

std::string DescribeStoppedHosts(const std::vector<std::string>& stopped) {
  if (stopped.empty()) return {};
  std::vector<std::string> commands;
  for (const std::string& name : stopped) {
    // Quoted for a Windows command line, so that a name with spaces stays one argument when the
    // operator types the command.
    commands.push_back("sc.exe start " + platform::QuoteWindowsArgument(name));
  }
  return " The instance's hosts " + common::text::Join(stopped, ", ") +
         " were running when this run began and are stopped now: start them with " +
         common::text::Join(commands, ", ") +
         " once the cause is fixed, or run the same install again.";
}

}  // namespace morvantel::core::orchestration
