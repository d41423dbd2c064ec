#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::core::input {

// Where the input resolution and the port planner ask the operator for what is missing or
// wrong. The console implementation belongs to the front end; tests script the answers.
class IInstallInputSource {
 public:
  virtual ~IInstallInputSource() = default;

  // Whether questions can be asked at all. When false, Ask and Confirm give their defaults.
  virtual bool CanPrompt() const = 0;
  // Shows the label followed by ":", offering the default; the trimmed answer, or the
  // default when the answer is blank (none stays none).
  virtual std::optional<std::string> Ask(std::string_view label,
                                         std::optional<std::string_view> default_answer) = 0;
  // A yes/no question.
  virtual bool Confirm(std::string_view question, bool default_answer) = 0;
  // Whether the operator's input has ended: a question asked since then got its default
  // without anybody answering, so a question that asks until it gets a usable answer
  // stops here.
  virtual bool InputEnded() const = 0;
};

}  // namespace morvantel::core::input
