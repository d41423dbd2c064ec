/*
 * Exercises the receipt that records a verified package install: building it from a signed
 * archive, serializing it, and placing it on disk. Most cases describe a package in a PackageSpec,
 * let the fixture write it as a zip and hash it, then pass it to CreateFromVerifiedArchive and
 * compare the receipt or the exact error. The manifest and the signature entry's name together
 * select between a plain Base64 signature over the manifest and a JSON envelope signed over a
 * header plus the manifest. The file tests derive from the same fixture and check that writing
 * never replaces a different receipt, follows a link or leaves a temporary file.
 */
#include "common/trust/verified_install_receipt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "common/trust/base64.h"
#include "common/trust/ecdsa_p256.h"
#include "common/trust/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"
#include "tests/support/thrown_message.h"
#include "tests/support/zip_builder.h"

namespace morvantel::common::trust {
namespace {

namespace stdfs = std::filesystem;
using morvantel::testing::Base64Encode;
using morvantel::testing::Bytes;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::TestKey;
using morvantel::testing::ThrownMessage;
using morvantel::testing::ToBytes;
using morvantel::testing::WriteFile;
using morvantel::testing::ZipBuilder;

constexpr const char* kAppManifest = R"({"appId":"crm","appType":"application","version":"1.0.0"})";
// Both appType, in any ASCII case, and the exact signatureProfile are needed for the store entry
// to be read as an envelope; "Service" with a capital uses that freedom.
constexpr const char* kServiceManifest =
    R"({"appId":"billing","appType":"Service","signatureProfile":"morvantel.service-package-signature@2"})";
// Contains "-", ":" and "_", which a key id may hold; a space or a slash is refused in
// EnvelopeRefusals.
constexpr const char* kServiceKeyId = "store-2025:p256_a";

// Tests compare whole messages with these texts, so a change of wording in the code under test has
// to be made here too.
constexpr const char* kInvalidSignature = "The verified-install Store signature is invalid.";
constexpr const char* kDifferentReceipt =
    "A different verified-install receipt already exists for this version.";
constexpr const char* kLinkedPath =
    "Verified-install paths cannot contain links or reparse points.";
constexpr const char* kLinkedReceipt =
    "The verified-install receipt cannot be a link or reparse point.";

// What a service package's signature covers, spelled out here independently of the code
// under test.
std::string ServiceSignedInput(const std::string& manifest, const std::string& key_id) {
  // Profile, algorithm, role, key id and scope are joined by newlines, then one NUL separates them
  // from the manifest. The NUL is built with std::string(1, '\0') because appending the literal
  // "\0" as a C string would add nothing.
  return "morvantel.service-package-signature@2\necdsa-p256-sha256-der\nstore\n" + key_id +
         "\nservice-package/manifest.json" + std::string(1, '\0') + manifest;
}

// A signature envelope as members in order, each value as raw JSON, so that a case can
// drop a member or give it a value of another kind.
class Envelope {
 public:
  Envelope(const std::string& key_id, const std::string& signature_base64)
      : members_({{"profile", Quoted("morvantel.service-package-signature@2")},
                  {"algorithm", Quoted("ecdsa-p256-sha256-der")},
                  {"role", Quoted("store")},
                  {"keyId", Quoted(key_id)},
                  {"scope", Quoted("service-package/manifest.json")},
                  {"signature", Quoted(signature_base64)}}) {}

