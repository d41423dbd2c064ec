/*
 * Drives FrameworkManifestValidator through four entry areas: the signature check on a package
 * before extraction, manifest parsing, version triples, and the full load with its version and
 * signature rules. Fatal results arrive as exceptions, which Outcome flattens to text so that a
 * table row can state the error code and the message together. Results that do not stop an
 * installation arrive as lines in a CapturingSink, and the tests compare those lines in order.
 * Most expectations are whole messages, so rewording a message in the validator means changing the
 * matching row here. The two fixtures hold a temporary directory and a log per test, and that log
 * keeps growing across calls within one test.
 */
#include "core/framework/framework_manifest_validator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/errors/setup_exceptions.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/mvpck_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::Base64Encode;
using morvantel::testing::Bytes;
using morvantel::testing::CapturingSink;
using morvantel::testing::MvpckBuilder;
using morvantel::testing::SampleManifestJson;
using morvantel::testing::TempDir;
using morvantel::testing::TestKey;
using serialization::FrameworkPackageManifest;
using SigEntry = MvpckBuilder::SignatureEntry;

// Runs the call and gives "code|message", or "ok".
std::string Outcome(const std::function<void()>& call) {
  // Only InstallationAbortedException is turned into text. An exception of another type leaves
  // this function and fails the test, so a wrong exception type cannot pass for an expected
  // refusal.
  try {
    call();
  } catch (const errors::InstallationAbortedException& error) {
    // The numeric code comes first, so code 6 with the message "SETUP-E006: ..." reads
    // "6|SETUP-E006: ...". A row therefore fails if either the code or the wording changes.
    return std::to_string(error.ErrorCode()) + "|" + error.what();
  }
  return "ok";
}

// Builds small packages on disk and runs the pre-extraction signature check on them. Write
// supplies the path that Check takes, and warnings collect in log_.
class StoreSignatureTest : public ::testing::Test {
 protected:
  // Being static, it can be called from the table lambdas that capture nothing.
  static const TestKey& StoreKey() {
    // The key pair is generated on first use and then shared by the tests of this fixture in the
    // same process, so signing and checking see the same key.
    static const TestKey key = TestKey::Generate("P-256");
    return key;
  }
  std::filesystem::path Write(const MvpckBuilder& builder) {
    // The counter gives each package its own name, p0.mvpck, then p1.mvpck and so on, so a later
    // package in the same test does not overwrite an earlier one.
    return builder.WriteTo(dir_ / ("p" + std::to_string(count_++) + ".mvpck"));
  }
  // The result is "ok" both when the signature verified and when the check was skipped. Pass
  // verified to tell the two apart.
  std::string Check(const std::filesystem::path& package, const std::string& key,
                    bool* verified = nullptr) {
    return Outcome([&] {
      const bool result = FrameworkManifestValidator::VerifyStorePackageSignaturePreExtract(
          package, key, "Framework", &log_);
      // Reached only when the validator returns. After a refusal *verified keeps its old value, so
      // callers set it beforehand to the opposite of what they expect.
      if (verified != nullptr) *verified = result;
    });
  }

  TempDir dir_;
  CapturingSink log_;
  int count_ = 0;
};

