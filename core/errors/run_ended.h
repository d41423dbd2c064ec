#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvantel::core::errors {

// The operator's input ended (Ctrl-D, a closed terminal) at a question: nobody is there to
// answer it or any question after it, so the run ends there rather than take defaults the
// operator never chose. Raised before the run has changed anything.
class InputEndedError : public std::runtime_error {
 public:
  explicit InputEndedError(std::string_view question);

  // The question as it was asked, without its trailing ":".
  const std::string& Question() const { return question_; }

 private:
  std::string question_;
};

// The run was cancelled by a stop signal (Ctrl-C, a termination request, a closed console)
// at one of the points where it can stop without leaving a step half done.
class RunCancelledError : public std::runtime_error {
 public:
  RunCancelledError();
};

}  // namespace morvantel::core::errors
