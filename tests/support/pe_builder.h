#pragma once

// Minimal Windows PE images with a version resource, for tests: the package builders'
// writer, under the tests' name.

#include "tests/support/test_files.h"
#include "tools/package_builders/pe_builder.h"

namespace morvantel::testing {

using tools::package_builders::PeBuilder;

}  // namespace morvantel::testing
