#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/time/fake_clock.h"
#include "core/framework/framework_downloader.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"

namespace morvantel::core::framework {
namespace {

// The store's bearer token is a credential: a store reached over plain HTTP on another
// machine never sees it, and the refusal names the store instead of failing somewhere
// later.
TEST(ReleaseStoreCredentialsTest, TokenForAPlainHttpStoreElsewhereIsRefusedNamingTheStore) {
  common::time::FakeClock clock;
  FrameworkDownloader downloader(std::make_shared<net::CurlHttpClient>(), "store-token", clock);

  try {
    downloader.GetLatestAsync("http://203.0.113.7", "/api/framework",
                              FrameworkCategoryKind::Framework);
    FAIL() << "the store token went to a plain-HTTP store";
  } catch (const net::CredentialTransportError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("http://203.0.113.7"), std::string::npos) << message;
    EXPECT_EQ(message.find("store-token"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace morvantel::core::framework
