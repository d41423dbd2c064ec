#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvantel::core::store {

// One application that a base-app run installed.
struct InstalledAppInfo {
  std::string Name;     // the application's label
  std::string Version;  // the version directory that was installed

  friend bool operator==(const InstalledAppInfo&, const InstalledAppInfo&) = default;
};

// What a base-app run reports to the install run, which owns it.
struct StoreAppInstallResult {
  bool Success = false;
  // The failure text when Success is false.
  std::optional<std::string> Error;
  // In catalogue order; applications installed before a failure stay listed.
  std::vector<InstalledAppInfo> Installed;

  friend bool operator==(const StoreAppInstallResult&, const StoreAppInstallResult&) = default;
};

}  // namespace morvantel::core::store
