#pragma once

#include <exception>
#include <functional>
#include <string>

namespace morvantel::testing {

// The message of what the call throws, or "(no error)", so a table of cases can compare
// failure texts and successes in one column.
inline std::string ThrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace morvantel::testing
