#pragma once

// The package builders' NuGet package writer, under the tests' name.

#include "tests/support/zip_builder.h"
#include "tools/package_builders/nupkg_builder.h"

namespace morvantel::testing {

using tools::package_builders::NupkgBuilder;

}  // namespace morvantel::testing
