#pragma once

#include <functional>
#include <string_view>

#include "core/framework/swap_record.h"
#include "platform/machine/environment.h"

namespace morvantel::core::orchestration {

// The variable that names the fault point of the process tests in a host folder's swap.
inline constexpr std::string_view kSwapFaultPointVariable = "MORVANTEL_TEST_KILL_AT_SWAP";

// The fault point of a run's host-directory swaps (framework::HostSwapSeams::step_reached):
// with the variable set to "<category>:<step>" ("WorkflowService:built", a step by its
// framework::SwapStepName), the run ends at that step of that category's swap as a kill
// would end it, the disk left as such a kill leaves it. Null when the variable is unset or
// names no category and step: a normal run has no fault point. The point only ends the
// run; it changes nothing of what the run writes, moves or deletes.
std::function<void(std::string_view category, framework::SwapStep step)> SwapFaultPoint(
    const platform::EnvironmentLookup& environment);

}  // namespace morvantel::core::orchestration
