#pragma once

// Framework packages (".mvpck") for tests: the package builders' writer, under the tests'
// names.

#include "tests/support/nupkg_builder.h"
#include "tests/support/test_keys.h"
#include "tools/package_builders/mvpck_builder.h"

namespace morvantel::testing {

using tools::package_builders::MvpckBuilder;
using tools::package_builders::SampleManifestJson;

}  // namespace morvantel::testing