// Each row builds one package and names the key to pin and the full outcome. The rows cover which
// signature entry decides, what bytes are signed, and how unreadable input is reported.
TEST_F(StoreSignatureTest, VerifiesTheStoreSignatureOverTheStoredBytes) {
  const std::string key = StoreKey().SpkiBase64();
  // On the same curve as the store key, so a signature by it is well formed and can fail only at
  // verification, not at key import.
  const TestKey other = TestKey::Generate("P-256");
  const std::string manifest = SampleManifestJson();
  const std::string reencoded = "{\"manifestVersion\":1,\"version\":\"1.2.3\"}";
  // Shared by the rows where the store entry is the one that fails. The sigSource part matters: it
  // shows which of the two signature entries was used.
  const std::string fail_store =
      "1|SETUP-E001: Framework: ECDSA P-256 signature verification failed against the pinned "
      "Store key (sigSource=manifest.sig.store). Nothing was extracted.";
  // Paths in the expected outcomes use the placeholder name p@.mvpck, because the real file name
  // is not known until the loop writes the package.
  const struct {
    const char* label;
    std::function<void(MvpckBuilder&)> build;
    std::string key;
    std::string outcome;
  } cases[] = {
      {"good", [](MvpckBuilder& b) { b.SignWith(StoreKey()); }, key, "ok"},
      {"key with blanks around it", [](MvpckBuilder& b) { b.SignWith(StoreKey()); },
       "  " + key + "\n", "ok"},
      {"signed by another key", [&](MvpckBuilder& b) { b.SignWith(other); }, key, fail_store},
      {"re-encoded manifest",
       [&](MvpckBuilder& b) {
         // The signature comes from the right key but covers the text in manifest, while the
         // package stores reencoded. The refusal shows that the check runs over the stored bytes,
         // not over some normalized form of the JSON.
         b.Manifest(reencoded).SignatureText(Base64Encode(StoreKey().Sign(manifest)));
       },
       key, fail_store},
      {"store signature wins over manifest.sig",
       [&](MvpckBuilder& b) {
         // The legacy entry is signed by the wrong key here, yet the outcome is "ok": once a store
         // signature is present, manifest.sig has no say. The next row shows the reverse, where a
         // good manifest.sig does not make up for a bad store signature.
         b.SignWith(StoreKey()).SignatureText(Base64Encode(other.Sign(manifest)), SigEntry::Legacy);
       },
       key, "ok"},
      {"a bad store signature is not rescued by manifest.sig",
       [&](MvpckBuilder& b) { b.SignWith(other).SignWith(StoreKey(), SigEntry::Legacy); }, key,
       fail_store},
      {"manifest.sig alone", [](MvpckBuilder& b) { b.SignWith(StoreKey(), SigEntry::Legacy); }, key,
       "ok"},
      {"manifest.sig alone, bad", [&](MvpckBuilder& b) { b.SignWith(other, SigEntry::Legacy); },
       key,
       "1|SETUP-E001: Framework: ECDSA P-256 signature verification failed against the pinned "
       "Store key (sigSource=manifest.sig). Nothing was extracted."},
      {"empty signature file", [](MvpckBuilder& b) { b.SignatureText(""); }, key, fail_store},
      {"missing signature with a key pinned", [](MvpckBuilder&) {}, key,
       "1|SETUP-E001: Framework: a Store public key is pinned but '" +
           (dir_ / "p@.mvpck").string() +
           "' contains neither manifest.sig.store nor manifest.sig. Refusing to extract an "
           "unsigned package."},
      {"signature not Base64", [](MvpckBuilder& b) { b.SignatureText("%%% not base64 %%%"); }, key,
       "1|SETUP-E001: Framework: manifest.sig.store is not valid base64: The input is not a "
       "valid Base-64 string as it contains a non-base 64 character, more than two padding "
       "characters, or an illegal character among the padding characters."},
      {"signature not Base64, no key pinned",
       [](MvpckBuilder& b) { b.SignatureText("abc", SigEntry::Legacy); }, "",
       "1|SETUP-E001: Framework: manifest.sig is not valid base64: The input is not a valid "
       "Base-64 string as it contains a non-base 64 character, more than two padding "
       "characters, or an illegal character among the padding characters."},
      {"key not Base64", [](MvpckBuilder& b) { b.SignWith(StoreKey()); }, "not*base64",
       "1|SETUP-E001: Framework: SetupCrypto:StorePublicKeyBase64 is not valid base64: The input "
       "is not a valid Base-64 string as it contains a non-base 64 character, more than two "
       "padding characters, or an illegal character among the padding characters."},
      {"no manifest", [](MvpckBuilder& b) { b.NoManifest().SignatureText("AAAA"); }, key,
       "6|SETUP-E006: Framework: manifest.json is missing inside '" + (dir_ / "p@.mvpck").string() +
           "'."},
  };
  for (const auto& c : cases) {
    MvpckBuilder builder;
    c.build(builder);
    const auto package = Write(builder);
    std::string expected = c.outcome;
    // Swaps the eight characters of p@.mvpck for the name just written. The missing-signature row
    // is the tenth, so its package is p9.mvpck; the directory before the name is already right.
    if (const auto at = expected.find("p@.mvpck"); at != std::string::npos) {
      expected.replace(at, 8, package.filename().string());
    }
    EXPECT_EQ(Check(package, c.key), expected) << c.label;
  }
}

