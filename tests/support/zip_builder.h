#pragma once

// The package builders' ZIP writer, under the tests' name. Entry names go in as raw bytes,
// unchecked, so a test can craft the hostile names an archive from outside may carry.

#include "tests/support/test_files.h"
#include "tools/package_builders/zip_builder.h"

namespace morvantel::testing {

using tools::package_builders::ZipBuilder;

}  // namespace morvantel::testing
