#pragma once

#include <utility>
#include <variant>

namespace morvantel::common::errors {

// A value made from an outside text, or why the text was refused: parsers of operator input
// and of recorded names give their refusals as values, so that a caller collects them or
// reports them under its own code rather than catching them.
template <typename Value, typename Why>
class Parsed {
 public:
  Parsed(Value value) : outcome_(std::move(value)) {}    // NOLINT: a made value
  Parsed(Why refusal) : outcome_(std::move(refusal)) {}  // NOLINT: refused

  explicit operator bool() const { return std::holds_alternative<Value>(outcome_); }
  const Value& operator*() const { return std::get<Value>(outcome_); }
  const Value* operator->() const { return &std::get<Value>(outcome_); }
  // The value to move out of, for a value that cannot be copied (a lock, a loaded library).
  Value& operator*() { return std::get<Value>(outcome_); }
  Value* operator->() { return &std::get<Value>(outcome_); }
  const Why& Refusal() const { return std::get<Why>(outcome_); }

 private:
  std::variant<Value, Why> outcome_;
};

}  // namespace morvantel::common::errors
