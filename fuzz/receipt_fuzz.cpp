// Makes a verified-install receipt from a store package whose "manifest.json" and signature
// entry come from the fuzzer. Input: one flag byte, then the manifest, "\n#sig\n", the
// signature entry. Flag bit 0 names the entry "manifest.sig.store" (else "manifest.sig");
// bit 1 signs with the pinned key: the entry becomes a valid raw-manifest signature, or,
// when it is a JSON object with a "keyId", the envelope's "signature" a valid
// domain-separated one. Refusals are the receipt's own errors, the JSON reader's, and the
// DOM's for a value of the wrong kind; nothing else escapes. Oracles on a receipt: its file
// is one JSON object of the ten members in their order, holding the manifest's exact bytes
// and digest, the same bytes every time, and it stands as written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/trust/base64.h"
#include "common/trust/sha256.h"
#include "common/trust/verified_install_receipt.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_keys.h"
#include "tests/support/zip_builder.h"

namespace json = morvantel::common::json;
namespace trust = morvantel::common::trust;
namespace builders = morvantel::testing;
namespace stdfs = std::filesystem;
using morvantel::fuzz::Require;

namespace {

const builders::TestKey& StoreKey() {
  static const builders::TestKey key = builders::TestKey::Generate("P-256");
  return key;
}

std::string ServiceV2Input(std::string_view manifest, std::string_view key_id) {
  std::string input = std::string(trust::kServicePackageSignatureProfile) +
                      "\necdsa-p256-sha256-der\nstore\n" + std::string(key_id) +
                      "\nservice-package/manifest.json";
  input.push_back('\0');
  input.append(manifest);
  return input;
}

// The entry with a valid signature in it, where the fuzzer's entry allows one.
std::string Signed(std::string_view manifest, std::string_view entry) {
  try {
    json::Value envelope = json::Parse(entry);
    const json::Value* key_id = envelope.is_object() ? envelope.FindLastExact("keyId") : nullptr;
    if (key_id != nullptr && key_id->is_string()) {
      const auto signature = StoreKey().Sign(ServiceV2Input(manifest, key_id->as_string()));
      envelope.Set("signature", json::Value::String(builders::Base64Encode(signature)));
      return json::Write(envelope);
    }
  } catch (const json::ParseError&) {
  }
  return builders::Base64Encode(StoreKey().Sign(manifest));
}

void CheckReceipt(const trust::VerifiedInstallReceipt& receipt, std::string_view manifest,
                  const stdfs::path& folder) {
  const std::string bytes = receipt.Serialize();
  Require(receipt.Serialize() == bytes, "a receipt serialises otherwise twice");
  const json::Value document = json::Parse(bytes);
  static const std::vector<std::string_view> kOrder = {"schema",
                                                       "archiveSha256",
                                                       "manifestBase64",
                                                       "manifestSha256",
                                                       "signatureBytesBase64",
                                                       "signatureEntry",
                                                       "signatureProfile",
                                                       "signatureRole",
                                                       "keyId",
                                                       "signedInputProfile"};
  Require(document.is_object() && document.members().size() == kOrder.size(),
          "a receipt is not an object of ten members");
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    Require(document.members()[i].name == kOrder[i] && document.members()[i].value.is_string(),
            "a receipt member is out of order or not a string");
  }
  const auto decoded = trust::DecodeBase64(document.members()[2].value.as_string());
  Require(
      std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()) == manifest,
      "a receipt holds other manifest bytes");
  Require(document.members()[3].value.as_string() ==
              trust::Sha256Hex(std::span(decoded.data(), decoded.size())),
          "a receipt's manifest digest is not the digest of its manifest");
  const stdfs::path file = folder / ".morvantel" / "verified-install.json";
  trust::VerifiedInstallReceipt::WriteAtomicBytes(file, bytes);
  receipt.EnsureWriteCompatible(file);
  Require(builders::ReadText(file) == bytes, "a receipt file holds other bytes than written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  morvantel::fuzz::ScratchFolder::Clear();
  const stdfs::path folder = morvantel::fuzz::ScratchFolder::Root();
  const std::uint8_t flags = data[0];
  const auto pieces =
      morvantel::fuzz::SplitInput(morvantel::fuzz::AsText(data + 1, size - 1), "\n#sig\n", 2);
  const std::string_view manifest = pieces[0];
  const std::string entry_name = (flags & 1) != 0 ? "manifest.sig.store" : "manifest.sig";
  const std::string entry = (flags & 2) != 0 ? Signed(manifest, pieces[1]) : std::string(pieces[1]);
  const stdfs::path archive = folder / "app.mvpck";
  builders::ZipBuilder()
      .Add("manifest.json", manifest)
      .Stored()
      .Add(entry_name, entry)
      .Stored()
      .WriteTo(archive);
  const auto key = StoreKey().SpkiDer();
  try {
    const auto receipt = trust::VerifiedInstallReceipt::CreateFromVerifiedArchive(
        archive, trust::Sha256HexOfFile(archive), entry_name, std::span(key.data(), key.size()));
    CheckReceipt(receipt, manifest, folder / "installed");
  } catch (const trust::VerifiedInstallDataError&) {
  } catch (const trust::VerifiedInstallSignatureError&) {
  } catch (const json::ParseError&) {
  } catch (const std::logic_error& error) {
    Require(std::string_view(error.what()).starts_with("JSON value is "),
            "making a receipt failed otherwise than on a value of the wrong kind");
  }
  return 0;
}
