#pragma once

#include "frontend/verb_options.h"

namespace morvantel::frontend {

// The options of each verb, each key once. A verb reads only these: any other key on its
// command line is refused before the verb does anything. The usage text and the README's
// option list are held to these tables by tests.
const VerbOptions& InstallVerbOptions();
const VerbOptions& UninstallVerbOptions();
const VerbOptions& RetryRegisterVerbOptions();
// The keys that the program reads before it hands the run to a verb; every verb takes them.
const VerbOptions& EveryVerbOptions();

}  // namespace morvantel::frontend
