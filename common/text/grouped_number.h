#pragma once

#include <cstdint>
#include <string>

namespace morvantel::common::text {

// The number grouped by thousands with "," ("455,000,000"), as the invariant culture writes
// "N0".
std::string GroupedNumber(std::int64_t value);

}  // namespace morvantel::common::text
