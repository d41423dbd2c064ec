#include "core/store/store_app_installer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/argument_error.h"
#include "core/serialization/record_binding.h"
#include "core/serialization/setup_json_context.h"
#include "tests/core/store/fake_app_store.h"

namespace morvantel::core::serialization {
// A record that the shared context does not list, to show that TryDeserialize absorbs
// read errors only.
struct UnlistedRecord {
  std::optional<std::string> Name;
};
template <>
struct JsonRecord<UnlistedRecord> {
  static constexpr std::string_view kTypeName = "UnlistedRecord";
  static void Write(RecordWriter& w, const UnlistedRecord& r) { w.Text("Name", r.Name); }
  static bool Read(MemberReader& m, UnlistedRecord& r) { return m.Text("Name", r.Name); }
};
}  // namespace morvantel::core::serialization

namespace morvantel::core::store {
namespace {

using serialization::BaseAppDto;
using serialization::BaseAppsResponse;
using serialization::Envelope;
using serialization::InstallGrantDto;

TEST(StoreAppInstallerTest, NullClientIsRefusedNamingTheParameter) {
  try {
    StoreAppInstaller installer(nullptr);
    FAIL() << "a null client was accepted";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "httpClient");
  }
}

struct LabelCase {
  std::optional<std::string> name;
  std::optional<std::string> app_key;
  std::string label;
};

TEST(StoreAppInstallerTest, LabelIsNameElseAppKeyElseUnnamed) {
  const std::vector<LabelCase> cases = {
      {"Ledger", "morvantel.ledger", "Ledger"},
      {std::nullopt, "morvantel.ledger", "morvantel.ledger"},
      {std::nullopt, std::nullopt, "<unnamed>"},
      // Present but empty is still the name.
      {"", "morvantel.ledger", ""},
      {std::nullopt, "", ""},
  };
  for (const LabelCase& c : cases) {
    BaseAppDto app;
    app.Name = c.name;
    app.AppKey = c.app_key;
    EXPECT_EQ(StoreAppInstaller::AppLabel(app), c.label)
        << c.name.value_or("(null)") << " / " << c.app_key.value_or("(null)");
  }
}

TEST(StoreAppInstallerTest, ReservedEntryNamesInPackageOrder) {
  const std::vector<std::string_view> names(StoreAppInstaller::ReservedEntryNames.begin(),
                                            StoreAppInstaller::ReservedEntryNames.end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"manifest.json", "manifest.sig",
                                                  "manifest.sig.store", "manifest.developer.sig",
                                                  "manifest.developer.pub", "init.xml"}));
}

TEST(StoreAppInstallerTest, OptionSetsAndLocksAreMadeOnce) {
  const serialization::JsonOptionSet& reading = StoreAppInstaller::ReadingOptions();
  EXPECT_TRUE(reading.read_names_ignoring_case);
  EXPECT_EQ(reading.naming_policy, serialization::NamingPolicy::None);
  EXPECT_EQ(&serialization::SourceOf(reading), &serialization::SetupJsonContext::Default());
  EXPECT_EQ(&StoreAppInstaller::ReadingOptions(), &reading);

  const serialization::JsonOptionSet& indented = StoreAppInstaller::IndentedOptions();
  EXPECT_TRUE(indented.indented);
  EXPECT_EQ(&serialization::SourceOf(indented), &serialization::SetupJsonContext::Default());

  EXPECT_EQ(&StoreAppInstaller::PromotionLock(), &StoreAppInstaller::PromotionLock());
  EXPECT_EQ(&StoreAppInstaller::InstanceJsonLock(), &StoreAppInstaller::InstanceJsonLock());
  EXPECT_NE(&StoreAppInstaller::PromotionLock(), &StoreAppInstaller::InstanceJsonLock());
}

struct CatalogueTextCase {
  std::string_view text;
  std::optional<BaseAppsResponse> record;
};

TEST(StoreAppInstallerTest, TryDeserializeGivesNothingForTextThatDoesNotReadAsTheRecord) {
  const BaseAppsResponse ledger = Catalogue(std::vector{App("Ledger", "ledger", "1.2")});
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
    EXPECT_EQ(StoreAppInstaller::TryDeserialize<BaseAppsResponse>(c.text), c.record) << c.text;
  }
}

TEST(StoreAppInstallerTest, TryDeserializeReadsEnvelopesAndTheirSuccessFlag) {
  const std::optional<Envelope<InstallGrantDto>> envelope =
      StoreAppInstaller::TryDeserialize<Envelope<InstallGrantDto>>(
          R"({"success":true,"data":{"downloadUrl":"/p/x.mvpck"},"message":"ok"})");
  ASSERT_TRUE(envelope);
  EXPECT_TRUE(envelope->Success);
  EXPECT_EQ(envelope->Data, Grant("/p/x.mvpck", std::nullopt));
  EXPECT_EQ(envelope->Message, "ok");

  // A null flag is not a boolean: no envelope.
  EXPECT_EQ(StoreAppInstaller::TryDeserialize<Envelope<InstallGrantDto>>(
                R"({"success":null,"data":{"downloadUrl":"/p/x.mvpck"}})"),
            std::nullopt);
}

TEST(StoreAppInstallerTest, TryDeserializeLetsErrorsOtherThanReadErrorsThrough) {
  EXPECT_THROW(StoreAppInstaller::TryDeserialize<serialization::UnlistedRecord>("{}"),
               serialization::UnknownJsonTypeError);
}

}  // namespace
}  // namespace morvantel::core::store
