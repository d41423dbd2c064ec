#include "core/net/pinned_http_client_factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/trust/base64.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/test_ca.h"

namespace morvantel::core::net {
namespace {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::TestCa;
using morvantel::testing::TestCertificate;
using Pin = std::vector<std::uint8_t>;

constexpr std::string_view kWarningPrefix =
    "[PinnedHttpClientFactory] WARN: SPKI pin unavailable (";
constexpr std::string_view kWarningSuffix =
    "); returning unpinned HttpClient. Dev-only fallback — provision the pin "
    "(PinnedKeys.StoreSpki / FrameworkStoreSpki, Sprint 9 Vault Tier 2) before prod.\r\n";

Pin SpkiPinBytesOf(const TestCertificate& certificate) {
  return Pin(certificate.spki_sha256.begin(), certificate.spki_sha256.end());
}

Pin Truncated(Pin pin) {
  pin.pop_back();
  return pin;
}

std::vector<std::uint8_t> DerOf(const std::string& pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  const std::size_t begin = pem.find(kBegin) + kBegin.size();
  const std::size_t end = pem.find("-----END CERTIFICATE-----");
  return common::trust::DecodeBase64(std::string_view(pem).substr(begin, end - begin));
}

// Pinned clients are checked against a TLS peer whose certificate comes from a test CA that
// nothing trusts: only the pin can let it through.
class PinnedHttpClientFactoryTest : public ::testing::Test {
 protected:
  PinnedHttpClientFactoryTest() : pinned_peer_(ca_.localhost()), other_peer_(other_identity_) {
    PinnedHttpClientFactory::ResetWarningForTests();
    for (FakePeer* peer : {&pinned_peer_, &other_peer_, &plain_peer_}) {
      peer->On("GET", "/release.json", PeerAnswer{.body = "release"});
    }
  }

  static std::string Fetch(HttpClient& client, const FakePeer& peer) {
    return client.Send(HttpRequest::Get(peer.Url("/release.json"))).body;
  }

  TestCa ca_;
  const TestCertificate other_identity_ = ca_.IssueLocalhostCertificate();
  FakePeer pinned_peer_;
  FakePeer other_peer_;
  FakePeer plain_peer_;
  std::ostringstream warnings_;
};

TEST_F(PinnedHttpClientFactoryTest, PinnedClientAcceptsThePinnedServerAndRefusesAnother) {
  const Pin pin = SpkiPinBytesOf(ca_.localhost());
  struct Case {
    const char* name;
    std::function<std::unique_ptr<HttpClient>()> make;
  };
  const std::vector<Case> cases = {
      {"single pin", [&] { return PinnedHttpClientFactory::CreatePinnedClient(pin, warnings_); }},
      {"one null and one usable pin",
       [&] {
         const std::vector<Pin> pins = {Pin{}, pin};
         return PinnedHttpClientFactory::CreatePinnedClientMulti(pins, warnings_);
       }},
      {"a cut-off pin is dropped, not matched by prefix",
       [&] {
         const std::vector<Pin> pins = {Truncated(SpkiPinBytesOf(other_identity_)), pin};
         return PinnedHttpClientFactory::CreatePinnedClientMulti(pins, warnings_);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<HttpClient> client = c.make();
    EXPECT_EQ(Fetch(*client, pinned_peer_), "release");
    EXPECT_THROW(Fetch(*client, other_peer_), HttpPinMismatchError);
  }
  EXPECT_EQ(other_peer_.RequestCount(), 0u);
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(PinnedHttpClientFactoryTest, WithoutAUsablePinTheOrdinaryClientComesWithTheReason) {
  const Pin pin = SpkiPinBytesOf(ca_.localhost());
  struct Case {
    const char* name;
    std::function<std::unique_ptr<HttpClient>(std::ostream&)> make;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"no pin",
       [](std::ostream& out) { return PinnedHttpClientFactory::CreatePinnedClient({}, out); },
       "single-pin-empty"},
      {"31-byte pin",
       [&](std::ostream& out) {
         return PinnedHttpClientFactory::CreatePinnedClient(Truncated(pin), out);
       },
       "single-pin-empty"},
      {"no pins",
       [](std::ostream& out) { return PinnedHttpClientFactory::CreatePinnedClientMulti({}, out); },
       "multi-pin-empty"},
      {"only unusable pins",
       [&](std::ostream& out) {
         const std::vector<Pin> pins = {Pin{}, Truncated(pin), Pin(33, 1)};
         return PinnedHttpClientFactory::CreatePinnedClientMulti(pins, out);
       },
       "multi-pin-empty"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinnedHttpClientFactory::ResetWarningForTests();
    std::ostringstream warnings;

    const std::unique_ptr<HttpClient> client = c.make(warnings);

    EXPECT_EQ(warnings.str(),
              std::string(kWarningPrefix) + std::string(c.reason) + std::string(kWarningSuffix));
    // Ordinary verification: plain HTTP works, and the untrusted test CA is refused even
    // though its server's key is the one that was meant to be pinned.
    EXPECT_EQ(Fetch(*client, plain_peer_), "release");
    EXPECT_THROW(Fetch(*client, pinned_peer_), HttpCertificateError);
  }
}

TEST_F(PinnedHttpClientFactoryTest, FallbackWarningIsWrittenOncePerProcess) {
  std::ostringstream later;

  PinnedHttpClientFactory::CreatePinnedClient({}, warnings_);
  PinnedHttpClientFactory::CreatePinnedClientMulti({}, later);
  PinnedHttpClientFactory::CreateUnpinnedWithWarning("single-pin-empty", later);

  EXPECT_TRUE(warnings_.str().starts_with(kWarningPrefix)) << warnings_.str();
  EXPECT_EQ(later.str(), "");
}

TEST_F(PinnedHttpClientFactoryTest, MatchesPinComparesTheCertificatesKeyDigest) {
  const std::vector<std::uint8_t> certificate = DerOf(ca_.localhost().certificate_pem);
  const Pin own = SpkiPinBytesOf(ca_.localhost());
  const Pin other = SpkiPinBytesOf(other_identity_);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> certificate;
    std::vector<Pin> pins;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"its own pin", certificate, {own}, true},
      {"among others", certificate, {other, Pin{}, own}, true},
      {"another key's pin", certificate, {other}, false},
      {"a cut-off pin", certificate, {Truncated(own)}, false},
      {"no pins", certificate, {}, false},
      {"bytes that are no certificate", {1, 2, 3}, {own}, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PinnedHttpClientFactory::MatchesPin(c.certificate, c.pins), c.matches);
  }
}

}  // namespace
}  // namespace morvantel::core::net
