#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvantel::common::errors {

// A caller handed an operation an argument it cannot work with: absent, empty or of the
// wrong size. The message is the operator-facing text alone; the argument's name is kept
// apart so that a caller can tell which argument was refused without parsing the text.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(std::string_view param_name, std::string_view message)
      : std::invalid_argument(std::string(message)), param_name_(param_name) {}

  const std::string& ParamName() const { return param_name_; }

 private:
  std::string param_name_;
};

// The argument was not given at all. Its message names the argument, as nothing else
// can be said about a value that is not there.
class ArgumentNullError : public ArgumentError {
 public:
  explicit ArgumentNullError(std::string_view param_name)
      : ArgumentError(param_name,
                      "Value cannot be null. (Parameter '" + std::string(param_name) + "')") {}
};

// The argument lies outside the values the operation accepts (a port above 65535).
class ArgumentOutOfRangeError : public ArgumentError {
 public:
  explicit ArgumentOutOfRangeError(std::string_view param_name)
      : ArgumentError(param_name,
                      "Specified argument was out of the range of valid values. (Parameter '" +
                          std::string(param_name) + "')") {}
};

}  // namespace morvantel::common::errors
