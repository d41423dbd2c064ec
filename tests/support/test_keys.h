#pragma once

// Signing keys made fresh for a test run: the release store's ECDSA P-256 package key (and
// keys of other kinds that must be refused), and a legacy Ed25519 key.

#include "tests/support/test_files.h"
#include "tools/package_builders/signing_key.h"

namespace morvantel::testing {

using tools::package_builders::Base64Encode;
using TestKey = tools::package_builders::SigningKey;

}  // namespace morvantel::testing
