#pragma once

// Framework packages (".mvpck") for tests: the package builders' writer, under the tests'
// names.

#include "tests/builders/nupkg_builder.h"
#include "tests/builders/test_keys.h"
#include "tools/package_builders/mvpck_builder.h"

namespace morvantel::test_builders {

using tools::package_builders::MvpckBuilder;
using tools::package_builders::SampleManifestJson;

}  // namespace morvantel::test_builders
