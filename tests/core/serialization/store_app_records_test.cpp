/*
 * Covers the records exchanged with the application store: the catalogue, the install grant,
 * refusal messages, install requests and the package manifest. One test writes the records under
 * the context's defaults and compares whole texts. The others feed store replies to the reading
 * functions, which accept a record either bare or wrapped in an envelope and return nothing for an
 * unreadable body. Deserialize, used directly for the manifest, throws JsonReadError on wrong
 * kinds instead. The reads share one fixed clock, as these records hold no time of their own.
 */
#include "core/serialization/store_app_records.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::FixedReadClock;

namespace store_docs = store_documents;

using testing_support::Defaults;

// Each part may be absent, which is written as null, or empty, which is written as an empty text.
// The cases below rely on that difference.
BaseAppDto App(std::optional<std::string> name, std::optional<std::string> key,
               std::optional<std::string> version) {
  return BaseAppDto{std::move(name), std::move(key), std::move(version)};
}

// A named case whose writing step is wrapped in a function, so that records of unrelated types can
// share one table.
struct Golden {
  const char* name;
  std::function<std::string()> write;
  const char* expected;
};

// No product path writes the received records; the context writes them all the same way.
TEST(StoreAppRecordsTest, EveryRecordWritesItsTableUnderTheContextDefaults) {
  // The two keys differ only in case. Both must be written, in the order they were set, and a
  // missing digest appears as null.
  TextMap files;
  files.Set("bin/App.dll", "AB12");
  files.Set("Bin/app.dll", std::nullopt);
  // Only the manifest case captures the map, by reference. That works because the functions are
  // called within this test, while the map still exists.
  const Golden goldens[] = {
      {"default_app", [] { return Serialize(BaseAppDto{}, Defaults()); },
       R"({"Name":null,"AppKey":null,"LatestVersion":null})"},
      {"catalogue",
       [] {
         // The second app has no name but an empty version, so the golden shows null beside "".
         // The "+" in the key is escaped, while "/" and "=" are not.
         return Serialize(BaseAppsResponse{std::vector{App("Portal", "mvportal", "2.1.0"),
                                                       App(std::nullopt, "crm", "")},
                                           "MFkw+/x="},
                          Defaults());
       },
       R"({"Apps":[{"Name":"Portal","AppKey":"mvportal","LatestVersion":"2.1.0"},)"
       R"({"Name":null,"AppKey":"crm","LatestVersion":""}],)"
       R"("StorePackagePublicKeyBase64":"MFkw\u002B/x="})"},
      {"default_catalogue", [] { return Serialize(BaseAppsResponse{}, Defaults()); },
       R"({"Apps":null,"StorePackagePublicKeyBase64":null})"},
      {"default_envelope", [] { return Serialize(Envelope<InstallGrantDto>{}, Defaults()); },
       R"({"Success":false,"Data":null,"Message":null})"},
      {"grant_envelope",
       [] {
         return Serialize(
             Envelope<InstallGrantDto>{true, InstallGrantDto{"/dl?id=1&v=2", "ab"}, "ok"},
             Defaults());
       },
       R"({"Success":true,"Data":{"DownloadUrl":"/dl?id=1\u0026v=2","ManifestSha256":"ab"},)"
       R"("Message":"ok"})"},
      {"catalogue_envelope",
       [] {
         // The data is present but holds nothing, so it is written as an object with null members.
         // The default envelope, with no data at all, has a plain null there.
         return Serialize(Envelope<BaseAppsResponse>{true, BaseAppsResponse{}, {}}, Defaults());
       },
       R"({"Success":true,"Data":{"Apps":null,"StorePackagePublicKeyBase64":null},"Message":null})"},
      {"default_request", [] { return Serialize(InstallRequestDto{}, Defaults()); },
       R"({"InstanceId":"","AppId":""})"},
      {"default_versioned_request",
       [] { return Serialize(InstallRequestWithVersionDto{}, Defaults()); },
       R"({"InstanceId":"","AppId":"","Version":""})"},
      {"package_manifest",
       [&] { return Serialize(MvpckManifestDto{ChecksumDto{files}}, Defaults()); },
       R"({"Checksum":{"Files":{"bin/App.dll":"AB12","Bin/app.dll":null}}})"},
      {"default_package_manifest", [] { return Serialize(MvpckManifestDto{}, Defaults()); },
       R"({"Checksum":null})"},
      {"default_checksum", [] { return Serialize(ChecksumDto{}, Defaults()); },
       R"({"Files":null})"},
  };
  for (const Golden& golden : goldens) {
    // The name is added to the message because all the cases run in one test and a failure would
    // not otherwise say which it was.
    EXPECT_EQ(golden.write(), golden.expected) << golden.name;
  }
}

