#pragma once

#include <span>
#include <string_view>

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

// The verbs a command line may begin with, in the order the usage text names them.
std::span<const VerbOptions* const> Verbs();
// The verb of that name (compared ignoring case): "install", "uninstall" or
// "retry-register"; nothing for any other word.
const VerbOptions* FindVerb(std::string_view word);

}  // namespace morvantel::frontend
