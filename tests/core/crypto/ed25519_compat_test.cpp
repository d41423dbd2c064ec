/*
 * Pins down how Ed25519Compat::Verify treats its three inputs: malformed ones throw an
 * ArgumentError naming the parameter, while well-formed ones that don't belong together give
 * false. A table of lengths drives the first half, with an absent argument kept distinct from an
 * empty one. The second half signs with freshly generated keys, then alters message, key and
 * signature one at a time.
 */
#include "core/crypto/ed25519_compat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "tests/support/param_names.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"

namespace morvantel::core::crypto {
namespace {

using common::errors::ArgumentError;
using morvantel::testing::Bytes;
using morvantel::testing::TestKey;

struct ArgumentCase {
  const char* label;
  std::optional<std::size_t> signature_length;  // nullopt: absent
  std::optional<std::size_t> message_length;
  std::optional<std::size_t> key_length;
  const char* param;
  // With nullptr the wording goes unchecked and the parameter name alone is compared.
  const char* message;

  // GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
  // bytes of the struct.
  friend void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.label; }
};

class Ed25519ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Ed25519ArgumentTest, RefusesWithNamedArgument) {
  const ArgumentCase& c = GetParam();
  const Bytes signature(c.signature_length.value_or(0), 1);
  const Bytes message(c.message_length.value_or(0), 2);
  const Bytes key(c.key_length.value_or(0), 3);
  // value_or(0) gives an absent and a zero-length argument the same empty vector, so the length is
  // consulted again here to turn the former into nullopt. The spans point into the local vectors,
  // which outlive the call.
  auto view = [](const Bytes& bytes, const std::optional<std::size_t>& length) -> OptionalBytes {
    if (!length) return std::nullopt;
    return std::span<const std::uint8_t>(bytes);
  };
  try {
    Ed25519Compat::Verify(view(signature, c.signature_length), view(message, c.message_length),
                          view(key, c.key_length));
    FAIL() << "no error for " << c.label;
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), c.param) << c.label;
    if (c.message != nullptr) {
      EXPECT_STREQ(error.what(), c.message) << c.label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ed25519ArgumentTest,
    ::testing::Values(
        ArgumentCase{"absent signature", std::nullopt, 1, 32, "signature", nullptr},
        ArgumentCase{"absent message", 64, std::nullopt, 32, "message", nullptr},
        ArgumentCase{"absent key", 64, 1, std::nullopt, "publicKey", nullptr},
        // The absent message is found before the empty signature.
        ArgumentCase{"empty signature, absent message", 0, std::nullopt, 32, "message", nullptr},
        ArgumentCase{"empty signature", 0, 1, 32, "signature", "Signature must not be empty."},
        ArgumentCase{"63-byte signature", 63, 1, 32, "signature",
                     "Ed25519 signature must be exactly 64 bytes, got 63."},
        ArgumentCase{"65-byte signature", 65, 1, 32, "signature",
                     "Ed25519 signature must be exactly 64 bytes, got 65."},
        ArgumentCase{"33-byte key", 64, 1, 33, "publicKey",
                     "Ed25519 public key must be exactly 32 bytes, got 33."},
        ArgumentCase{"empty key", 64, 0, 0, "publicKey",
                     "Ed25519 public key must be exactly 32 bytes, got 0."}),
    morvantel::test_names::NamedByText([](const ArgumentCase& c) { return std::string(c.label); }));

TEST(Ed25519CompatTest, VerdictFollowsMessageKeyAndSignature) {
  const TestKey key = TestKey::Generate("ED25519");
  const TestKey other = TestKey::Generate("ED25519");
  const Bytes public_key = key.RawPublicKey();
  // A key of another length would throw in the calls below instead of giving a verdict.
  ASSERT_EQ(public_key.size(), 32u);

  const Bytes empty;
  const Bytes empty_signature = key.Sign("");
  EXPECT_TRUE(Ed25519Compat::Verify(empty_signature, empty, public_key));
  // A single zero byte is a different message from no bytes at all, so the length has to count.
  EXPECT_FALSE(Ed25519Compat::Verify(empty_signature, Bytes{0}, public_key));

  const std::string text = "{\"version\":\"1.2.3\"}";
  const Bytes message(text.begin(), text.end());
  const Bytes signature = key.Sign(text);
  EXPECT_TRUE(Ed25519Compat::Verify(signature, message, public_key));

  Bytes changed = message;
  // Turns the 'e' of "version" (0x65) into 'd' (0x64); one flipped bit must be enough.
  changed[3] ^= 0x01;
  EXPECT_FALSE(Ed25519Compat::Verify(signature, changed, public_key));
  EXPECT_FALSE(Ed25519Compat::Verify(signature, message, other.RawPublicKey()));
  Bytes damaged = signature;
  // The signature keeps its 64 bytes, so this has to end in false and not in an ArgumentError.
  damaged[10] ^= 0x80;
  EXPECT_FALSE(Ed25519Compat::Verify(damaged, message, public_key));
}

}  // namespace
}  // namespace morvantel::core::crypto