// Valid keys of the wrong kind must be refused with a message that gives the decoded length and
// the underlying reason.
TEST_F(StoreSignatureTest, KeysOfOtherCurvesAndKindsAreRefused) {
  const struct {
    const char* label;
    TestKey key;
    // Holds the decoded key length as the message prints it, such as 120 bytes for the P-384 key.
    std::string prefix;
    std::string inner;
  } cases[] = {
      {"P-384", TestKey::Generate("P-384"), "(got 120 bytes)",
       "Inner: The key's curve is secp384r1, not P-256."},
      {"RSA", TestKey::Generate("RSA"), "(got 294 bytes)",
       "Inner: The key is not an elliptic-curve key but RSA."},
      {"Ed25519 SPKI", TestKey::Generate("ED25519"), "(got 44 bytes)",
       "Inner: The key is not an elliptic-curve key but ED25519."},
  };
  for (const auto& c : cases) {
    // The package is signed with the same key that gets pinned, so a mismatch between key and
    // signature cannot be the cause of the refusal.
    const auto package = Write(MvpckBuilder().SignWith(c.key));
    const std::string outcome = Check(package, c.key.SpkiBase64());
    // Only the beginning and the end of the message are pinned, here and in the next check. Text
    // between them may change without breaking the test.
    EXPECT_TRUE(
        outcome.starts_with("1|SETUP-E001: Framework: the pinned Store public key is not "
                            "an importable P-256 SPKI blob " +
                            c.prefix +
                            ". A 32-byte value is an Ed25519 key or a bare JWK 'x' "
                            "coordinate and belongs nowhere near this check. "))
        << c.label << ": " << outcome;
    EXPECT_TRUE(outcome.ends_with(c.inner)) << c.label << ": " << outcome;
  }
  // A bare 32-byte public key without the SPKI wrapper. It is valid Base64, so it gets past
  // decoding and has to be caught at import, with its length reported as 32.
  const TestKey ed = TestKey::Generate("ED25519");
  const std::string raw =
      Check(Write(MvpckBuilder().SignWith(StoreKey())), Base64Encode(ed.RawPublicKey()));
  EXPECT_NE(raw.find("not an importable P-256 SPKI blob (got 32 bytes)"), std::string::npos) << raw;
}

// An empty or blank key turns the check off: the call returns normally with false and logs why.
// The warning differs depending on whether the package carries a signature.
TEST_F(StoreSignatureTest, WithoutAPinnedKeyTheCheckIsSkippedWithAWarning) {
  // Starts as true so that the false seen below must have been written by the call.
  bool verified = true;
  EXPECT_EQ(Check(Write(MvpckBuilder()), "  ", &verified), "ok");
  EXPECT_FALSE(verified);
  // Set back to true because the first call left false behind, which would hide a second call that
  // wrote nothing.
  verified = true;
  EXPECT_EQ(Check(Write(MvpckBuilder().SignWith(StoreKey(), SigEntry::Legacy)), "", &verified),
            "ok");
  EXPECT_FALSE(verified);
  // Both warnings are compared together, in call order, since log_ is not cleared between the two
  // calls.
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "[warn] signature verification skipped, reason: no key and no signature — "
                "'Framework' carries neither manifest.sig.store nor manifest.sig, and no Store "
                "public key is pinned. The package was installed UNVERIFIED. Pin "
                "SetupCrypto:StorePublicKeyBase64 and install a Store-signed release.",
                "[warn] signature verification skipped, reason: no key — 'Framework' carries a "
                "manifest.sig signature but SetupCrypto:StorePublicKeyBase64 is empty, so there "
                "is nothing to verify it against and the package was installed UNVERIFIED. Pin "
                "the Store's ECDSA P-256 SPKI public key (base64) to close this."}));
  // Having no key does not excuse a missing package: this aborts with code 6 instead of being
  // skipped with a warning.
  EXPECT_EQ(Check(dir_ / "missing.mvpck", ""),
            "6|SETUP-E006: Framework: framework package not found for verification: " +
                (dir_ / "missing.mvpck").string());
}

// Checks against a signer outside this code base, so a mistake shared by the test helper and the
// validator cannot cancel itself out. It needs an openssl command on the PATH.
TEST_F(StoreSignatureTest, ASignatureMadeByTheOpensslCommandVerifies) {
  StoreKey().WritePrivatePem(dir_ / "store.pem");
  const std::string manifest = SampleManifestJson("Web", "3.0.0");
  morvantel::testing::WriteFile(dir_ / "manifest.json", manifest);
  // The paths stand in single quotes so that spaces in the temporary directory do not split the
  // shell command. The command's own output is discarded, which leaves the exit status as the only
  // sign of failure.
  const std::string sign = "openssl dgst -sha256 -sign '" + (dir_ / "store.pem").string() +
                           "' -out '" + (dir_ / "sig.der").string() + "' '" +
                           (dir_ / "manifest.json").string() + "' >/dev/null 2>&1";
  // Stops the test here if openssl is absent or fails, because the steps below need the sig.der
  // file it writes.
  ASSERT_EQ(std::system(sign.c_str()), 0);
  // The added line ending shows that trailing whitespace in the signature entry is accepted.
  const std::string text = Base64Encode(morvantel::testing::ReadBytes(dir_ / "sig.der")) + "\r\n";
  // The package must hold the same manifest text that openssl signed. A changed byte would make
  // the signature fail.
  const auto package = Write(MvpckBuilder().Manifest(manifest).SignatureText(text));
  bool verified = false;
  EXPECT_EQ(Check(package, StoreKey().SpkiBase64(), &verified), "ok");
  EXPECT_TRUE(verified);
}