  // Adds the quotes but escapes nothing, so the text must not contain characters that JSON
  // requires to be escaped.
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  // Replaces the value of every member with this name and does nothing when there is none. The
  // value is copied, not moved, so that a second match would still receive it.
  Envelope& Set(const std::string& name, std::string raw_json) {
    for (auto& member : members_) {
      if (member.first == name) member.second = raw_json;
    }
    return *this;
  }
  // Appends without looking for an existing member, so it can also produce a duplicate name.
  Envelope& Add(const std::string& name, std::string raw_json) {
    members_.emplace_back(name, std::move(raw_json));
    return *this;
  }
  Envelope& Remove(const std::string& name) {
    std::erase_if(members_, [&](const auto& member) { return member.first == name; });
    return *this;
  }
  std::string Json() const {
    std::string text = "{";
    for (const auto& [name, value] : members_) {
      // A length above 1 means a member already follows the opening brace, so a comma is due. With
      // no members left the result is "{}".
      if (text.size() > 1) text += ",";
      text += "\"" + name + "\":" + value;
    }
    return text + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// One package as a case wants it; the defaults make a valid package signed under the
// first profile in "manifest.sig.store".
struct PackageSpec {
  // An absent manifest leaves the entry out of the archive, while an empty string writes an entry
  // with no content; the two are refused with different messages.
  std::string manifest_entry = "manifest.json";
  std::optional<std::string> manifest = kAppManifest;
  // Declares a size other than the real one, so the size limit can be tested without an entry that
  // large.
  std::optional<std::uint32_t> manifest_declared_size;
  std::string signature_entry = "manifest.sig.store";
  std::optional<std::string> signature_content;  // absent: no signature entry
  // The name asked of the code under test, kept apart from signature_entry, the name written to
  // the zip, so that a case can ask for an entry the archive lacks.
  std::string signature_entry_argument = "manifest.sig.store";
  // Starts out empty, as does signature_content; AppPackage() and ServicePackage() fill both, and
  // a test that begins with a bare PackageSpec has to do so itself.
  Bytes pinned_key;
  std::optional<std::string> digest;  // absent: the archive's own
};

class VerifiedInstallReceiptTest : public ::testing::Test {
 protected:
  // Runs once per suite, so the tests of a suite share one key pair. ReceiptFileTest inherits the
  // hook and gets a new pair for its own suite. The keys exist only between this call and
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    store_key_ = new TestKey(TestKey::Generate("P-256"));
    other_key_ = new TestKey(TestKey::Generate("P-256"));
  }
  static void TearDownTestSuite() {
    delete store_key_;
    delete other_key_;
  }

  static const TestKey& StoreKey() { return *store_key_; }
  static const TestKey& OtherKey() { return *other_key_; }

  // Signs the manifest bytes alone, with no header. The final newline is whitespace that the
  // Base64 decoder skips. The default key is looked up at each call, so it is the current suite's.
  static std::string ProfileOneSignature(const std::string& manifest,
                                         const TestKey& key = StoreKey()) {
    return Base64Encode(key.Sign(manifest)) + "\n";
  }

  PackageSpec AppPackage() const {
    PackageSpec spec;
    spec.signature_content = ProfileOneSignature(kAppManifest);
    spec.pinned_key = StoreKey().SpkiDer();
    return spec;
  }

  // Takes the envelope as it is and does not sign again, so a case can hand in one that was
  // altered after signing.
  PackageSpec ServicePackage(const Envelope& envelope) const {
    PackageSpec spec;
    spec.manifest = kServiceManifest;
    spec.signature_content = envelope.Json();
    spec.pinned_key = StoreKey().SpkiDer();
    return spec;
  }

  // The key id goes into both the envelope and the signed header. The two must agree, or the
  // signature does not verify.
  Envelope ValidEnvelope(const std::string& key_id = kServiceKeyId) const {
    return Envelope(key_id,
                    Base64Encode(StoreKey().Sign(ServiceSignedInput(kServiceManifest, key_id))));
  }

  // With the default name, each call in a test writes to the same path, so a digest taken earlier
  // no longer describes the file after another call.
  stdfs::path Write(const PackageSpec& spec, const std::string& name = "package.mvpck") const {
    ZipBuilder zip;
    if (spec.manifest) {
      zip.Add(spec.manifest_entry, *spec.manifest);
      // DeclaredSize takes no entry name, so this call stays directly behind the manifest's Add
      // and before any other entry.
      if (spec.manifest_declared_size) zip.Stored().DeclaredSize(*spec.manifest_declared_size);
    }
    if (spec.signature_content) zip.Add(spec.signature_entry, *spec.signature_content);
    zip.Add("bin/app.dll", "MZ payload");
    return zip.WriteTo(dir_ / name);
  }

  VerifiedInstallReceipt Create(const PackageSpec& spec) const {
    const stdfs::path archive = Write(spec);
    // The hash is taken after the archive is written. value_or evaluates its argument even when
    // the case supplies a digest, so the file is hashed either way.
    const std::string digest = spec.digest.value_or(Sha256HexOfFile(archive));
    // An empty pinned key arrives here as an empty span, not as nullopt. Those are two different
    // errors: see "empty pinned key" in PackageRefusals and "no key" in
    // BadArgumentsAreArgumentErrors.
    return VerifiedInstallReceipt::CreateFromVerifiedArchive(
        archive, digest, spec.signature_entry_argument,
        std::span<const std::uint8_t>(spec.pinned_key));
  }

  // When nothing is thrown, ThrownMessage gives "(no error)", so a package accepted by mistake
  // shows up as a mismatch with the expected text.
  std::string CreateFailure(const PackageSpec& spec) const {
    return ThrownMessage([&] { Create(spec); });
  }

  TempDir dir_{"morvantel-receipt"};

 private:
  static inline TestKey* store_key_ = nullptr;
  static inline TestKey* other_key_ = nullptr;
};

TEST_F(VerifiedInstallReceiptTest, RawManifestSignatureIsVerifiedAndRecorded) {
  PackageSpec spec = AppPackage();
  const stdfs::path archive = Write(spec);
  const std::string digest = Sha256HexOfFile(archive);

  const auto receipt = VerifiedInstallReceipt::CreateFromVerifiedArchive(
      archive, digest, "manifest.sig.store", std::span<const std::uint8_t>(spec.pinned_key));

  EXPECT_EQ(receipt.ArchiveSha256(), digest);
  EXPECT_EQ(receipt.Manifest(), ToBytes(kAppManifest));
  EXPECT_EQ(receipt.ManifestSha256(), Sha256Hex(ToBytes(kAppManifest)));
  // The receipt holds the decoded signature. Encoding it again and adding the newline must give
  // back the text stored in the entry.
  EXPECT_EQ(Base64Encode(receipt.SignatureBytes()) + "\n", *spec.signature_content);
  EXPECT_EQ(receipt.SignatureEntry(), "manifest.sig.store");
  EXPECT_EQ(receipt.SignatureProfile(), "morvantel.package-manifest-signature@1");
  EXPECT_EQ(receipt.SignatureRole(), "store");
  // A plain signature entry carries no key id, so the id is derived from the pinned key: the
  // SHA-256 of its SPKI bytes behind a fixed prefix.
  EXPECT_EQ(receipt.KeyId(), "spki-sha256:" + Sha256Hex(spec.pinned_key));
  EXPECT_EQ(receipt.SignedInputProfile(), "raw-manifest");
}

TEST_F(VerifiedInstallReceiptTest, ServiceEnvelopeSignatureCoversTheDomainSeparatedManifest) {
  const Envelope envelope = ValidEnvelope();
  const auto receipt = Create(ServicePackage(envelope));

  EXPECT_EQ(receipt.SignatureProfile(), "morvantel.service-package-signature@2");
  EXPECT_EQ(receipt.SignatureRole(), "store");
  EXPECT_EQ(receipt.KeyId(), kServiceKeyId);
  EXPECT_EQ(receipt.SignedInputProfile(), "service-v2-domain-separated-manifest");
  EXPECT_EQ(receipt.Manifest(), ToBytes(kServiceManifest));
  // Verifies the recorded bytes once more against the input spelled out in this file, so the
  // receipt is known to hold the signature over header and manifest.
  EXPECT_TRUE(EcdsaP256PublicKey::FromSpki(StoreKey().SpkiDer())
                  .VerifySha256(ToBytes(ServiceSignedInput(kServiceManifest, kServiceKeyId)),
                                receipt.SignatureBytes()));
}

TEST_F(VerifiedInstallReceiptTest, LongestKeyIdStandsInTheSignedHeader) {
  // 63 + 1 + 63 + 1 characters make 128, the longest id accepted; EnvelopeRefusals shows 129 being
  // refused.
  const std::string key_id = std::string(63, 'k') + ":" + std::string(63, 'v') + "_";
  ASSERT_EQ(key_id.size(), 128u);
  const auto receipt = Create(ServicePackage(ValidEnvelope(key_id)));
  EXPECT_EQ(receipt.KeyId(), key_id);

  // The same signature does not stand for another key id, nor for the bare manifest.
  const Envelope other_id(
      kServiceKeyId, Base64Encode(StoreKey().Sign(ServiceSignedInput(kServiceManifest, key_id))));
  EXPECT_EQ(CreateFailure(ServicePackage(other_id)), kInvalidSignature);
  // Signs the manifest without the header. If this passed, a plain manifest signature could be
  // presented as a service envelope.
  const Envelope bare(kServiceKeyId, Base64Encode(StoreKey().Sign(kServiceManifest)));
  EXPECT_EQ(CreateFailure(ServicePackage(bare)), kInvalidSignature);
}

TEST_F(VerifiedInstallReceiptTest, ServiceManifestSignedInAnotherEntryUsesTheRawProfile) {
  PackageSpec spec = ServicePackage(ValidEnvelope());
  // Both names change together, so the entry exists and is the one asked for. Only
  // "manifest.sig.store" can hold an envelope; elsewhere the JSON text is taken for Base64 and
  // fails on its first character.
  spec.signature_entry = spec.signature_entry_argument = "manifest.sig";
  // An envelope is not what this entry holds.
  EXPECT_EQ(CreateFailure(spec), "manifest.sig is not valid base64.");

  spec.signature_content = ProfileOneSignature(kServiceManifest);
  const auto receipt = Create(spec);
  EXPECT_EQ(receipt.SignatureProfile(), "morvantel.package-manifest-signature@1");
  EXPECT_EQ(receipt.SignedInputProfile(), "raw-manifest");
  EXPECT_EQ(receipt.SignatureEntry(), "manifest.sig");
  EXPECT_EQ(receipt.KeyId(), "spki-sha256:" + Sha256Hex(spec.pinned_key));
}

TEST_F(VerifiedInstallReceiptTest, MalformedBase64KeepsTheDecoderErrorInside) {
  PackageSpec spec = AppPackage();
  // Four characters have the right length for Base64, so it is the alphabet that is violated.
  spec.signature_content = "@@@@";
  try {
    Create(spec);
    ADD_FAILURE() << "accepted";
  } catch (const VerifiedInstallDataError& error) {
    EXPECT_STREQ(error.what(), "manifest.sig.store is not valid base64.");
    // rethrow_if_nested throws only when the error carries a nested exception. Without one it
    // returns, and the expectation fails.
    EXPECT_THROW(std::rethrow_if_nested(error), Base64FormatError);
  }
}

TEST_F(VerifiedInstallReceiptTest, ManifestDecidesWhetherTheStoreEntryIsAnEnvelope) {
  const std::string profile = R"("signatureProfile":"morvantel.service-package-signature@2")";
  // appType is compared without regard to ASCII case and the last duplicate counts, while
  // signatureProfile must match exactly. The bytes C5 BF are U+017F, a long s that Unicode case
  // folding maps to "s"; it must not count as one. That literal is split because the "e" of
  // "ervice" would otherwise be read as part of the hex escape.
  const struct {
    const char* label;
    std::string manifest;
    bool envelope;
  } cases[] = {
      {"service in capitals", R"({"appType":"SERVICE",)" + profile + "}", true},
      {"last appType wins", R"({"appType":"application","appType":"service",)" + profile + "}",
       true},
      {"application", R"({"appType":"application",)" + profile + "}", false},
      {"no appType", "{" + profile + "}", false},
      {"null appType", R"({"appType":null,)" + profile + "}", false},
      {"other profile",
       R"({"appType":"service","signatureProfile":"morvantel.package-manifest-signature@1"})",
       false},
      {"profile in other case",
       R"({"appType":"service","signatureProfile":"Morvantel.Service-Package-Signature@2"})",
       false},
      {"null profile", R"({"appType":"service","signatureProfile":null})", false},
      {"service with non-ASCII s",
       "{\"appType\":\"\xC5\xBF"
       "ervice\"," +
           profile + "}",
       false},
  };
  for (const auto& c : cases) {
    PackageSpec spec;
    spec.manifest = c.manifest;
    spec.pinned_key = StoreKey().SpkiDer();
    // The signature is made in the form the manifest should select. Choosing the other form would
    // make Create throw, so the test checks the choice twice: by success and by the recorded
    // profile.
    spec.signature_content =
        c.envelope
            ? Envelope(kServiceKeyId,
                       Base64Encode(StoreKey().Sign(ServiceSignedInput(c.manifest, kServiceKeyId))))
                  .Json()
            : ProfileOneSignature(c.manifest);
    const auto receipt = Create(spec);
    EXPECT_EQ(receipt.SignatureProfile(), c.envelope ? "morvantel.service-package-signature@2"
                                                     : "morvantel.package-manifest-signature@1")
        << c.label;
  }
}

TEST_F(VerifiedInstallReceiptTest, StoreEntryManifestThatIsNotAJsonObjectFailsInTheReader) {
  // The arrays sit inside the manifest's root object, which counts as a level too: 31 arrays reach
  // depth 32 and are read, 32 arrays reach 33 and are refused.
  const std::string nested_31 = std::string(31, '[') + std::string(31, ']');
  const std::string nested_32 = std::string(32, '[') + std::string(32, ']');
  // The last row shows that signatureProfile must be a string or null even when appType is
  // "application" and no envelope is in question.
  const struct {
    const char* label;
    std::string manifest;
    bool parse_error;  // else the DOM's wrong-kind error
  } cases[] = {
      {"not JSON", "appType=service", true},
      {"comment", "{\"appType\":\"service\" /* x */}", true},
      {"trailing comma", R"({"appType":"service",})", true},
      {"too deep", R"({"deep":)" + nested_32 + "}", true},
      {"root array", R"(["appType","service"])", false},
      {"appType number", R"({"appType":5})", false},
      {"signatureProfile bool", R"({"appType":"application","signatureProfile":true})", false},
  };
  for (const auto& c : cases) {
    PackageSpec spec;
    spec.manifest = c.manifest;
    spec.signature_content = ProfileOneSignature(c.manifest);
    spec.pinned_key = StoreKey().SpkiDer();
    if (c.parse_error) {
      EXPECT_THROW(Create(spec), json::ParseError) << c.label;
    } else {
      EXPECT_THROW(Create(spec), std::logic_error) << c.label;
    }
    // Under any other entry name the manifest is not read as JSON at all.
    spec.signature_entry = spec.signature_entry_argument = "manifest.sig";
    // The signature is still the plain one over the same manifest bytes, so only the entry name
    // differs between this success and the failure above.
    EXPECT_NO_THROW(Create(spec)) << c.label;
  }
  // 32 levels of nesting are still read.
  PackageSpec deepest;
  deepest.manifest = R"({"deep":)" + nested_31 + "}";
  deepest.signature_content = ProfileOneSignature(*deepest.manifest);
  deepest.pinned_key = StoreKey().SpkiDer();
  EXPECT_NO_THROW(Create(deepest));
}

TEST_F(VerifiedInstallReceiptTest, PackageRefusals) {
  const std::string app = kAppManifest;
  // Each row makes one departure from a valid package. The sizes lie one past their limits:
  // 1,048,577 is 1024 * 1024 + 1 and 16,385 is 16 * 1024 + 1. An empty entry gives the same
  // message as one too large. The blank signature holds three characters, so it passes the size
  // check, decodes to no bytes and fails only as a signature.
  const struct {
    const char* label;
    std::function<void(PackageSpec&)> change;
    std::string expected;
  } cases[] = {
      {"digest in upper case",
       [](PackageSpec& s) {
         // 64 hexadecimal digits, so the length and alphabet are right and the letter case alone
         // causes the refusal.
         s.digest = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
       },
       "The verified package SHA-256 is invalid."},
      {"digest too short", [](PackageSpec& s) { s.digest = std::string(63, 'a'); },
       "The verified package SHA-256 is invalid."},
      {"digest not hexadecimal", [](PackageSpec& s) { s.digest = std::string(64, 'g'); },
       "The verified package SHA-256 is invalid."},
      {"empty pinned key", [](PackageSpec& s) { s.pinned_key.clear(); },
       "An externally pinned Store public key is required."},
      {"no manifest", [](PackageSpec& s) { s.manifest.reset(); },
       "Required package entry is missing: manifest.json"},
      {"manifest name in other case", [](PackageSpec& s) { s.manifest_entry = "Manifest.json"; },
       "Required package entry is missing: manifest.json"},
      {"no signature", [](PackageSpec& s) { s.signature_content.reset(); },
       "Required package entry is missing: manifest.sig.store"},
      {"signature asked in another entry",
       [](PackageSpec& s) { s.signature_entry_argument = "manifest.sig"; },
       "Required package entry is missing: manifest.sig"},
      {"empty manifest", [](PackageSpec& s) { s.manifest = ""; },
       "Package entry exceeds its size limit: manifest.json"},
      {"manifest declared past 1 MiB", [](PackageSpec& s) { s.manifest_declared_size = 1'048'577; },
       "Package entry exceeds its size limit: manifest.json"},
      {"empty signature entry", [](PackageSpec& s) { s.signature_content = ""; },
       "Package entry exceeds its size limit: manifest.sig.store"},
      {"signature entry past 16 KiB",
       [](PackageSpec& s) { s.signature_content = std::string(16'385, 'A'); },
       "Package entry exceeds its size limit: manifest.sig.store"},
      {"signature not Base64", [](PackageSpec& s) { s.signature_content = "not*base64"; },
       "manifest.sig.store is not valid base64."},
      {"signature by another key",
       [&](PackageSpec& s) { s.signature_content = ProfileOneSignature(app, OtherKey()); },
       kInvalidSignature},
      {"pinned key of another signer", [](PackageSpec& s) { s.pinned_key = OtherKey().SpkiDer(); },
       kInvalidSignature},
      {"manifest changed after signing",
       [](PackageSpec& s) { s.manifest = std::string(kAppManifest) + " "; }, kInvalidSignature},
      {"blank signature", [](PackageSpec& s) { s.signature_content = " \r\n"; }, kInvalidSignature},
      {"truncated DER signature",
       [&](PackageSpec& s) {
         // The DER header still announces the full length after the last byte is dropped. The
         // shortened bytes are encoded again, so the Base64 is valid and the failure comes from
         // verification.
         Bytes signature = StoreKey().Sign(app);
         signature.pop_back();
         s.signature_content = Base64Encode(signature);
       },
       kInvalidSignature},
      {"pinned P-384 key",
       [&](PackageSpec& s) {
         // The package is signed with the same P-384 key that is pinned, so only the curve is at
         // fault. This is reported as an invalid signature, whereas an RSA key leaves Create as a
         // KeyImportError.
         const TestKey p384 = TestKey::Generate("P-384");
         s.pinned_key = p384.SpkiDer();
         s.signature_content = ProfileOneSignature(app, p384);
       },
       kInvalidSignature},
      {"pinned key followed by one byte", [](PackageSpec& s) { s.pinned_key.push_back(0x00); },
       kInvalidSignature},
      {"archive changed after the caller hashed it",
       [](PackageSpec& s) { s.digest = Sha256Hex(ToBytes("the archive as it was")); },
       "The package changed after verification."},
  };
  for (const auto& c : cases) {
    // A fresh valid package for every row, so that changes do not add up.
    PackageSpec spec = AppPackage();
    c.change(spec);
    EXPECT_EQ(CreateFailure(spec), c.expected) << c.label;
  }
}

TEST_F(VerifiedInstallReceiptTest, EnvelopeRefusals) {
  // 64 + 1 + 64 characters make 129, which breaks both the length limit and the rule against
  // spaces. The expected message shows that length is checked first.
  const std::string long_id_with_space = std::string(64, 'a') + " " + std::string(64, 'b');
  // Pins the order of the checks. A field that is absent, null or not a string counts as missing,
  // and names are matched with their case. Missing and overlong fields are reported before any
  // wrong value, even when the wrong value stands in an earlier field. The signature text is
  // decoded after that.
  const struct {
    const char* label;
    std::function<void(Envelope&)> change;
    std::string expected;
  } cases[] = {
      {"no profile", [](Envelope& e) { e.Remove("profile"); },
       "Required receipt field is missing: profile"},
      {"no algorithm", [](Envelope& e) { e.Remove("algorithm"); },
       "Required receipt field is missing: algorithm"},
      {"no role", [](Envelope& e) { e.Remove("role"); }, "Required receipt field is missing: role"},
      {"no keyId", [](Envelope& e) { e.Remove("keyId"); },
       "Required receipt field is missing: keyId"},
      {"no scope", [](Envelope& e) { e.Remove("scope"); },
       "Required receipt field is missing: scope"},
      {"no signature", [](Envelope& e) { e.Remove("signature"); },
       "Required receipt field is missing: signature"},
      {"keyId of another case",
       [](Envelope& e) { e.Remove("keyId").Add("keyid", "\"store-2025\""); },
       "Required receipt field is missing: keyId"},
      {"role null", [](Envelope& e) { e.Set("role", "null"); },
       "Required receipt field is missing: role"},
      {"scope number", [](Envelope& e) { e.Set("scope", "1"); },
       "Required receipt field is missing: scope"},
      {"signature array", [](Envelope& e) { e.Set("signature", "[\"AA==\"]"); },
       "Required receipt field is missing: signature"},
      {"empty profile", [](Envelope& e) { e.Set("profile", "\"\""); },
       "Receipt field exceeds its size limit: profile"},
      {"profile of 129",
       [](Envelope& e) { e.Set("profile", Envelope::Quoted(std::string(129, 'p'))); },
       "Receipt field exceeds its size limit: profile"},
      {"algorithm of 65",
       [](Envelope& e) { e.Set("algorithm", Envelope::Quoted(std::string(65, 'a'))); },
       "Receipt field exceeds its size limit: algorithm"},
      {"role of 33", [](Envelope& e) { e.Set("role", Envelope::Quoted(std::string(33, 'r'))); },
       "Receipt field exceeds its size limit: role"},
      {"keyId of 129 with a space, length first",
       [&](Envelope& e) { e.Set("keyId", Envelope::Quoted(long_id_with_space)); },
       "Receipt field exceeds its size limit: keyId"},
      {"scope of 129", [](Envelope& e) { e.Set("scope", Envelope::Quoted(std::string(129, 's'))); },
       "Receipt field exceeds its size limit: scope"},
      // The entry's own limit comes first: no envelope that fits it holds a longer one.
      {"signature of 16,385",
       [](Envelope& e) { e.Set("signature", Envelope::Quoted(std::string(16'385, 'A'))); },
       "Package entry exceeds its size limit: manifest.sig.store"},
      {"later field missing before an earlier discriminator",
       [](Envelope& e) { e.Set("profile", "\"other\"").Remove("signature"); },
       "Required receipt field is missing: signature"},
      {"role Store", [](Envelope& e) { e.Set("role", "\"Store\""); },
       "The Store signature envelope discriminator is invalid."},
      {"first profile",
       [](Envelope& e) { e.Set("profile", "\"morvantel.package-manifest-signature@1\""); },
       "The Store signature envelope discriminator is invalid."},
      {"other algorithm", [](Envelope& e) { e.Set("algorithm", "\"ecdsa-p384-sha384-der\""); },
       "The Store signature envelope discriminator is invalid."},
      {"other scope", [](Envelope& e) { e.Set("scope", "\"service-package/payload.zip\""); },
       "The Store signature envelope discriminator is invalid."},
      {"keyId with a space", [](Envelope& e) { e.Set("keyId", "\"store key\""); },
       "The Store signature envelope discriminator is invalid."},
      {"keyId with a slash", [](Envelope& e) { e.Set("keyId", "\"store/key\""); },
       "The Store signature envelope discriminator is invalid."},
      {"100 non-ASCII characters are within the limit",
       [](Envelope& e) {
         std::string text;
         // Each character takes two bytes in UTF-8, so the scope has 100 characters in 200 bytes.
         // Reaching the discriminator message instead of the size message shows that the limit of
         // 128 counts characters.
         for (int i = 0; i < 100; ++i) text += "\xC3\xA9";
         e.Set("scope", Envelope::Quoted(text));
       },
       "The Store signature envelope discriminator is invalid."},
      {"signature not Base64", [](Envelope& e) { e.Set("signature", "\"***\""); },
       "Store signature envelope is not valid base64."},
  };
  for (const auto& c : cases) {
    Envelope envelope = ValidEnvelope();
    // The envelope is not signed again after the change. That does not blur the result, since the
    // expected messages all differ from the one for an invalid signature.
    c.change(envelope);
    EXPECT_EQ(CreateFailure(ServicePackage(envelope)), c.expected) << c.label;
  }
}

TEST_F(VerifiedInstallReceiptTest, EnvelopeThatIsNotAJsonObjectFailsInTheReader) {
  // Once the manifest has selected the envelope there is no falling back: a plain Base64 signature
  // in the entry is a parse error, not a signature of the other profile.
  const struct {
    const char* label;
    std::string envelope;
    bool parse_error;
  } cases[] = {
      {"Base64 text", Base64Encode(StoreKey().Sign(kServiceManifest)), true},
      {"comment", ValidEnvelope().Json() + "// signed", true},
      {"trailing comma", "{\"profile\":\"x\",}", true},
      {"array root", "[\"profile\"]", false},
  };
  for (const auto& c : cases) {
    PackageSpec spec = ServicePackage(ValidEnvelope());
    spec.signature_content = c.envelope;
    if (c.parse_error) {
      EXPECT_THROW(Create(spec), json::ParseError) << c.label;
    } else {
      EXPECT_THROW(Create(spec), std::logic_error) << c.label;
    }
  }
}

TEST_F(VerifiedInstallReceiptTest, BadArgumentsAreArgumentErrors) {
  const PackageSpec spec = AppPackage();
  const stdfs::path archive = Write(spec);
  const std::string digest = Sha256HexOfFile(archive);
  // A view of spec.pinned_key, so spec has to outlive every call in the table.
  const std::span<const std::uint8_t> key(spec.pinned_key);
  // Text made only of whitespace counts as blank, for the path as well as for the entry name. The
  // check is on the parameter name carried by the error, not on its message.
  const struct {
    const char* label;
    std::function<void()> call;
    const char* parameter;
  } cases[] = {
      {"blank archive path",
       [&] {
         VerifiedInstallReceipt::CreateFromVerifiedArchive(" ", digest, "manifest.sig.store", key);
       },
       "archivePath"},
      {"blank signature entry",
       [&] { VerifiedInstallReceipt::CreateFromVerifiedArchive(archive, digest, "\t", key); },
       "signatureEntry"},
      {"no key",
       [&] {
         VerifiedInstallReceipt::CreateFromVerifiedArchive(archive, digest, "manifest.sig.store",
                                                           std::nullopt);
       },
       "externallyPinnedStoreSpki"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.label << " was accepted";
    } catch (const errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), c.parameter) << c.label;
    }
  }
}

TEST_F(VerifiedInstallReceiptTest, KeyThatIsNotEllipticCurveSpkiFailsInTheImport) {
  // One key is well-formed SPKI of another kind and the other is no DER at all. Both leave Create
  // as the import error itself, not as an invalid signature.
  for (const Bytes& key : {TestKey::Generate("RSA").SpkiDer(), ToBytes("not a key at all")}) {
    PackageSpec spec = AppPackage();
    spec.pinned_key = key;
    EXPECT_THROW(Create(spec), KeyImportError);
  }
}

TEST_F(VerifiedInstallReceiptTest, ArchiveReachedThroughALinkedFolderIsRefused) {
  const stdfs::path archive = Write(AppPackage());
  // The link points back to the folder that contains it, so the path used below reaches the very
  // same archive. Its content and digest are right, and only the route is refused.
  stdfs::create_directory_symlink(dir_.path(), dir_ / "linked");
  const std::string digest = Sha256HexOfFile(archive);
  const Bytes key = StoreKey().SpkiDer();
  EXPECT_EQ(ThrownMessage([&] {
              VerifiedInstallReceipt::CreateFromVerifiedArchive(
                  dir_ / "linked" / archive.filename(), digest, "manifest.sig.store",
                  std::span<const std::uint8_t>(key));
            }),
            kLinkedPath);

  // The archive itself as a link is refused with the same text as a linked receipt.
  stdfs::create_symlink(archive, dir_ / "link.mvpck");
  EXPECT_EQ(ThrownMessage([&] {
              VerifiedInstallReceipt::CreateFromVerifiedArchive(dir_ / "link.mvpck", digest,
                                                                "manifest.sig.store",
                                                                std::span<const std::uint8_t>(key));
            }),
            kLinkedReceipt);
}

// Fixes the field order and shows that a default receipt still names its schema and writes empty
// fields instead of leaving them out. It needs no keys, and GoogleTest does not allow TEST and
// TEST_F in one suite, hence the separate suite name.
TEST(VerifiedInstallReceiptSerializeTest, EmptyReceipt) {
  EXPECT_EQ(VerifiedInstallReceipt().Serialize(),
            R"({"schema":"morvantel.verified-install-receipt@1","archiveSha256":"",)"
            R"("manifestBase64":"","manifestSha256":"","signatureBytesBase64":"",)"
            R"("signatureEntry":"","signatureProfile":"","signatureRole":"","keyId":"",)"
            R"("signedInputProfile":""})");
}

// The signature of ECDSA is new each time, so its Base64 is put into the golden text with
// the encoder's escaping of "+"; everything else is fixed.
std::string EscapedBase64(const Bytes& bytes) {
  // In the Base64 alphabet only "+" is escaped here; "/" and "=" stay as they are.
  std::string text;
  for (const char c : Base64Encode(bytes))
    text += c == '+' ? std::string("\\u002B") : std::string(1, c);
  return text;
}

TEST_F(VerifiedInstallReceiptTest, ReceiptBytesAreTheCompactDefaultEncoding) {
  // The bytes :"? encode to "OiI/" and the next three, >~~, to "Pn5+", so the golden text shows
  // one character that is kept and one that is escaped.
  const std::string manifest = R"({"id":"crm","note":"?>~~"})";  // Base64 has "/" and "+"
  const std::string entry = "signatures/store+\"<&'>`\\\t\xC3\xA9.b64";
  PackageSpec spec = AppPackage();
  spec.manifest = manifest;
  spec.signature_entry = spec.signature_entry_argument = entry;
  spec.signature_content = ProfileOneSignature(manifest);
  const auto receipt = Create(spec);
  // The archive digest is read from the receipt because the zip contains the signature, which
  // differs from run to run. The manifest is constant, so its Base64 and digest are written out.
  const std::string expected =
      R"({"schema":"morvantel.verified-install-receipt@1","archiveSha256":")" +
      receipt.ArchiveSha256() +
      R"(","manifestBase64":"eyJpZCI6ImNybSIsIm5vdGUiOiI/Pn5\u002BIn0=",)"
      R"("manifestSha256":"acee6864c7c6c0dac294fcff3eca89e94bd356f6bbc631d1435eb2f8610cae46",)"
      R"("signatureBytesBase64":")" +
      EscapedBase64(receipt.SignatureBytes()) +
      R"(","signatureEntry":"signatures/store\u002B\u0022\u003C\u0026\u0027\u003E\u0060\\\t\u00E9.b64",)"
      R"("signatureProfile":"morvantel.package-manifest-signature@1","signatureRole":"store",)"
      R"("keyId":"spki-sha256:)" +
      Sha256Hex(spec.pinned_key) + R"(","signedInputProfile":"raw-manifest"})";
  EXPECT_EQ(receipt.Serialize(), expected);
  // Serializing again must give identical bytes, since an existing receipt file is compared byte
  // for byte with the new one.
  EXPECT_EQ(receipt.Serialize(), receipt.Serialize());
}

