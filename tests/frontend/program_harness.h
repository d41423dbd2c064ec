#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/logging/logger.h"
#include "frontend/program.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {

using ::morvantel::testing::SetupLogLines;
using ::morvantel::testing::WithoutSetupLog;

// A Program wired to string streams, a fake clock at 2026-12-14T07:04:35.1234567Z, seeded
// randomness and a setup log in a scratch folder. The setup log shares the program's
// standard output, as it does in the process (standard error in "--json" mode).
struct ProgramHarness {
  static std::int64_t StartTicks() {
    return *common::time::FromCivil({2026, 12, 14, 7, 4, 35, 1234567});
  }

  common::time::FakeClock clock{StartTicks()};
  common::random::SeededRandomSource random{20261214};
  std::ostringstream out;
  std::ostringstream err;
  core::logging::Logger logger{clock, out};
  ::morvantel::testing::TempDir folder;
  Program program{ProgramServices{
      .out = out,
      .err = err,
      .clock = clock,
      .random = random,
      .logger = logger,
      .log_folder = folder.path(),
  }};

  std::filesystem::path LogFile() const { return folder.path() / "logs" / "setup-20261214.log"; }

  // The lines of standard output, without their CRLF.
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

}  // namespace morvantel::frontend
