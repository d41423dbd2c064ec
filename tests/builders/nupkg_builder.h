#pragma once

// The package builders' NuGet package writer, under the tests' name.

#include "tests/builders/zip_builder.h"
#include "tools/package_builders/nupkg_builder.h"

namespace morvantel::test_builders {

using tools::package_builders::NupkgBuilder;

}  // namespace morvantel::test_builders