// The path is fixed because the expected messages quote it. Without a log argument the parser gets
// a null sink, so it has to cope with having nowhere to send warnings.
FrameworkPackageManifest Parse(const std::string& json, CapturingSink* log = nullptr) {
  return FrameworkManifestValidator::ParseManifest(json, "/pkg/manifest.json", log);
}

// Each row parses one manifest and inspects the result. Parsing is lenient about single members:
// an absent or wrongly typed value becomes a default, and the load step decides later what is
// required.
TEST(FrameworkManifestParseTest, ReadsMembersByExactThenCaseBlindNameWithDefaults) {
  const struct {
    const char* label;
    std::string json;
    std::function<void(const FrameworkPackageManifest&)> check;
  } cases[] = {
      {"camelCase", SampleManifestJson("ApplicationService", "2.1.0"),
       [](const FrameworkPackageManifest& m) {
         EXPECT_EQ(m.ManifestVersion, 1);
         EXPECT_EQ(m.Category, "ApplicationService");
         EXPECT_EQ(m.Version, "2.1.0");
         EXPECT_EQ(m.Compatibility->MinSupportedFramework, "1.0.0");
         EXPECT_EQ(m.Compatibility->DotnetTfm, "net8.0");
         // An absent signature is nullopt, not an empty string. The load step relies on this to
         // report a missing member differently from a blank one.
         EXPECT_EQ(m.Signature, std::nullopt);
       }},
      {"other case", R"({"Version":"1.0.0","MANIFESTVERSION":1,"Category":"Web"})",
       [](const FrameworkPackageManifest& m) {
         EXPECT_EQ(m.Version, "1.0.0");
         EXPECT_EQ(m.ManifestVersion, 1);
         EXPECT_EQ(m.Category, "Web");
       }},
      {"exact spelling wins", R"({"Version":"9.9.9","version":"1.0.0"})",
       [](const FrameworkPackageManifest& m) { EXPECT_EQ(m.Version, "1.0.0"); }},
      {"wrong kinds read as defaults",
       R"({"major":1.5,"minor":"1","revision":4294967296,"sizeBytes":12345678901,
           "version":7,"signature":5,"compatibility":{"breakingChange":"true"}})",
       [](const FrameworkPackageManifest& m) {
         // Wrong kinds are not converted: the fraction 1.5, the string "1" and 4294967296, which
         // is 2^32 and too large for 32 bits, read as 0.
         EXPECT_EQ(m.Major, 0);
         EXPECT_EQ(m.Minor, 0);
         EXPECT_EQ(m.Revision, 0);
         // 12345678901 is larger than 2^32, so the size has to be read and stored in more than 32
         // bits.
         EXPECT_EQ(m.SizeBytes, 12345678901);
         EXPECT_EQ(m.Version, "");
         // A signature that is not a string counts as absent, the same as leaving the member out.
         EXPECT_EQ(m.Signature, std::nullopt);
         EXPECT_FALSE(m.Compatibility->BreakingChange);
       }},
      {"flat compatibility fall-back",
       R"({"minFrameworkVersion":"1.5.0","breakingChange":true,"compatibility":[1]})",
       [](const FrameworkPackageManifest& m) {
         // The compatibility member is an array here, not an object, so the values come from the
         // flat top-level members instead.
         EXPECT_EQ(m.Compatibility->MinSupportedFramework, "1.5.0");
         EXPECT_TRUE(m.Compatibility->BreakingChange);
         EXPECT_EQ(m.Compatibility->DotnetTfm, "");
       }},
      {"flat members ignored beside a compatibility object",
       R"({"minFrameworkVersion":"1.5.0","compatibility":{"dotnetTfm":"net8.0"}})",
       [](const FrameworkPackageManifest& m) {
         // The two sources are not mixed. Once a compatibility object exists, a value it lacks
         // stays empty even if the flat member has one.
         EXPECT_EQ(m.Compatibility->MinSupportedFramework, "");
       }},
      {"build metadata",
       R"({"buildMetadata":{"commitSha":"abc","buildConfiguration":"Release","builtAt":"2026-01-01","builtBy":"ci"}})",
       [](const FrameworkPackageManifest& m) {
         EXPECT_EQ(m.BuildMetadata->CommitSha, "abc");
         EXPECT_EQ(m.BuildMetadata->BuildConfiguration, "Release");
         EXPECT_EQ(m.BuildMetadata->BuiltAt, "2026-01-01");
       }},
      {"packages in order with duplicates",
       R"({"packages":[{"id":"A","version":"1.0","sha256":")" + std::string(64, 'a') +
           R"("},{"id":"A","version":"1.0","sha256":")" + std::string(64, 'B') + R"("}]})",
       [](const FrameworkPackageManifest& m) {
         // Asserted, not merely expected, because the next check reads index 1.
         ASSERT_EQ(m.Packages->size(), 2u);
         // A repeated id and version is kept as a second entry, in input order, and its digest
         // keeps its upper-case letters.
         EXPECT_EQ((*m.Packages)[1].Sha256, std::string(64, 'B'));
       }},
      {"empty packages", R"({"packages":[]})",
       [](const FrameworkPackageManifest& m) { EXPECT_TRUE(m.Packages->empty()); }},
      {"checksum object, last repeat wins, non-strings skipped",
       R"({"checksum":{"algorithm":"SHA-256","files":{"a":"1","A":"2","a":"3","n":5}}})",
       [](const FrameworkPackageManifest& m) {
         const auto& files = *m.Checksum->Files;
         // Paths are case-sensitive, so "a" and "A" are separate entries. The second "a" replaces
         // "1" with "3", and "n" is dropped because its value is a number, which leaves two.
         ASSERT_EQ(files.size(), 2u);
         EXPECT_EQ(*files.Find("a"), "3");
         EXPECT_EQ(*files.Find("A"), "2");
       }},
      {"top-level files array",
       R"({"files":[{"path":"x.dll","sha256":"ff"},{"path":""},7,{"path":"y.dll"}]})",
       [](const FrameworkPackageManifest& m) {
         const auto& files = *m.Checksum->Files;
         // The top-level array fills the same map as checksum.files. The entry with an empty path
         // and the bare 7 are skipped, while y.dll is kept with an empty digest although it has
         // none.
         ASSERT_EQ(files.size(), 2u);
         EXPECT_EQ(*files.Find("x.dll"), "ff");
         EXPECT_EQ(*files.Find("y.dll"), "");
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas that do not know their row, so the trace adds the label to a
    // failure.
    SCOPED_TRACE(c.label);
    // Parse is not wrapped in Outcome, so a refusal in one of these rows fails the test.
    c.check(Parse(c.json));
  }
}

