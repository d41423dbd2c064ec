#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/parsed.h"
#include "core/errors/exit_codes.h"

namespace morvantel::core::errors {

// Why a run, one of its steps or one of its checks will not go on, as the operator is told
// it: one value whichever module refused, handed back rather than reported where it was
// found, so that each verb reports every refusal in its one form (the result record and
// fatal block of the install and the uninstall, the plain lines of retry-register).
struct Refusal {
  // A line the verb writes to its setup log besides the operator's report.
  struct LogLine {
    std::string_view level;
    std::string text;
  };

  // The result code ("INVALID_ARGUMENT").
  std::string code;
  // What the operator reads: the record's "error", the fatal block's text.
  std::string message;
  // The process's exit code when the refusal ends the run.
  int exit_code = exit_codes::kUsageOrInputError;
  // The result record's members that only some refusals carry.
  std::optional<std::string> failure_code = std::nullopt;
  std::optional<bool> is_main = std::nullopt;
  std::optional<LogLine> log_line = std::nullopt;

  // The usual refusal: its code twice (result and failure code) and exit code 2.
  static Refusal Of(std::string_view code, std::string message) {
    return Refusal{.code = std::string(code),
                   .message = std::move(message),
                   .failure_code = std::string(code)};
  }
  // The same with another exit code.
  Refusal&& WithExitCode(int exit) && {
    exit_code = exit;
    return std::move(*this);
  }
  Refusal&& WithLogLine(std::string_view level, std::string text) && {
    log_line = LogLine{level, std::move(text)};
    return std::move(*this);
  }
};

// A value made from outside input, or the refusal of it.
template <typename Value>
using Refusable = common::errors::Parsed<Value, Refusal>;

}  // namespace morvantel::core::errors
