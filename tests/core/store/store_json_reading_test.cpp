// Reading the store's answers as their records.

#include "core/store/store_json_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serialization/record_binding.h"
#include "core/serialization/setup_json_context.h"
#include "tests/core/serialization/record_test_support.h"
#include "tests/core/store/fake_app_store.h"

namespace morvantel::core::serialization {
// A record that the shared context does not list, to show that TryDeserialize absorbs
// read errors only.
struct UnlistedRecord {
  std::optional<std::string> Name;
};
// The specialization gives TryDeserialize the name and the reader it needs to compile for this
// type, so the missing registration shows up as an error at run time and not at build time.
template <>
struct JsonRecord<UnlistedRecord> {
  static constexpr std::string_view kTypeName = "UnlistedRecord";
  static void Write(RecordWriter& w, const UnlistedRecord& r) { w.Text("Name", r.Name); }
  static bool Read(MemberReader& m, UnlistedRecord& r) { return m.Text("Name", r.Name); }
};
}  // namespace morvantel::core::serialization

namespace morvantel::core::store {
namespace {

using serialization::BaseAppsResponse;
using serialization::Envelope;
using serialization::InstallGrantDto;
using serialization::testing_support::FixedReadClock;

TEST(StoreJsonReadingTest, TheOptionSetReadsNamesIgnoringCaseAndIsMadeOnce) {
  const serialization::JsonOptionSet& reading = StoreReadingOptions();
  EXPECT_TRUE(reading.read_names_ignoring_case);
  EXPECT_EQ(reading.naming_policy, serialization::NamingPolicy::None);
  // Addresses are compared here and below, so an equal copy of the context or of the options would
  // not pass.
  EXPECT_EQ(&serialization::SourceOf(reading), &serialization::SetupJsonContext::Default());
  EXPECT_EQ(&StoreReadingOptions(), &reading);
}

struct CatalogueTextCase {
  std::string_view text;
  // An empty optional means the text gave no record, which differs from a record without values:
  // {} gives an engaged optional holding a default BaseAppsResponse, while null gives
  // std::nullopt.
  std::optional<BaseAppsResponse> record;
};

TEST(StoreJsonReadingTest, TryDeserializeGivesNothingForTextThatDoesNotReadAsTheRecord) {
  const BaseAppsResponse ledger = Catalogue(std::vector{App("Ledger", "ledger", "1.2")});
  // The first three texts differ in the letter case of their member names and yet give one record,
  // and the extra Icon and Vendor in the third do not change it.
  const std::vector<CatalogueTextCase> cases = {
      {R"({"Apps":[{"Name":"Ledger","AppKey":"ledger","LatestVersion":"1.2"}]})", ledger},
      {R"({"apps":[{"name":"Ledger","appkey":"ledger","latestversion":"1.2"}]})", ledger},
      {R"({"APPS":[{"NAME":"Ledger","APPKEY":"ledger","LATESTVERSION":"1.2","Icon":"x"}],)"
       R"("Vendor":{"Id":7}})",
       ledger},
      {"{}", BaseAppsResponse{}},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"<html>busy</html>", std::nullopt},
      {R"({"Apps":[{"Name":"Ledger")", std::nullopt},
      // Members of the wrong kind make the whole record unreadable.
      {R"({"Apps":{"Name":"Ledger"}})", std::nullopt},
      {R"({"Apps":[{"Name":5}]})", std::nullopt},
      {R"([{"Name":"Ledger"}])", std::nullopt},
  };
  for (const CatalogueTextCase& c : cases) {
    EXPECT_EQ(TryDeserialize<BaseAppsResponse>(c.text, FixedReadClock()), c.record) << c.text;
  }
}

TEST(StoreJsonReadingTest, TryDeserializeReadsEnvelopesAndTheirSuccessFlag) {
  const std::optional<Envelope<InstallGrantDto>> envelope =
      TryDeserialize<Envelope<InstallGrantDto>>(
          R"({"success":true,"data":{"downloadUrl":"/p/x.mvpck"},"message":"ok"})",
          FixedReadClock());
  // ASSERT ends the test here when there is no envelope, since the lines below dereference the
  // optional.
  ASSERT_TRUE(envelope);
  EXPECT_TRUE(envelope->Success);
  // The text has no second grant value, so the expected Grant gets std::nullopt for it.
  EXPECT_EQ(envelope->Data, Grant("/p/x.mvpck", std::nullopt));
  EXPECT_EQ(envelope->Message, "ok");

  // A null flag is not a boolean: no envelope.
  EXPECT_EQ(TryDeserialize<Envelope<InstallGrantDto>>(
                R"({"success":null,"data":{"downloadUrl":"/p/x.mvpck"}})", FixedReadClock()),
            std::nullopt);
}

TEST(StoreJsonReadingTest, TryDeserializeLetsErrorsOtherThanReadErrorsThrough) {
  // The text {} is readable JSON, so the exception comes from the type, which the shared context
  // does not list, and not from the text.
  EXPECT_THROW(TryDeserialize<serialization::UnlistedRecord>("{}", FixedReadClock()),
               serialization::UnknownJsonTypeError);
}

}  // namespace
}  // namespace morvantel::core::store
