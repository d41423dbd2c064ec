#pragma once

#include <exception>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "core/logging/progress_sink.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// The instance's hosts that were running when the install began, recorded before the run's
// first change: a host folder's swap stops the hosts that run from it, and the run's own
// registration starts them again from the new folder. A run that fails in between would
// leave them stopped without a word; so a failed run starts them again before it reports
// (BringBackAfter), and says of those that would not start that they are stopped and how to
// start them.
class RunningHosts {
 public:
  // The instance's services of this installation folder that run now.
  static RunningHosts Record(const InstallPlatform& platform,
                             const common::instance_layout::InstanceLayout& layout);

  // Starts each recorded host that is still this folder's service and no longer runs, each
  // reported; returns the names of those that do not run afterwards.
  std::vector<std::string> StartThoseStopped(const InstallPlatform& platform,
                                             logging::ProgressSink* progress) const;

  // The failure of the run, once the stopped hosts have been started again: as it was when
  // every one of them runs again; otherwise, for an install abort, the same abort with the
  // hosts that stay stopped and the command that starts them added to its message
  // (DescribeStoppedHosts), and for any other failure as it was, the stopped hosts then said
  // in a "[warn] " line.
  std::exception_ptr BringBackAfter(std::exception_ptr failure, const InstallPlatform& platform,
                                    logging::ProgressSink* progress) const;

 private:
  explicit RunningHosts(common::instance_layout::InstanceLayout layout)
      : layout_(std::move(layout)) {}

  common::instance_layout::InstanceLayout layout_;
  std::vector<std::string> running_;
};

// " The instance's hosts <A>, <B> were running when this run began and are stopped now:
// start them with sc.exe start <A>, sc.exe start <B> once the cause is fixed, or run the same
// install again." Empty for none.
std::string DescribeStoppedHosts(const std::vector<std::string>& stopped);

}  // namespace morvantel::core::orchestration