TEST_F(VerifiedInstallReceiptTest, ServiceReceiptBytes) {
  // Compared with the plain profile, the key id comes from the envelope and not from the pinned
  // key, and signedInputProfile names the header form.
  const auto receipt = Create(ServicePackage(ValidEnvelope()));
  const std::string expected =
      R"({"schema":"morvantel.verified-install-receipt@1","archiveSha256":")" +
      receipt.ArchiveSha256() + R"(","manifestBase64":")" +
      EscapedBase64(ToBytes(kServiceManifest)) + R"(","manifestSha256":")" +
      Sha256Hex(ToBytes(kServiceManifest)) + R"(","signatureBytesBase64":")" +
      EscapedBase64(receipt.SignatureBytes()) +
      R"(","signatureEntry":"manifest.sig.store",)"
      R"("signatureProfile":"morvantel.service-package-signature@2","signatureRole":"store",)"
      R"("keyId":"store-2025:p256_a","signedInputProfile":"service-v2-domain-separated-manifest"})";
  EXPECT_EQ(receipt.Serialize(), expected);
}

// Receipt files beside an installed version.
class ReceiptFileTest : public VerifiedInstallReceiptTest {
 protected:
  void SetUp() override {
    // Each test gets a new receipt with a new signature, so expected file content has to come from
    // bytes_ and cannot be a constant.
    receipt_ = Create(AppPackage());
    bytes_ = receipt_.Serialize();
  }

