#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/refusal.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// What the acquisition will need of its source, judged from the request alone, so that a
// run bound to fail there is refused before it writes anything or sends a request: a
// template run needs a template root the seeder can seed from (a Version folder, or an
// instance under Apps/Instance); an offline run a payload archive that opens as a ZIP
// archive at the resolved payload path; an online one an http or https store address and a
// pinned store key, without which every package from the store is refused (the fall-back
// to a payload follows only a failure to reach the store, never a missing address or key).
// Reads the payload's central directory and the template root's first levels only. The
// refusal's code is one of the result codes, the same as its failure code.
std::optional<errors::Refusal> JudgeFrameworkSource(const InstallationOptions& options,
                                                    const std::filesystem::path& payload);

}  // namespace morvantel::core::orchestration
