#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/options/regional_install_defaults.h"

namespace morvantel::testing {

// A test whose regional detection reads a machine it chooses itself (its Windows time
// zone id and culture name), on a platform with culture data; nothing of the process's
// own environment leaks in, and the process's own look-up is back after the test.
class RegionalMachineTest : public ::testing::Test {
 protected:
  using RegionalInstallDefaults = core::options::RegionalInstallDefaults;

  void SetUp() override { RegionalInstallDefaults::SetInvariantGlobalization(false); }
  void TearDown() override {
    RegionalInstallDefaults::SetInvariantGlobalization(false);
    RegionalInstallDefaults::ResetEnvironment();
  }

  static void UseMachine(std::string zone, std::string culture) {
    RegionalInstallDefaults::SetEnvironment(
        {[zone] { return zone; }, [culture] { return culture; }});
  }
};

}  // namespace morvantel::testing