  stdfs::path ReceiptPath(const stdfs::path& version_dir) const {
    return version_dir / ".morvantel" / "verified-install.json";
  }

  // Lists one folder without descending into it. The names are sorted because directory_iterator
  // gives no order. Comparing the whole list is how the tests notice a temporary file left behind.
  static std::vector<std::string> FilesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  VerifiedInstallReceipt receipt_;
  std::string bytes_;
};

TEST_F(ReceiptFileTest, WritesTheBytesIntoNewFoldersAndLeavesNothingElse) {
  const stdfs::path path = ReceiptPath(dir_ / "apps" / "crm" / "1.0.0");
  // The check has to pass when neither the file nor its folders exist yet, and again at the end,
  // when the file holds this same receipt.
  receipt_.EnsureWriteCompatible(path);
  VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_);
  EXPECT_EQ(ReadText(path), bytes_);
  EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
  receipt_.EnsureWriteCompatible(path);
}

TEST_F(ReceiptFileTest, IdenticalReceiptCountsAsWrittenAndIsNotTouched) {
  const stdfs::path path = ReceiptPath(dir_ / "1.0.0");
  WriteFile(path, bytes_);
  // Moved back a day so that any rewrite, even with the same bytes, would show as a newer time.
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  stdfs::last_write_time(path, old_time);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  receipt_.EnsureWriteCompatible(path);
  VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_);

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Replacing the file by renaming another over it would change the inode, which a comparison of
  // content cannot show.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(stdfs::last_write_time(path), old_time);
  EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
}