// Here leniency ends: the root must be an object, and packages, if present, must be an array of
// complete entries. An explicit null is refused, although leaving the member out is fine.
TEST(FrameworkManifestParseTest, RefusesMalformedManifests) {
  // The shortest change that must be refused is one character: sha.substr(1) has 63, one below the
  // required 64. The other rows keep the digest valid so that only id or version can be at fault.
  const std::string sha(64, 'a');
  const struct {
    std::string json;
    std::string outcome;
  } cases[] = {
      {"[1]",
       "6|SETUP-E006: Framework manifest at /pkg/manifest.json is a JSON Array, not an object."},
      {"\"x\"",
       "6|SETUP-E006: Framework manifest at /pkg/manifest.json is a JSON String, not an object."},
      {R"({"packages":{}})",
       "6|SETUP-E006: Framework manifest packages in '/pkg/manifest.json' is not an array."},
      {R"({"packages":null})",
       "6|SETUP-E006: Framework manifest packages in '/pkg/manifest.json' is not an array."},
      {R"({"packages":[1]})",
       "6|SETUP-E006: Framework manifest packages in '/pkg/manifest.json' contains a non-object "
       "entry."},
      {R"({"packages":[{"id":"A","version":"1","sha256":")" + sha.substr(1) + R"("}]})",
       "6|SETUP-E006: Framework manifest package entry in '/pkg/manifest.json' is missing "
       "id/version or a 64-character sha256."},
      {R"({"packages":[{"id":"","version":"1","sha256":")" + sha + R"("}]})",
       "6|SETUP-E006: Framework manifest package entry in '/pkg/manifest.json' is missing "
       "id/version or a 64-character sha256."},
      {R"({"packages":[{"id":"A","sha256":")" + sha + R"("}]})",
       "6|SETUP-E006: Framework manifest package entry in '/pkg/manifest.json' is missing "
       "id/version or a 64-character sha256."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome([&] { Parse(c.json); }), c.outcome) << c.json;
  }
  const std::string syntax = Outcome([] { Parse("{\"a\":1,}"); });
  // Only the start is compared, because the rest of the message is detail about the syntax error.
  EXPECT_TRUE(syntax.starts_with(
      "6|SETUP-E006: Framework manifest at /pkg/manifest.json is not valid JSON: "))
      << syntax;
}

