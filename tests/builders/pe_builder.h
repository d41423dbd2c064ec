#pragma once

// Minimal Windows PE images with a version resource, for tests: the package builders'
// writer, under the tests' name.

#include "tests/builders/scratch_dir.h"
#include "tools/package_builders/pe_builder.h"

namespace morvantel::test_builders {

using tools::package_builders::PeBuilder;

}  // namespace morvantel::test_builders
