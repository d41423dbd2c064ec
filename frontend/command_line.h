#pragma once

#include "frontend/option_table.h"
#include "frontend/verb_options.h"

namespace morvantel::frontend {

// The command line as the program hands it to a verb: read once (ReadCommandLine), the verb
// its first word names and the options of every other word.
struct CommandLine {
  // The first word's verb; the install when the first word is an option or there is none.
  const VerbOptions* verb = nullptr;
  OptionTable options = {};
};

}  // namespace morvantel::frontend
