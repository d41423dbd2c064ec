#pragma once

#include <stdexcept>
#include <string_view>

#include "common/instance_layout/instance_name.h"

namespace morvantel::testing {

// The instance name a test gives, parsed by the install's rule; a test that gives a name the
// rule refuses fails here, where it says so, rather than deep inside the code under test.
inline common::instance_layout::InstanceName ParsedName(std::string_view text) {
  common::instance_layout::InstanceName::Parsed parsed =
      common::instance_layout::InstanceName::Parse(text);
  if (!parsed) throw std::invalid_argument(parsed.Refusal().message);
  return *parsed;
}

}  // namespace morvantel::testing
