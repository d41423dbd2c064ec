#pragma once

#include <optional>

namespace morvantel::frontend {

// What one step of a verb's run hands back: the run goes on to the next step, or it ends
// here with an exit code, the step having told the operator why in its verb's form (the
// result record and fatal block, or the verb's plain lines). Every verb's steps give this
// one type, so that one loop walks each verb's table of steps.
class StepOutcome {
 public:
  static constexpr StepOutcome GoOn() { return StepOutcome(std::nullopt); }
  static constexpr StepOutcome EndRun(int exit_code) { return StepOutcome(exit_code); }

  constexpr bool EndsRun() const { return exit_code_.has_value(); }
  // Only for an outcome that ends the run.
  constexpr int ExitCode() const { return *exit_code_; }

 private:
  constexpr explicit StepOutcome(std::optional<int> exit_code) : exit_code_(exit_code) {}

  std::optional<int> exit_code_;
};

// Takes the steps in their order, each through run_step, until one ends the run: its exit
// code, or nothing when every step let the run go on.
template <typename Steps, typename RunStep>
std::optional<int> RunSteps(const Steps& steps, RunStep&& run_step) {
  for (const auto& step : steps) {
    const StepOutcome outcome = run_step(step);
    if (outcome.EndsRun()) return outcome.ExitCode();
  }
  return std::nullopt;
}

}  // namespace morvantel::frontend
