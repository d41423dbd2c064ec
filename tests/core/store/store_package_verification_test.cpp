// The pinned key a store package's signature is checked with. The proofs over whole
// packages are in store_package_refusal_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/store/store_package_verification.h"
#include "tests/core/store/step_failure.h"

namespace morvantel::core::store {
namespace {

TEST(StorePackageKeyTest, ThePinnedKeyIsTrimmedBase64) {
  EXPECT_EQ(ReadStorePublicKey("  AQID \n"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(StepFailure([] { ReadStorePublicKey(" \t"); }),
            "verify-signature: Externally pinned Store package public key is unavailable.");
  EXPECT_THAT(
      StepFailure([] { ReadStorePublicKey("not*base64"); }),
      ::testing::StartsWith("verify-signature: Store package public key is not valid base64: "));
}

}  // namespace
}  // namespace morvantel::core::store
