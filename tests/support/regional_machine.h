#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/options/regional_install_defaults.h"

namespace morvantel::testing {

// A machine with this time zone id (Windows or IANA) and culture name ("" for the
// invariant culture), as regional detection reads one.
inline core::options::RegionalEnvironment RegionalMachine(std::string zone, std::string culture) {
  return {.local_time_zone_id = [zone] { return zone; },
          .current_culture_name = [culture] { return culture; }};
}

// A test of regional detection over a machine it chooses itself, on a platform with
// culture data; the process's invariant-globalization switch is off again after it.
class RegionalMachineTest : public ::testing::Test {
 protected:
  using RegionalInstallDefaults = core::options::RegionalInstallDefaults;

  void SetUp() override { RegionalInstallDefaults::SetInvariantGlobalization(false); }
  void TearDown() override { RegionalInstallDefaults::SetInvariantGlobalization(false); }

  void UseMachine(std::string zone, std::string culture) {
    machine_ = RegionalMachine(std::move(zone), std::move(culture));
  }

  core::options::RegionalEnvironment machine_ = RegionalMachine("UTC", "en-US");
};

}  // namespace morvantel::testing
