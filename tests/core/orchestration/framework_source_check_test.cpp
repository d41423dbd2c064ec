/*
 * Runs JudgeFrameworkSource over a table of install settings and checks that it lets the run go on
 * or refuses it with the expected code and message. For each row the fixture creates the payload
 * file and template folder in a temporary directory, and the test copies the other values into the
 * options. Together the rows show what each source depends on: a template on its folder, an
 * offline install on its payload archive, an online one on its store address and pinned key.
 */
#include "core/orchestration/framework_source_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// kNone writes nothing, yet the check still receives the path, as it would for a payload the
// operator named wrongly.
enum class PayloadFile { kArchive, kNotAnArchive, kNone };
// What the template root holds: a Version folder (the instance itself), an instance under
// Apps/Instance, nothing of an instance, or no folder at all.
enum class TemplateRoot { kVersionFolder, kAppsInstance, kEmptyFolder, kMissing };

// Rows fill the members by position and may stop early, the rest keeping the defaults below. A new
// member therefore belongs at the end, with a default that leaves the existing rows as they are.
struct FrameworkSourceCase {
  const char* label;
  bool offline = false;
  bool template_dir = false;
  bool allow_fallback = true;
  std::string store;
  PayloadFile payload = PayloadFile::kNone;
  // Empty: the run may go on.
  std::string code;
  // Needs to be just a part of the message; an empty text would match any message.
  std::string message_part;
  TemplateRoot template_root = TemplateRoot::kVersionFolder;
  // When false, the test leaves the key option at its default.
  bool store_key_pinned = true;
};

class FrameworkSourceCheckTest : public ::testing::TestWithParam<FrameworkSourceCase> {
 protected:
  // Returns the path whether or not a file was written, so a row can point the check at a payload
  // that does not exist.
  fs::path Payload(PayloadFile kind) const {
    const fs::path payload = folder_.path() / "payload.zip";
    if (kind == PayloadFile::kArchive) {
      morvantel::testing::ZipBuilder().Add("manifest.json", "{}").WriteTo(payload);
    } else if (kind == PayloadFile::kNotAnArchive) {
      morvantel::testing::WriteFile(payload, "a text file, not an archive");
    }
    return payload;
  }

  // For kMissing nothing is created and the returned path leads nowhere. kEmptyFolder creates Apps
  // without an Instance folder in it, so the root exists but offers nothing to seed from.
  fs::path Template(TemplateRoot kind) const {
    const fs::path root = folder_.path() / "template";
    if (kind == TemplateRoot::kVersionFolder) fs::create_directories(root / "Version");
    if (kind == TemplateRoot::kAppsInstance) {
      fs::create_directories(root / "Apps" / "Instance" / "Blue" / "Version");
    }
    if (kind == TemplateRoot::kEmptyFolder) fs::create_directories(root / "Apps");
    return root;
  }

  // GoogleTest builds a new fixture for each row, so the files of one row cannot influence
  // another.
  morvantel::testing::TempDir folder_;
};

TEST_P(FrameworkSourceCheckTest, RefusesOnlyASourceTheAcquisitionCouldNotUse) {
  const FrameworkSourceCase& c = GetParam();
  InstallationOptions options;
  options.Offline = c.offline;
  options.AllowOfflineFallback = c.allow_fallback;
  options.Framework.StoreBaseUrl = c.store;
  // Without template_dir the option stays unset, and the row's template_root plays no part.
  if (c.template_dir) options.TemplateDir = Template(c.template_root).string();
  if (c.store_key_pinned) options.SetupCrypto.StorePublicKeyBase64 = "MFkwEwYHKoZIzj0CAQYIKoZIzj0D";
  const fs::path payload = Payload(c.payload);

  const std::optional<core::errors::Refusal> refusal = JudgeFrameworkSource(options, payload);

  if (c.code.empty()) {
    // The streamed message is evaluated only when the comparison fails, and then refusal holds a
    // value, so the dereference does not touch an empty optional.
    EXPECT_EQ(refusal, std::nullopt) << refusal->message;
    return;
  }
  // ASSERT instead of EXPECT, because the lines below dereference refusal and must not run without
  // a value.
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, c.code);
  EXPECT_THAT(refusal->message, HasSubstr(c.message_part));
  // A refused offline install has to name the payload path it looked at, whatever the reason, so
  // this is checked here and not repeated in the rows.
  if (c.offline) {
    EXPECT_THAT(refusal->message, HasSubstr(payload.string()));
  }
}

// The advice expected after a missing store address. The row that uses it starts from a
// std::string, since two character pointers cannot be joined with +.
constexpr const char* kStoreAdvice =
    "Set Framework:StoreBaseUrl in the installer's appsettings.json to the release store's http "
    "or https address, or install from a payload archive with --offline --payload <path>.";

