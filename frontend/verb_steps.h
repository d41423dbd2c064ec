#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "core/errors/exit_codes.h"
#include "core/errors/refusal.h"

namespace morvantel::frontend {

namespace exit_codes = core::errors::exit_codes;

// What one step of a verb's run hands back: the run goes on to the next step, or it ends
// here, refused (the verb's one reporter tells the operator why, in the verb's form) or
// with an exit code once the step has said all there is to say (a declined confirmation).
// Every verb's steps give this one type, so that one loop walks each verb's table of steps.
class StepOutcome {
 public:
  static StepOutcome GoOn() { return StepOutcome(std::monostate{}); }
  static StepOutcome Refuse(core::errors::Refusal refusal) {
    return StepOutcome(std::move(refusal));
  }
  static StepOutcome EndRun(int exit_code) { return StepOutcome(exit_code); }

  bool EndsRun() const { return !std::holds_alternative<std::monostate>(ending_); }
  // The refusal that ends the run, or nothing.
  const core::errors::Refusal* Refusal() const {
    return std::get_if<core::errors::Refusal>(&ending_);
  }
  // Only for an outcome that ends the run.
  int ExitCode() const {
    if (const core::errors::Refusal* refusal = Refusal()) return refusal->exit_code;
    return std::get<int>(ending_);
  }

 private:
  using Ending = std::variant<std::monostate, core::errors::Refusal, int>;
  explicit StepOutcome(Ending ending) : ending_(std::move(ending)) {}

  Ending ending_;
};

// Takes the steps in their order, each through run_step, until one ends the run: that
// outcome, or nothing when every step let the run go on.
template <typename Steps, typename RunStep>
std::optional<StepOutcome> RunSteps(const Steps& steps, RunStep&& run_step) {
  for (const auto& step : steps) {
    StepOutcome outcome = run_step(step);
    if (outcome.EndsRun()) return outcome;
  }
  return std::nullopt;
}

}  // namespace morvantel::frontend