TEST_F(ReceiptFileTest, ReceiptDifferingInOneByteIsRefusedAndKept) {
  const stdfs::path path = ReceiptPath(dir_ / "1.0.0");
  std::string other = bytes_;
  // Overwrites the closing brace, so the length stays the same and a comparison of sizes alone
  // would not find the difference.
  other.back() = ' ';
  WriteFile(path, other);

  EXPECT_EQ(ThrownMessage([&] { receipt_.EnsureWriteCompatible(path); }), kDifferentReceipt);
  EXPECT_THROW(receipt_.EnsureWriteCompatible(path), VerifiedInstallConflictError);
  // The write makes the same refusal itself and does not depend on EnsureWriteCompatible having
  // been called before it.
  EXPECT_EQ(ThrownMessage([&] { VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_); }),
            kDifferentReceipt);
  EXPECT_EQ(ReadText(path), other);
  EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
}

TEST_F(ReceiptFileTest, LinkedFolderOnTheWayIsRefusedBeforeAnythingIsWritten) {
  const stdfs::path real = dir_ / "real-version";
  stdfs::create_directories(real);
  // The version folder is the link here, so creating ".morvantel" beneath it would land in the
  // real folder. The emptiness check below shows that the refusal comes before any folder is made.
  stdfs::create_directory_symlink(real, dir_ / "1.0.0");
  const stdfs::path path = ReceiptPath(dir_ / "1.0.0");

  EXPECT_EQ(ThrownMessage([&] { receipt_.EnsureWriteCompatible(path); }), kLinkedPath);
  EXPECT_EQ(ThrownMessage([&] { VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_); }),
            kLinkedPath);
  EXPECT_TRUE(stdfs::is_empty(real));

  // A link as the receipt's own folder, or deeper up, is refused the same way.
  stdfs::create_directories(real / ".morvantel");
  // This time the version folder is real and only ".morvantel" inside it is a link.
  const stdfs::path version = dir_ / "2.0.0";
  stdfs::create_directories(version);
  stdfs::create_directory_symlink(real / ".morvantel", version / ".morvantel");
  EXPECT_EQ(ThrownMessage(
                [&] { VerifiedInstallReceipt::WriteAtomicBytes(ReceiptPath(version), bytes_); }),
            kLinkedPath);
  EXPECT_TRUE(stdfs::is_empty(real / ".morvantel"));
}