// Mismatches that produce a warning but still let the manifest parse. Rows with an empty list
// matter too, since they show that a manifest version of 0 or an absent one stays silent.
TEST(FrameworkManifestParseTest, WarnsAboutSchemaMismatches) {
  // Shared by the rows without usable digests. With md5 and no files this is the only warning: the
  // algorithm is not reported when there is nothing to compare.
  const std::string digests_missing =
      "[warn] schema mismatch — no per-file digests were found in '/pkg/manifest.json' "
      "(`checksum.files` missing or empty). Every published package carries between 24 and 251 "
      "entries, so this manifest cannot support a file-level integrity check.";
  const struct {
    std::string json;
    // The full list in order. For files given as an array, the wrong-type warning comes first and
    // the missing-digests warning follows.
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"manifestVersion":1,"checksum":{"algorithm":"SHA-256","files":{"a":"1"}}})", {}},
      {R"({"manifestVersion":0,"checksum":{"algorithm":"sha256","files":{"a":"1"}}})", {}},
      {R"({"manifestVersion":2,"checksum":{"files":{"a":"1"}}})",
       {"[warn] schema mismatch — '/pkg/manifest.json' declares manifestVersion 2; this installer "
        "was written against 1. Members it does not know about were ignored, so a check that "
        "depends on one of them did not run."}},
      {R"({"checksum":{"algorithm":"sha-512","files":{"a":"1"}}})", {}},
      {R"({"checksum":{"algorithm":"SHA512","files":{"a":"1"}}})", {}},
      {R"({"checksum":{"algorithm":"md5","files":{"a":"1"}}})",
       {"[warn] schema mismatch — '/pkg/manifest.json' declares checksum algorithm 'md5'; the "
        "contract specifies sha-256. Its digests cannot be compared against SHA-256 hashes "
        "computed at install time. The per-file digests were not compared; this installer "
        "computes sha-256 and sha-512 only."}},
      {R"({"checksum":{"algorithm":"sha-384","files":{"a":"1"}}})",
       {"[warn] schema mismatch — '/pkg/manifest.json' declares checksum algorithm 'sha-384'; "
        "the contract specifies sha-256. Its digests cannot be compared against SHA-256 hashes "
        "computed at install time. The per-file digests were not compared; this installer "
        "computes sha-256 and sha-512 only."}},
      {R"({"checksum":{"algorithm":"md5"}})", {digests_missing}},
      {R"({"checksum":{"algorithm":"sha-256","files":["a"]}})",
       {"[warn] schema mismatch — `checksum.files` in '/pkg/manifest.json' is a JSON Array, and "
        "the contract defines an object mapping each packaged path to its digest. No per-file "
        "digests were read from this package.",
        digests_missing}},
  };
  for (const auto& c : cases) {
    // A new sink for each row keeps warnings from an earlier manifest out of the comparison.
    CapturingSink log;
    Parse(c.json, &log);
    EXPECT_EQ(log.lines, c.warnings) << c.json;
  }
}

// Two or three numeric parts are accepted, with a missing third read as 0, so "v1.2" equals
// "1.2.0". A leading v in either case, blanks around parts and a sign are allowed; one part, four
// parts, empty parts and suffixes are not.
TEST(FrameworkManifestVersionTest, ParsesAndComparesVersionTriples) {
  using Triple = FrameworkManifestValidator::VersionTriple;
  const struct {
    const char* text;
    bool parses;
    // Used only when parses is true. The last row writes the smallest int as -2147483647 - 1
    // because the literal 2147483648 does not fit in an int; the positive 2147483648 is one past
    // the limit and is refused.
    Triple value;
  } cases[] = {
      {"v1.2", true, {1, 2, 0}},
      {"1.2.0", true, {1, 2, 0}},
      {" V1.2.3 ", true, {1, 2, 3}},
      {"1. 2 .+3", true, {1, 2, 3}},
      {"-1.0.0", true, {-1, 0, 0}},
      {"v0.00.0", true, {0, 0, 0}},
      {"1", false, {}},
      {"1.2.3.4", false, {}},
      {"", false, {}},
      {"1..2", false, {}},
      {"1.x", false, {}},
      {"1.2.3-beta", false, {}},
      {"2147483648.0", false, {}},
      {"-2147483648.0", true, {-2147483647 - 1, 0, 0}},
  };
  for (const auto& c : cases) {
    Triple value;
    EXPECT_EQ(FrameworkManifestValidator::TryParseVersion(c.text, value), c.parses) << c.text;
    // The triple is compared only after a successful parse, so its content after a failure is left
    // open.
    if (c.parses) {
      EXPECT_EQ(FrameworkManifestValidator::Compare(value, c.value), 0) << c.text;
    }
  }
  // The first differing part decides, so 2.0.0 is above 1.99.99 however large the later parts are.
  EXPECT_EQ(FrameworkManifestValidator::Compare({2, 0, 0}, {1, 99, 99}), 1);
  EXPECT_EQ(FrameworkManifestValidator::Compare({1, 2, 0}, {1, 2, 1}), -1);
}

