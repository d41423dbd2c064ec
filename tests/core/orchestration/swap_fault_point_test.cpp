/*
 * Checks that one environment variable, in the form host:step, makes a run kill itself at that
 * step of a host's swap, and that other values give an empty function. WithFaultPoint supplies the
 * variable through a lookup, so the tests leave the real environment alone.
 */
#include "core/orchestration/swap_fault_point.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
#include <string>

namespace morvantel::core::orchestration {
namespace {

using framework::SwapStep;

platform::EnvironmentLookup WithFaultPoint(std::optional<std::string> value) {
  return [value](std::string_view name) -> std::optional<std::string> {
    if (name == kSwapFaultPointVariable) return value;
    return std::nullopt;
  };
}

// A normal run has no fault point, and a value that names no host's step gives none.
TEST(SwapFaultPointTest, ThereIsNoneUnlessTheVariableNamesAHostsStep) {
  // Covers missing halves, an unknown step, a wrong letter case and a third part.
  for (const std::optional<std::string>& value : std::vector<std::optional<std::string>>{
           std::nullopt, "", "built", "WorkflowService", "WorkflowService:", ":built",
           "WorkflowService:deleted", "Framework:built", "workflowservice:built",
           "WorkflowService:built:more"}) {
    EXPECT_FALSE(SwapFaultPoint(WithFaultPoint(value))) << value.value_or("(unset)");
  }
  EXPECT_FALSE(SwapFaultPoint(nullptr));
}

TEST(SwapFaultPointDeathTest, TheRunEndsAsAKillEndsItAtThatStepOfThatHostOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto point = SwapFaultPoint(WithFaultPoint("WorkflowService:built"));
  ASSERT_TRUE(point);
  point("ApplicationService", SwapStep::Built);
  point("WorkflowService", SwapStep::Begun);
  point("WorkflowService", SwapStep::Moved);
  // Runs in a child process, so the kill spares the test. The calls above must return.
  EXPECT_EXIT(point("WorkflowService", SwapStep::Built), ::testing::KilledBySignal(SIGKILL), "");
}

}  // namespace
}  // namespace morvantel::core::orchestration
