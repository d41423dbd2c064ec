#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "common/errors/argument_error.h"
#include "common/fs/disk_space.h"
#include "common/time/clock.h"
#include "core/feed/nupkg_feed_fetcher.h"
#include "core/framework/install_swap.h"

namespace morvantel::core::framework {

// What a framework install reads from its surroundings, so that a test decides the time,
// the temporary folder, where best-effort clean-up reports go and which feeds answer.
struct FrameworkInstallServices {
  // Required, and must outlive the install; the installers refuse null.
  common::time::Clock* clock = nullptr;
  // The user's temporary folder as the run's environment names it: the online install's
  // download folder and the offline install's staging folder lie below it. Required.
  std::function<std::filesystem::path()> temp_folder = {};
  // Where the lines of best-effort clean-up that failed go.
  std::ostream* errors = &std::cerr;
  // How much room the disks of the install root and the temporary folder have left: a
  // write that fails on a full disk is reported as a full disk.
  common::fs::FreeSpaceProbe free_space = &common::fs::AvailableSpace;
  // The package feed of the online install.
  feed::FeedServices feed = {};
  // What the host-directory swaps stop and where they report their steps.
  HostSwapSeams swap = {};
  // How Windows names a folder of this machine ("C:\Morvantel"), for the lengths of the
  // paths an install writes; without it, the folder as this machine spells it.
  std::function<std::string(const std::filesystem::path& folder)> windows_path = {};
};

// The services as given; throws common::errors::ArgumentNullError ("services") when their
// clock or temporary folder is missing, before an install takes its first step.
inline FrameworkInstallServices RequireInstallServices(FrameworkInstallServices services) {
  if (services.clock == nullptr || !services.temp_folder) {
    throw common::errors::ArgumentNullError("services");
  }
  return services;
}

}  // namespace morvantel::core::framework