// Runs the whole load on a manifest file. Load writes the JSON and returns the outcome, and
// Warnings then reads what the log gathered. The file and the log are shared by the calls within
// one test.
class LoadAndValidateTest : public ::testing::Test {
 protected:
  std::string Load(const std::string& json, const std::string& minimum,
                   std::optional<Bytes> key = std::nullopt) {
    // The same file is rewritten on each call, so the outcome depends on the current JSON only.
    morvantel::testing::WriteFile(path_, json);
    return Outcome([&] {
      // The span does not own its bytes. It points into the key parameter, which lives until the
      // call is over.
      std::optional<std::span<const std::uint8_t>> view;
      // An absent key and an empty one stay different here: nullopt leaves view unset, while empty
      // Bytes gives a span of length 0.
      if (key) view = std::span<const std::uint8_t>(*key);
      FrameworkManifestValidator::LoadAndValidate(path_, minimum, view, &log_);
    });
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> found;
    for (const auto& line : log_.lines) {
      // The manifests in these tests have no checksum section, so each successful parse also logs
      // the missing-digests warning. Dropping it here keeps that line out of the expected lists.
      if (line.find("no per-file digests") == std::string::npos) found.push_back(line);
    }
    return found;
  }

  TempDir dir_;
  // Must stay declared after dir_, since members are initialized in declaration order and this one
  // is built from it.
  std::filesystem::path path_ = dir_ / "manifest.json";
  CapturingSink log_;
};

// Each failing row spoils one thing and keeps the others acceptable, so the message names a single
// cause. For -1.0.0 the floor is -1.0, which is equal, and only the installer minimum can refuse
// it.
TEST_F(LoadAndValidateTest, ChecksVersionsInOrder) {
  // Takes the version and its compatibility floor as raw text, so rows can pass values that do not
  // parse. The messages quote that text as written: "v0.00.0" is not printed as 0.0.0.
  const auto manifest = [](const std::string& version, const std::string& floor) {
    return R"({"version":")" + version + R"(","compatibility":{"minSupportedFramework":")" + floor +
           R"("}})";
  };
  const std::string p = path_.string();
  const struct {
    std::string json, minimum, outcome;
  } cases[] = {
      {manifest("2.0", "1.0"), "1.99.99", "ok"},
      {manifest("v1.2", "1.2.0"), "1.2.0", "ok"},
      {manifest("1.2.3", "1.2.3"), "v0.00.0", "ok"},
      {R"({"version":"  "})", "v0.00.0", "6|SETUP-E006: Framework manifest is missing `version`."},
      {manifest("1.2.3.4", "1.0"), "v0.00.0",
       "6|SETUP-E006: Framework manifest version '1.2.3.4' is not parseable."},
      {manifest("1.0.0", "1.0"), "  ",
       "6|SETUP-E006: Installer-declared minimum '  ' is not parseable."},
      {manifest("-1.0.0", "-1.0"), "v0.00.0",
       "6|SETUP-E006: Framework package version -1.0.0 is below the installer-required minimum "
       "v0.00.0."},
      {manifest("1.0.0", "x"), "v0.00.0",
       "6|SETUP-E006: Framework manifest compatibility.minSupportedFramework 'x' is not "
       "parseable."},
      {manifest("1.0.0", "1.0.1"), "v0.00.0",
       "6|SETUP-E006: Framework package 1.0.0 declares compatibility.minSupportedFramework "
       "1.0.1, which is newer than the package itself. The manifest contradicts itself."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.json, c.minimum), c.outcome) << c.json;
  }
  // Calls the validator directly because Load would create the file. The null log shows that this
  // refusal does not need a sink.
  EXPECT_EQ(Outcome([&] {
              FrameworkManifestValidator::LoadAndValidate(dir_ / "none.json", "v0.00.0",
                                                          std::nullopt, nullptr);
            }),
            "6|SETUP-E006: Framework package manifest missing: " + (dir_ / "none.json").string());
}

// Three conditions that are reported without stopping the load: no floor to check, a declared
// breaking change, and a signer key with no signature to apply it to. The breaking change is read
// from the flat member, as there is no compatibility object.
TEST_F(LoadAndValidateTest, WarnsAboutAMissingFloorAndABreakingChange) {
  EXPECT_EQ(Load(R"({"version":"1.0.0","category":"Web","breakingChange":true})", "v0.00.0",
                 Bytes(32, 1)),
            "ok");
  const std::string p = path_.string();
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{
                "[warn] '" + p +
                    "' declares no compatibility.minSupportedFramework, so no "
                    "framework-compatibility floor could be checked for this package.",
                "[warn] framework package 1.0.0 (Web) declares compatibility.breakingChange=true. "
                "The installer has no baseline to gate this against and is proceeding; verify "
                "instance compatibility before going live.",
                "[warn] signature verification skipped, reason: no signature — an Ed25519 signer "
                "key WAS supplied, but '" +
                    p +
                    "' carries no `signature` member at all. The current schema "
                    "(morvantel.store.framework-release@1.0) does not define one and no producer "
                    "emits it (measured 2026-08-15: 0 of 116 published framework packages). "
                    "Package integrity for this family therefore rests entirely on the ECDSA "
                    "P-256 manifest.sig.store check — pin SetupCrypto:StorePublicKeyBase64 if it "
                    "is not pinned yet."}));
}

