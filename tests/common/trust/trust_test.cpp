/*
 * Checks the Base64, digest and P-256 signature helpers against fixed vectors, against the
 * test-support encoder and against the openssl command. Table-driven tests pair an input with its
 * expected result, and a null or nullopt result stands for refusal. The signature tests generate
 * keys at run time, import their SPKI bytes through EcdsaP256PublicKey::FromSpki and verify what
 * TestKey signed. Tests share no state, and those that need files create their own TempDir.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/text/ascii_text.h"
#include "common/trust/base64.h"
#include "common/trust/digest.h"
#include "common/trust/ecdsa_p256.h"
#include "common/trust/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"

namespace morvantel::common::trust {
namespace {

using morvantel::testing::Bytes;
using morvantel::testing::TempDir;
using morvantel::testing::TestKey;
using morvantel::testing::ToBytes;

// Spaces, CR and LF are skipped even inside a group of four, but padding is strict: "Zg==" gives
// "f", while "Zg" and "Zg=" are refused. Nothing may follow the padding, and the URL alphabet's
// "-" is not accepted.
TEST(Base64Test, DecodesStandardTextAndRefusesTheRest) {
  const struct {
    const char* text;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"  Zm9v\r\nYmFy\n", "foobar"},
      {"Zm 9v", "foo"},
      {"Zg", nullptr},
      {"Zg=", nullptr},
      {"Z===", nullptr},
      {"Zm9v!", nullptr},
      {"Zm9-", nullptr},
      {"Zg==Zg==", nullptr},
      {"not base64 at all", nullptr},
  };
  for (const auto& c : cases) {
    if (c.decoded == nullptr) {
      EXPECT_THROW(DecodeBase64(c.text), Base64FormatError) << c.text;
    } else {
      EXPECT_EQ(DecodeBase64(c.text), ToBytes(c.decoded)) << c.text;
    }
  }
  // 256 bytes are 85 groups of three with one byte over, so the encoded text also ends in two
  // padding characters.
  const Bytes all = [] {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  }();
  // A round trip alone would miss an encoder and decoder that err in the same way, so the text is
  // also compared with the test-support encoder.
  EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
  EXPECT_EQ(EncodeBase64(all), morvantel::testing::Base64Encode(all));
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(ToBytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempDir dir;
  morvantel::testing::WriteFile(dir / "empty", "");
  EXPECT_EQ(Sha256HexOfFile(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A missing file has to throw; returning the digest of no bytes would make it look like the
  // empty file above.
  EXPECT_THROW(Sha256HexOfFile(dir / "missing"), std::filesystem::filesystem_error);
}

TEST(DigestTest, Sha512KnownDigestsWholeAndInPieces) {
  const std::string abc512 =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
  EXPECT_EQ(DigestHex(DigestAlgorithm::kSha512, ToBytes("abc")), abc512);
  // Splitting "abc" into "a" and "bc" must not change the digest. UpperHexFinal gives upper-case
  // hex where DigestHex gives lower case, hence the conversion of the expected text.
  IncrementalDigest pieces(DigestAlgorithm::kSha512);
  pieces.Update("a");
  pieces.Update("bc");
  EXPECT_EQ(pieces.UpperHexFinal(), text::ToUpperAscii(abc512));
  TempDir dir;
  morvantel::testing::WriteFile(dir / "empty", "");
  EXPECT_EQ(DigestHexOfFile(DigestAlgorithm::kSha512, dir / "empty"),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // SHA-256 is the same module under its own name.
  EXPECT_EQ(DigestHex(DigestAlgorithm::kSha256, ToBytes("abc")), Sha256Hex(ToBytes("abc")));
}

// The names a list of digests gives its algorithm; anything else is one this program
// cannot compute.
TEST(DigestTest, AlgorithmNames) {
  // Case is ignored and the hyphen after "sha" is optional, but nothing is trimmed or replaced: a
  // leading space, "sha_256" and "sha 512" all give nullopt.
  const struct {
    const char* name;
    std::optional<DigestAlgorithm> algorithm;
  } cases[] = {
      {"sha256", DigestAlgorithm::kSha256},
      {"sha-256", DigestAlgorithm::kSha256},
      {"SHA-256", DigestAlgorithm::kSha256},
      {"Sha256", DigestAlgorithm::kSha256},
      {"sha512", DigestAlgorithm::kSha512},
      {"sha-512", DigestAlgorithm::kSha512},
      {"SHA-512", DigestAlgorithm::kSha512},
      {"sHa512", DigestAlgorithm::kSha512},
      {"", std::nullopt},
      {"sha_256", std::nullopt},
      {"sha 512", std::nullopt},
      {" sha-512", std::nullopt},
      {"sha-384", std::nullopt},
      {"sha3-256", std::nullopt},
      {"md5", std::nullopt},
      {"sha-2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigestAlgorithmNamed(c.name), c.algorithm) << "'" << c.name << "'";
  }
  EXPECT_EQ(DigestAlgorithmTitle(DigestAlgorithm::kSha256), "SHA-256");
  EXPECT_EQ(DigestAlgorithmTitle(DigestAlgorithm::kSha512), "SHA-512");
}

TEST(EcdsaP256Test, VerifiesOnlyTheSignedBytesUnderTheKey) {
  const TestKey key = TestKey::Generate("P-256");
  const TestKey other = TestKey::Generate("P-256");
  const auto verifier = EcdsaP256PublicKey::FromSpki(key.SpkiDer());
  const std::string message = "{\"version\": \"1.2.3\"}";
  const Bytes signature = key.Sign(message);
  EXPECT_TRUE(verifier.VerifySha256(ToBytes(message), signature));
  // Only the space after the colon is gone. The JSON means the same, yet verification must fail
  // because the signature covers bytes, not meaning.
  EXPECT_FALSE(verifier.VerifySha256(ToBytes("{\"version\":\"1.2.3\"}"), signature));
  EXPECT_FALSE(verifier.VerifySha256(ToBytes(message), other.Sign(message)));
  // A DER SEQUENCE header announcing two content bytes with only one present. Malformed and empty
  // signatures return false instead of throwing.
  EXPECT_FALSE(verifier.VerifySha256(ToBytes(message), Bytes{0x30, 0x02, 0x01}));
  EXPECT_FALSE(verifier.VerifySha256(ToBytes(message), Bytes{}));
}

TEST(EcdsaP256Test, RefusesKeysThatAreNotP256Spki) {
  const struct {
    const char* label;
    Bytes der;
    // Only this part of the message is searched for, so the test pins the reason for the refusal
    // and leaves the rest of the wording free.
    const char* message_part;
  } cases[] = {
      {"P-384", TestKey::Generate("P-384").SpkiDer(), "secp384r1, not P-256"},
      {"RSA", TestKey::Generate("RSA").SpkiDer(), "not an elliptic-curve key"},
      {"Ed25519 SPKI", TestKey::Generate("ED25519").SpkiDer(), "not an elliptic-curve key"},
      {"raw Ed25519", TestKey::Generate("ED25519").RawPublicKey(), "not DER"},
      {"empty", Bytes{}, "empty"},
  };
  for (const auto& c : cases) {
    try {
      EcdsaP256PublicKey::FromSpki(c.der);
      ADD_FAILURE() << c.label << " was imported";
    } catch (const KeyImportError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
          << c.label << ": " << error.what();
    }
  }
}

TEST(EcdsaP256Test, TellsCurveAndTrailingBytesApart) {
  // The table above catches the same kind of key as KeyImportError, so KeyCurveError has to remain
  // a kind of that error.
  EXPECT_THROW(EcdsaP256PublicKey::FromSpki(TestKey::Generate("P-384").SpkiDer()), KeyCurveError);

  const TestKey key = TestKey::Generate("P-256");
  Bytes padded = key.SpkiDer();
  padded.push_back(0x00);
  const std::string message = "manifest";
  // Tolerated unless refused: a pin compared as exact bytes asks for the refusal.
  EXPECT_TRUE(
      EcdsaP256PublicKey::FromSpki(padded).VerifySha256(ToBytes(message), key.Sign(message)));
  // The same padded bytes that were just imported by default are refused once the caller asks for
  // it; the unpadded key passes under both settings.
  EXPECT_THROW(EcdsaP256PublicKey::FromSpki(padded, SpkiTrailingBytes::Refused),
               KeyTrailingBytesError);
  EXPECT_NO_THROW(EcdsaP256PublicKey::FromSpki(key.SpkiDer(), SpkiTrailingBytes::Refused));

  // The kind of key is reported before anything about what follows it.
  Bytes padded_rsa = TestKey::Generate("RSA").SpkiDer();
  padded_rsa.push_back(0x00);
  // Handlers are tried in order, so the specific one for trailing bytes stands before the general
  // KeyImportError, which could otherwise take its exceptions.
  try {
    EcdsaP256PublicKey::FromSpki(padded_rsa, SpkiTrailingBytes::Refused);
    ADD_FAILURE() << "an RSA key was imported";
  } catch (const KeyTrailingBytesError&) {
    ADD_FAILURE() << "an RSA key was reported for its trailing bytes";
  } catch (const KeyImportError& error) {
    EXPECT_NE(std::string(error.what()).find("not an elliptic-curve key"), std::string::npos);
  }
}

// Both directions matter: the command checks the form of TestKey's signatures, and the verifier
// then accepts one it did not see TestKey make. The test needs openssl on the PATH.
TEST(EcdsaP256Test, InteroperatesWithTheOpensslCommand) {
  TempDir dir;
  const TestKey key = TestKey::Generate("P-256");
  key.WritePublicPem(dir / "public.pem");
  key.WritePrivatePem(dir / "private.pem");
  const std::string message = "{\n  \"version\": \"2.0.0\"\n}\n";
  morvantel::testing::WriteFile(dir / "manifest.json", message);

  // Ours to theirs.
  morvantel::testing::WriteFile(dir / "ours.sig", key.Sign(message));
  // Output is discarded, so only the exit status tells the result. The single quotes keep paths
  // with spaces in one argument.
  const std::string verify = "openssl dgst -sha256 -verify '" + (dir / "public.pem").string() +
                             "' -signature '" + (dir / "ours.sig").string() + "' '" +
                             (dir / "manifest.json").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);

  // Theirs to ours.
  const std::string sign = "openssl dgst -sha256 -sign '" + (dir / "private.pem").string() +
                           "' -out '" + (dir / "theirs.sig").string() + "' '" +
                           (dir / "manifest.json").string() + "' >/dev/null 2>&1";
  // Fatal on failure, because without a signature from the command there is nothing to read back
  // below.
  ASSERT_EQ(std::system(sign.c_str()), 0);
  const auto verifier = EcdsaP256PublicKey::FromSpki(key.SpkiDer());
  EXPECT_TRUE(
      verifier.VerifySha256(ToBytes(message), morvantel::testing::ReadBytes(dir / "theirs.sig")));
}

}  // namespace
}  // namespace morvantel::common::trust