TEST_F(ReceiptFileTest, ReceiptThatIsALinkIsRefusedEvenToIdenticalBytes) {
  // The target holds exactly the right bytes, so a comparison that followed the link would accept
  // it.
  const stdfs::path elsewhere = dir_ / "elsewhere.json";
  WriteFile(elsewhere, bytes_);
  const stdfs::path path = ReceiptPath(dir_ / "1.0.0");
  stdfs::create_directories(path.parent_path());
  stdfs::create_symlink(elsewhere, path);
  EXPECT_EQ(ThrownMessage([&] { receipt_.EnsureWriteCompatible(path); }), kLinkedReceipt);

  const stdfs::path dangling = ReceiptPath(dir_ / "2.0.0");
  stdfs::create_directories(dangling.parent_path());
  // The target does not exist, and a plain existence test follows links and would report no
  // receipt at all. The link itself has to be examined.
  stdfs::create_symlink(dir_ / "nowhere.json", dangling);
  EXPECT_EQ(ThrownMessage([&] { receipt_.EnsureWriteCompatible(dangling); }), kLinkedReceipt);
  EXPECT_ANY_THROW(VerifiedInstallReceipt::WriteAtomicBytes(dangling, bytes_));
  // Writing through the link would have created the target.
  EXPECT_FALSE(stdfs::exists(dir_ / "nowhere.json"));
}

