/*
 * Builds the exceptions that end a run early; the stored question and the one in the message pass
 * through the same trimming, so they read alike.
 */
#include "core/errors/run_ended.h"

#include <string>

namespace morvantel::core::errors {

namespace {

std::string WithoutTrailingColon(std::string_view question) {
  // Colons and spaces are dropped in any mix, so "Port : " gives "Port".
  while (!question.empty() && (question.back() == ':' || question.back() == ' ')) {
    question.remove_suffix(1);
  }
  return std::string(question);
}

}  // namespace

InputEndedError::InputEndedError(std::string_view question)
    : std::runtime_error("input ended at " + WithoutTrailingColon(question)),
      question_(WithoutTrailingColon(question)) {}

RunCancelledError::RunCancelledError() : std::runtime_error("The run was cancelled.") {}

}  // namespace morvantel::core::errors