// A template takes precedence over the other sources: the row that is offline with a template and
// no payload goes on, where the same row without a template is refused with PAYLOAD_NOT_FOUND. An
// archive lying ready does not rescue an online install that lacks its address or key; it has to
// be chosen with --offline. The rows marked as needing no key leave it unset and still pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameworkSourceCheckTest,
    // label, offline, template, fall-back allowed, store, payload file, code, message part
    ::testing::Values(
        FrameworkSourceCase{"OfflineWithAnArchive", true, false, true, "", PayloadFile::kArchive,
                            "", ""},
        FrameworkSourceCase{"OfflineWithoutAPayload", true, false, true, "", PayloadFile::kNone,
                            "PAYLOAD_NOT_FOUND", "No payload archive was found at "},
        FrameworkSourceCase{"OfflineWithATextFile", true, false, true, "",
                            PayloadFile::kNotAnArchive, "PAYLOAD_UNREADABLE",
                            "cannot be read as a ZIP archive"},
        FrameworkSourceCase{"TemplateNeedsNeitherPayloadNorStore", true, true, true, "",
                            PayloadFile::kNone, "", ""},
        FrameworkSourceCase{"OnlineWithAStore", false, false, true, "https://store.example.test/",
                            PayloadFile::kNone, "", ""},
        FrameworkSourceCase{"OnlineWithAPlainHttpStore", false, false, true,
                            "http://127.0.0.1:5055", PayloadFile::kNone, "", ""},
        FrameworkSourceCase{
            "OnlineWithoutAStore", false, false, true, "", PayloadFile::kNone, "STORE_URL_REQUIRED",
            std::string("No store address is configured for an online install. ") + kStoreAdvice},
        FrameworkSourceCase{
            "OnlineWithAStoreOfAnotherScheme", false, false, true, "ftp://store.example.test",
            PayloadFile::kNone, "STORE_URL_REQUIRED",
            "The store address 'ftp://store.example.test' is not an http or https URL "
            "for an online install."},
        // The fall-back follows a failure to reach the store; without its address the run
        // would only fail late, after the manifest is written.
        FrameworkSourceCase{"OnlineWithoutAStoreButAPayloadToFallBackTo", false, false, true, "",
                            PayloadFile::kArchive, "STORE_URL_REQUIRED", "--offline --payload"},
        FrameworkSourceCase{"OnlineWithoutAStoreAndTheFallBackOff", false, false, false, "",
                            PayloadFile::kArchive, "STORE_URL_REQUIRED", "Framework:StoreBaseUrl"},
        // Every package from the store would be refused unverified: refused before the first
        // request, a payload to fall back to or not (the fall-back follows only a store that
        // cannot be reached).
        FrameworkSourceCase{"OnlineWithoutAPinnedKey", false, false, true,
                            "https://store.example.test/", PayloadFile::kArchive,
                            "STORE_KEY_REQUIRED",
                            "No Store public key is pinned (SetupCrypto:StorePublicKeyBase64 in "
                            "the installer's appsettings.json is empty), so every framework "
                            "package of an online install would be refused unverified "
                            "(SETUP-E001). Nothing was downloaded or installed",
                            TemplateRoot::kVersionFolder, /*store_key_pinned=*/false},
        FrameworkSourceCase{"OfflineNeedsNoKey", true, false, true, "", PayloadFile::kArchive, "",
                            "", TemplateRoot::kVersionFolder, /*store_key_pinned=*/false},
        FrameworkSourceCase{"TemplateNeedsNoKey", false, true, true, "", PayloadFile::kNone, "", "",
                            TemplateRoot::kAppsInstance, /*store_key_pinned=*/false},
        // A template root the seeder cannot seed from is refused before anything is written.
        FrameworkSourceCase{"TemplateWithoutAnInstance", false, true, true, "", PayloadFile::kNone,
                            "TEMPLATE_NOT_FOUND",
                            "Template root has neither a Version/ subdir nor Apps/Instance/: ",
                            TemplateRoot::kMissing},
        FrameworkSourceCase{"TemplateWithAnEmptyInstancesFolder", false, true, true, "",
                            PayloadFile::kNone, "TEMPLATE_NOT_FOUND",
                            ". Pass --template with the folder of a reference instance",
                            TemplateRoot::kEmptyFolder}),
    [](const ::testing::TestParamInfo<FrameworkSourceCase>& info) {
      // The label becomes the end of the test's name, so it must be unique and free of spaces and
      // punctuation.
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace morvantel::core::orchestration