TEST_F(ReceiptFileTest, DestinationWithoutAParentIsRefused) {
  // std::filesystem gives "/" as its own parent_path, so an empty parent is not enough to
  // recognise this case.
  EXPECT_EQ(ThrownMessage([&] { VerifiedInstallReceipt::WriteAtomicBytes("/", bytes_); }),
            "The receipt destination has no parent directory.");
}

TEST_F(ReceiptFileTest, FailedMoveLeavesNoTemporaryFile) {
  // A folder where the receipt should be: the move cannot place the file.
  const stdfs::path path = ReceiptPath(dir_ / "1.0.0");
  stdfs::create_directories(path);
  // The folder is not treated as a differing receipt: the error is the file system's own. The
  // listing afterwards must show just that folder, so the temporary file is gone although the move
  // failed.
  EXPECT_THROW(VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_), stdfs::filesystem_error);
  EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
  EXPECT_TRUE(stdfs::is_empty(path));
}

TEST_F(ReceiptFileTest, RacingWritersOfTheSameReceiptBothSucceed) {
  // Every round uses a new version folder, so the writers also compete to create the directories.
  // Repeating gives different interleavings a chance to occur.
  for (int round = 0; round < 20; ++round) {
    const stdfs::path path = ReceiptPath(dir_ / ("v" + std::to_string(round)));
    std::string failures[2];
    std::thread writers[2];
    for (int i = 0; i < 2; ++i) {
      // i is captured by value because the loop changes it while the thread may still be starting.
      // Each thread writes only its own element, and the results are read after join, so no lock
      // is needed.
      writers[i] = std::thread([&, i] {
        // ThrownMessage also keeps the exception inside the thread; one that escaped the thread
        // function would end the process through std::terminate.
        failures[i] =
            ThrownMessage([&] { VerifiedInstallReceipt::WriteAtomicBytes(path, bytes_); });
      });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures[0], "(no error)") << round;
    EXPECT_EQ(failures[1], "(no error)") << round;
    EXPECT_EQ(ReadText(path), bytes_);
    EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
  }
}

