#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/errors/refusal.h"
#include "platform/machine/machine.h"

namespace morvantel::frontend {

// A machine without IIS cannot publish the portal that --iis asks for: the refusal
// (INSTALL_ERROR), naming IIS's configuration file and what to install, for an install
// that has made nothing yet. Nothing when IIS is there.
std::optional<core::errors::Refusal> RefuseWithoutIis(const platform::Machine& machine);

// Whether an install of the layout's instance into its folder, publishing the web portal
// under IIS, would take over the IIS site or application pool of the instance's names from
// another installation folder (ALREADY_INSTALLED, naming that folder) or from another
// program (SERVICE_NAME_TAKEN): the publication re-points the site of the name to this
// folder's "Web" and re-configures its pool, so it may only do so where both are this
// folder's or IIS has neither. Nothing when the install may go on, also when the IIS
// configuration cannot be read (the publication then fails on it before changing anything).
// Each refusal's code is its failure code too.
std::optional<core::errors::Refusal> JudgeWebSiteForInstall(
    const platform::Machine& machine, const common::instance_layout::InstanceLayout& layout,
    const common::time::Clock& clock);

}  // namespace morvantel::frontend
