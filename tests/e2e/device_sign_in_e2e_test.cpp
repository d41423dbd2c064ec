// The device sign-in of an install at a terminal ends at its deadline, whatever the
// identity service asks for: a service that wants its polls a billion seconds apart for a
// code that lives five seconds is polled once, at the code's expiry, and the install goes
// on without a token within a few seconds of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/device_sign_in_run.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_store.h"
#include "tests/support/time_scale.h"

namespace morvantel::e2e {
namespace {

using morvantel::testing::FakeIdentityService;
using morvantel::testing::FakeStore;
using ::testing::HasSubstr;

TEST(DeviceSignInProcessTest, AHugeIntervalEndsAtTheCodesExpiryWithTheTimeOut) {
  InstallRun install;
  FakeIdentityService identity;
  FakeStore store;
  store.RefuseRegistrations(503);
  identity.OfferDeviceCode(/*interval_seconds=*/1'000'000'000, /*expires_in_seconds=*/5);
  const auto terminal = StartDeviceSignInInstall(install, identity, store);

  terminal->ReadUntil("  Waiting for approval... (code expires in 00:05)");
  const auto shown = std::chrono::steady_clock::now();
  terminal->ReadUntil("Device sign-in skipped (");
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(terminal->Wait(), 0) << terminal->Screen();

  // The code's five seconds and a few more; without the cap the wait had no end.
  EXPECT_LT(ended - shown, morvantel::testing::Scaled(std::chrono::seconds{15}));
  const std::string& screen = terminal->Screen();
  EXPECT_THAT(screen, HasSubstr("[warn] the identity service asked to be polled every "
                                "1000000000 s; polling every 60 s instead"));
  EXPECT_THAT(screen, HasSubstr("Device sign-in skipped (timed out waiting for approval; re-run "
                                "to get a new code); continuing without a register token"));
  // One poll, at the code's expiry.
  EXPECT_EQ(identity.DevicePolls().size(), 1u);
}

}  // namespace
}  // namespace morvantel::e2e