TEST_F(ReceiptFileTest, RacingWritersOfDifferentReceiptsLeaveExactlyOne) {
  // One extra space is enough to make this a different receipt.
  const std::string other = bytes_ + " ";
  for (int round = 0; round < 20; ++round) {
    const stdfs::path path = ReceiptPath(dir_ / ("v" + std::to_string(round)));
    bool succeeded[2] = {false, false};
    const std::string* contents[2] = {&bytes_, &other};
    std::thread writers[2];
    for (int i = 0; i < 2; ++i) {
      writers[i] = std::thread([&, i] {
        succeeded[i] = ThrownMessage([&] {
                         VerifiedInstallReceipt::WriteAtomicBytes(path, *contents[i]);
                       }) == "(no error)";
      });
    }
    for (auto& writer : writers) writer.join();
    // Exactly one writer may succeed. This is fatal because the next check uses succeeded[0] to
    // decide whose bytes must be in the file, which means nothing if both or neither won.
    ASSERT_NE(succeeded[0], succeeded[1]) << round;
    EXPECT_EQ(ReadText(path), succeeded[0] ? bytes_ : other);
    // The losing writer must also have removed its temporary file.
    EXPECT_EQ(FilesIn(path.parent_path()), std::vector<std::string>{"verified-install.json"});
  }
}

}  // namespace
}  // namespace morvantel::common::trust