TEST(StoreAppRecordsTest, InstallRequestTakesTheVersionedFormForAnyGivenVersion) {
  const std::string id = "6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a";
  // Without a version the shorter record is written, so the member is missing and not null.
  EXPECT_EQ(store_docs::WriteInstallRequest(id, "mvportal", std::nullopt),
            R"({"InstanceId":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","AppId":"mvportal"})");
  // Only presence decides the form. An empty version still counts as given and is sent as "".
  EXPECT_EQ(store_docs::WriteInstallRequest(id, "mvportal", ""),
            R"({"InstanceId":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","AppId":"mvportal",)"
            R"("Version":""})");
  // The explicit names hold even under a naming policy.
  InstallRequestDto request;
  // The registration options turn names into camelCase elsewhere, but this record's names are
  // fixed and keep their capitals.
  EXPECT_EQ(Serialize(request, OwnerJsonOptions::Registration()),
            R"({"InstanceId":"","AppId":""})");
}

// One reply body and the apps expected from it. An absent list and an empty one are different
// results: "{}" gives the first, and an envelope with "Apps":[] gives the second.
struct CatalogueCase {
  const char* name;
  const char* body;
  std::optional<std::vector<BaseAppDto>> apps;
  // False for a body that reads as no catalogue at all (not JSON, null, wrong kinds).
  bool is_catalogue = true;

  friend void PrintTo(const CatalogueCase& c, std::ostream* out) { *out << c.name; }
};

class CatalogueTest : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(CatalogueTest, ReadsTheAppsTheStoreMeant) {
  const std::optional<BaseAppsResponse> catalogue =
      store_docs::ReadCatalogue(GetParam().body, FixedReadClock());
  // This must stop the test when it fails, because the case's app list means nothing if the body
  // was wrongly taken or refused as a catalogue.
  ASSERT_EQ(catalogue.has_value(), GetParam().is_catalogue);
  if (catalogue) {
    EXPECT_EQ(catalogue->Apps, GetParam().apps);
  }
}

// The same app is expected from several differently shaped bodies, which must all lead to this one
// result.
const std::vector<BaseAppDto> kPortal{App("Portal", "mvportal", "2.1.0")};