// Key problems are looked at before the signature and only cause a warning. With a 32-byte key, a
// blank signature also only warns, but one that cannot be decoded, has the wrong length or does
// not match aborts with code 1.
TEST_F(LoadAndValidateTest, TheLegacySignatureIsCheckedOnlyWithA32ByteKey) {
  // Left without its closing brace on purpose: the loop appends signature_member, which brings its
  // own leading comma, and then the brace.
  const std::string base = R"({"version":"1.0.0","compatibility":{"minSupportedFramework":"1.0"})";
  const std::string p = path_.string();
  const TestKey signer = TestKey::Generate("ED25519");
  // A genuine signature by the right signer over other bytes. It decodes and has the right length,
  // so only the verification itself can reject it; "AAAA" decodes to 3 bytes and fails earlier on
  // length.
  const std::string wrong = Base64Encode(signer.Sign("some other bytes"));
  const struct {
    const char* label;
    std::string signature_member;
    // The empty-key row has no signature member either, yet it reports the missing key, which
    // shows that an empty key is treated like an absent one and is checked first.
    std::optional<Bytes> key;
    std::string outcome;
    // An empty string means the log is not compared, which is how the aborting rows are marked.
    std::string warning;
  } cases[] = {
      {"no key", R"(,"signature":"AAAA")", std::nullopt, "ok",
       "[warn] signature verification skipped, reason: no key — no Ed25519 signer public key was "
       "supplied to the installer, so the inner `signature` field of '" +
           p +
           "' was not checked. Supply one via SetupCrypto:FallbackPublicKeyBase64 (or Vault) if "
           "this package is signed the legacy way."},
      {"empty key", "", Bytes{}, "ok",
       "[warn] signature verification skipped, reason: no key — no Ed25519 signer public key was "
       "supplied to the installer, so the inner `signature` field of '" +
           p +
           "' was not checked. Supply one via SetupCrypto:FallbackPublicKeyBase64 (or Vault) if "
           "this package is signed the legacy way."},
      {"SPKI-sized key", R"(,"signature":"AAAA")", Bytes(91, 1), "ok",
       "[warn] signature verification skipped, reason: schema mismatch — the supplied signer "
       "public key is 91 bytes and the inner `signature` field is Ed25519, which requires "
       "exactly 32. Nothing was verified against it. A ~91-byte value is an ECDSA P-256 SPKI "
       "blob and belongs in SetupCrypto:StorePublicKeyBase64, which gates the manifest.sig.store "
       "check instead."},
      {"blank signature", R"(,"signature":"  ")", signer.RawPublicKey(), "ok",
       "[warn] signature verification skipped, reason: no signature — '" + p +
           "' declares a `signature` member but its value is blank. Nothing was verified. This "
           "is a producer defect: the member should either carry a base64 Ed25519 signature or "
           "be omitted entirely."},
      {"not Base64", R"(,"signature":"@@@@")", signer.RawPublicKey(),
       "1|SETUP-E001: Framework manifest signature is not valid base-64: The input is not a "
       "valid Base-64 string as it contains a non-base 64 character, more than two padding "
       "characters, or an illegal character among the padding characters.",
       ""},
      {"short signature", R"(,"signature":"AAAA")", signer.RawPublicKey(),
       "1|SETUP-E001: Framework manifest signature verification threw: Ed25519 signature must "
       "be exactly 64 bytes, got 3.",
       ""},
      {"wrong signature", R"(,"signature":")" + wrong + "\"", signer.RawPublicKey(),
       "1|SETUP-E001: Framework manifest Ed25519 signature did not verify.", ""},
  };
  for (const auto& c : cases) {
    // The fixture's log is shared by the rows, so it is emptied before each load. Otherwise the
    // single-warning comparison below would also see earlier rows.
    log_.lines.clear();
    EXPECT_EQ(Load(base + c.signature_member + "}", "v0.00.0", c.key), c.outcome) << c.label;
    if (!c.warning.empty()) {
      // Compares the whole filtered list, so a second, unexpected warning fails the row as well.
      EXPECT_EQ(Warnings(), std::vector<std::string>{c.warning}) << c.label;
    }
  }
}

}  // namespace
}  // namespace morvantel::core::framework
