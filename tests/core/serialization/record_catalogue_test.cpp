/*
 * Holds the default context and the product's record bindings to each other. The first test
 * gathers the names of the bindings and compares them with the records the context lists, so a
 * record added on one side alone makes it fail. The second writes lists of several record types as
 * whole documents with the default options, and reads all but one of them back with a fixed clock.
 */
#include <gtest/gtest.h>

#include "core/serialization/federation_records.h"
#include "core/serialization/framework_package_manifest_records.h"
#include "core/serialization/framework_release_records.h"
#include "core/serialization/framework_version_marker.h"
#include "core/serialization/install_manifest_records.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/registration_records.h"
#include "core/serialization/session_records.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/store_app_records.h"
#include "record_test_support.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::FixedReadClock;

// Expands the pack in the order given, so the result follows the order of the template arguments.
// A type without a JsonRecord specialization that has a kTypeName stops the build here, before any
// test runs.
template <class... Records>
std::vector<std::string_view> TypeNames() {
  return {JsonRecord<Records>::kTypeName...};
}

// Every record the context lists has its binding under exactly the listed name, and no
// binding names a type the context does not know.
TEST(RecordCatalogueTest, EveryListedRecordHasItsBinding) {
  // The order matters as well as the names, because the vectors are compared element by element. A
  // new record has to be put at the same position as in the context.
  const std::vector<std::string_view> bound =
      TypeNames<BaseAppDto, BaseAppsResponse, ChecksumDto, MvpckManifestDto,
                Envelope<BaseAppsResponse>, Envelope<InstallGrantDto>, InstallGrantDto,
                InstallRequestDto, InstallRequestWithVersionDto, SessionData, SessionEnvelope,
                InstallManifest, InstallManifestIis, InstallManifestNginx, InstallManifestPaths,
                InstallManifestPorts, InstallManifestRegistration, InstallManifestService,
                FederationIdentityResponse, FederationRegisterRequest, FederationRegisterResponse,
                FederationServiceInfo, FrameworkEnvelope<FrameworkReleaseDto>, FrameworkReleaseDto,
                FrameworkPackageManifest, FrameworkManifestBuildMetadata, FrameworkManifestChecksum,
                FrameworkManifestCompatibility, FrameworkManifestNuGetPackage,
                FrameworkManifestPayloadEntry, FrameworkManifestPayloadLayout,
                FrameworkVersionMarker, InstanceRegistrationPayload, PendingWebhook>();
  std::vector<std::string_view> listed;
  for (const TypeDescription& type : SetupJsonContext::Default().Types()) {
    // Collections and plain values are left out, since they have no record binding to compare.
    if (type.category == TypeCategory::Record) listed.push_back(type.name);
  }
  EXPECT_EQ(bound, listed);
}

// The record lists that the context names are written and read as whole documents.
TEST(RecordCatalogueTest, ListedListsRoundTrip) {
  // These defaults are one shared object, used for writing and reading alike, so both sides agree
  // on names and nulls.
  const JsonOptionSet& defaults = SetupJsonContext::Default().Options();
  const std::vector<BaseAppDto> apps{{"Portal", "mvportal", std::nullopt}};
  EXPECT_EQ(DeserializeList<BaseAppDto>(SerializeList(apps, defaults), defaults, FixedReadClock()),
            apps);
  // Compares exact text instead of reading it back, which shows that the text members of a default
  // record are empty strings and not null, and fixes the order of all six.
  const std::vector<FederationServiceInfo> services{FederationServiceInfo{}};
  EXPECT_EQ(SerializeList(services, defaults),
            R"([{"Name":"","Title":"","Port":0,"Url":"","Path":"","ServiceType":""}])");
  // The braces fill the members in the order they are declared, so reordering the struct would
  // change what this row means without an error.
  const std::vector<FrameworkManifestNuGetPackage> packages{{"a", "1", "b"}};
  EXPECT_EQ(DeserializeList<FrameworkManifestNuGetPackage>(SerializeList(packages, defaults),
                                                           defaults, FixedReadClock()),
            packages);
  const std::vector<FrameworkManifestPayloadEntry> entries{{"a", "1", "Web"}};
  EXPECT_EQ(DeserializeList<FrameworkManifestPayloadEntry>(SerializeList(entries, defaults),
                                                           defaults, FixedReadClock()),
            entries);
}

}  // namespace
}  // namespace morvantel::core::serialization