// A bare list is used when there is one; if it is null, the list inside "data" counts. An envelope
// marked unsuccessful still yields its apps. Of a repeated name the last value wins, so "Old"
// becomes "Portal". An object in place of the list makes the whole body unreadable, which differs
// from a catalogue without apps.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CatalogueTest,
    ::testing::Values(
        CatalogueCase{"tabled_names",
                      R"({"Apps":[{"Name":"Portal","AppKey":"mvportal","LatestVersion":"2.1.0"}]})",
                      kPortal},
        CatalogueCase{"lower_case",
                      R"({"apps":[{"name":"Portal","appkey":"mvportal","latestversion":"2.1.0"}]})",
                      kPortal},
        CatalogueCase{"enveloped_unsuccessful",
                      R"({"success":false,"data":{"apps":[{"name":"Portal","appKey":"mvportal",)"
                      R"("latestVersion":"2.1.0"}]},"message":"x"})",
                      kPortal},
        CatalogueCase{"null_bare_list_enveloped_list",
                      R"({"apps":null,"data":{"apps":[{"Name":"Portal","AppKey":"mvportal",)"
                      R"("LatestVersion":"2.1.0"}]}})",
                      kPortal},
        CatalogueCase{"unknown_members_and_repeats",
                      R"({"Apps":[{"Name":"Old","Extra":{"a":[1]},"Name":"Portal",)"
                      R"("AppKey":"mvportal","LatestVersion":"2.1.0"}],"Next":null})",
                      kPortal},
        CatalogueCase{"empty_object", "{}", std::nullopt},
        CatalogueCase{"enveloped_null_data", R"({"Success":true,"Data":null})", std::nullopt},
        CatalogueCase{"apps_as_object", R"({"Apps":{}})", std::nullopt, false},
        CatalogueCase{"not_json", "<html>", std::nullopt, false},
        CatalogueCase{"null_document", "null", std::nullopt, false},
        CatalogueCase{"enveloped_empty_catalogue", R"({"Data":{"Apps":[]}})",
                      std::vector<BaseAppDto>{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreAppRecordsTest, GrantReadsTheSameFromEitherShape) {
  // Both shapes must give exactly this value. Their extra members, a size in one and an expiry in
  // the other, are ignored.
  const InstallGrantDto grant{"https://store/dl/1", "ab12"};
  EXPECT_EQ(store_docs::ReadGrant(R"({"data":{"downloadUrl":"https://store/dl/1",)"
                                  R"("manifestSha256":"ab12","size":3},"success":true})",
                                  FixedReadClock()),
            grant);
  EXPECT_EQ(store_docs::ReadGrant(R"({"DownloadUrl":"https://store/dl/1","ManifestSha256":"ab12",)"
                                  R"("Expires":"2026-03-01"})",
                                  FixedReadClock()),
            grant);
  // Null data with a message: the body reads as a bare grant whose members are absent.
  EXPECT_EQ(store_docs::ReadGrant(R"({"data":null,"message":"quota"})", FixedReadClock()),
            InstallGrantDto{});
  // An unreadable body and the literal null give no grant at all. The message-only body above
  // gives a grant with absent members, so a caller has to check the members as well as the result.
  EXPECT_EQ(store_docs::ReadGrant("not json", FixedReadClock()), std::nullopt);
  EXPECT_EQ(store_docs::ReadGrant("null", FixedReadClock()), std::nullopt);
  // A null Success spoils the envelope, a text for DownloadUrl the bare record.
  EXPECT_EQ(store_docs::ReadGrant(R"({"Success":null,"DownloadUrl":7})", FixedReadClock()),
            std::nullopt);
}

TEST(StoreAppRecordsTest, RefusalMessageComesOnlyFromAReadableEnvelope) {
  // The body has no data. The message is still found, since a missing data member does not spoil
  // the envelope.
  EXPECT_EQ(store_docs::ReadRefusalMessage(R"({"success":false,"message":"not entitled"})",
                                           FixedReadClock()),
            "not entitled");
  // The text "no" is not a boolean, so the envelope cannot be read and its message is lost,
  // although the message itself is well formed.
  EXPECT_EQ(store_docs::ReadRefusalMessage(R"({"success":"no","message":"x"})", FixedReadClock()),
            std::nullopt);
  EXPECT_EQ(store_docs::ReadRefusalMessage("Forbidden", FixedReadClock()), std::nullopt);
  // This envelope is readable but has no message, and the result is the same as for a body that is
  // not JSON.
  EXPECT_EQ(store_docs::ReadRefusalMessage("{}", FixedReadClock()), std::nullopt);
}

TEST(StoreAppRecordsTest, PackageManifestKeepsDigestKeysExactly) {
  // Member names such as "checksum" and "files" match whatever their case, but the keys inside
  // "files" are data and are compared exactly. Four pairs are given, and "lib/A.dll" appears
  // twice.
  const auto manifest = Deserialize<MvpckManifestDto>(
      R"({"schema":"x","checksum":{"algorithm":"sha-256",)"
      R"("files":{"lib/A.dll":"AA","lib/a.dll":null,"LIB/A.DLL":"CC","lib/A.dll":"BB"}}})",
      OwnerJsonOptions::StoreRead(), FixedReadClock());
  // Each level may be absent, so all three are checked before the map is dereferenced.
  ASSERT_TRUE(manifest && manifest->Checksum && manifest->Checksum->Files);
  const TextMap& files = *manifest->Checksum->Files;
  // The repeated key does not add an entry, so four pairs leave three. Folding case would leave
  // only one.
  ASSERT_EQ(files.size(), 3u);
  // The later value "BB" replaces "AA", but the entry keeps the place of its first appearance.
  EXPECT_EQ(files.entries()[0], (TextMap::Entry{"lib/A.dll", "BB"}));
  EXPECT_EQ(files.entries()[1], (TextMap::Entry{"lib/a.dll", std::nullopt}));
  EXPECT_EQ(files.entries()[2], (TextMap::Entry{"LIB/A.DLL", "CC"}));

  // A null document is not an error; it gives no manifest. The wrong kinds below do throw: a
  // number for a digest, and an array for the map.
  EXPECT_EQ(Deserialize<MvpckManifestDto>("null", OwnerJsonOptions::StoreRead(), FixedReadClock()),
            std::nullopt);
  EXPECT_THROW(Deserialize<MvpckManifestDto>(R"({"checksum":{"files":{"a":1}}})",
                                             OwnerJsonOptions::StoreRead(), FixedReadClock()),
               JsonReadError);
  EXPECT_THROW(Deserialize<MvpckManifestDto>(R"({"checksum":{"files":[]}})",
                                             OwnerJsonOptions::StoreRead(), FixedReadClock()),
               JsonReadError);
}

TEST(StoreAppRecordsTest, NamesMatchIgnoringCaseOnlyUnderTheStoreReadingSet) {
  // Neither name has the record's own spelling, so the result depends on the option set alone.
  const char* body = R"({"appkey":"k","NAME":"n"})";
  // Under the defaults both names count as unknown and are skipped without an error, which leaves
  // the record empty.
  EXPECT_EQ(Deserialize<BaseAppDto>(body, Defaults(), FixedReadClock()), BaseAppDto{});
  // Under the store's options both are matched. The version, which the body lacks, stays absent.
  EXPECT_EQ(Deserialize<BaseAppDto>(body, OwnerJsonOptions::StoreRead(), FixedReadClock()),
            App("n", "k", std::nullopt));
}

}  // namespace
}  // namespace morvantel::core::serialization
