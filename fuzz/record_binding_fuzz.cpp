// Reads the fuzzer's text as one of the JSON records the program takes from outside (the
// first byte chooses which), through the record binding and the reading set its owner
// uses: the install manifest as the manifest writer reads its previous file, the release
// store's answer, the saved session, the store's answers and package manifest, the version
// marker. A read either gives a record or fails with the binding's JsonReadError. Oracle:
// the record written with its owner's writing set reads back as the same record, and
// writing that again gives the same text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/serialization/framework_release_records.h"
#include "core/serialization/framework_version_marker.h"
#include "core/serialization/install_manifest_records.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/session_records.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "core/serialization/store_app_records.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_files.h"

namespace serialization = morvantel::core::serialization;
using morvantel::fuzz::Require;
using serialization::JsonOptionSet;

namespace {

// Local time one hour ahead of UTC, so that dates read without an offset take one.
const morvantel::common::time::FakeClock& Clock() {
  static const morvantel::common::time::FakeClock clock(638'000'000'000'000'000, 60);
  return clock;
}

template <class T>
void CheckRoundTrip(const T& record, const JsonOptionSet& read, const JsonOptionSet& write) {
  const std::string text = serialization::Serialize(record, write);
  const std::optional<T> again = serialization::Deserialize<T>(text, read, Clock());
  Require(again.has_value() && *again == record, "a record written reads back otherwise");
  Require(serialization::Serialize(*again, write) == text, "a record writes otherwise twice");
}

template <class T>
void ReadRecord(std::string_view text, const JsonOptionSet& read, const JsonOptionSet& write) {
  std::optional<T> record;
  try {
    record = serialization::Deserialize<T>(text, read, Clock());
  } catch (const serialization::JsonReadError&) {
    return;
  }
  if (record) CheckRoundTrip(*record, read, write);
}

// As the manifest writer meets its previous file: read from disk, damage read as none.
void ReadInstallManifest(std::string_view text) {
  const std::filesystem::path file = morvantel::fuzz::ScratchFolder::Root() / "instance-A.json";
  morvantel::testing::WriteFile(file, text);
  using Writer = morvantel::core::manifest::InstallManifestWriter;
  const auto manifest = Writer::TryReadPrevious(file.string(), Clock());
  if (manifest) {
    CheckRoundTrip(*manifest, serialization::SetupJsonOptions::Read(),
                   serialization::SetupJsonOptions::Write());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = morvantel::fuzz::AsText(data + 1, size - 1);
  using serialization::OwnerJsonOptions;
  const JsonOptionSet& store = OwnerJsonOptions::StoreRead();
  const JsonOptionSet& plain = serialization::SetupJsonContext::Default().Options();
  switch (data[0] % 8) {
    case 0:
      ReadInstallManifest(text);
      break;
    case 1:
      ReadRecord<serialization::FrameworkEnvelope<serialization::FrameworkReleaseDto>>(
          text, OwnerJsonOptions::ReleaseStoreRead(), plain);
      break;
    case 2:
      ReadRecord<serialization::SessionEnvelope>(text, OwnerJsonOptions::SessionRead(), plain);
      break;
    case 3:
      ReadRecord<serialization::SessionData>(text, OwnerJsonOptions::SessionRead(), plain);
      break;
    case 4:
      ReadRecord<serialization::Envelope<serialization::BaseAppsResponse>>(text, store, plain);
      break;
    case 5:
      ReadRecord<serialization::Envelope<serialization::InstallGrantDto>>(text, store, plain);
      break;
    case 6:
      ReadRecord<serialization::MvpckManifestDto>(text, store, plain);
      break;
    case 7:
      ReadRecord<serialization::FrameworkVersionMarker>(
          text, serialization::SetupJsonOptions::Read(), serialization::SetupJsonOptions::Write());
      break;
  }
  return 0;
}
