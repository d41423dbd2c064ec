/*
 * Checks that the store installer's constructor refuses a null client with an error naming the
 * parameter, and that AppLabel takes its text from the name, then the key, then a fixed text.
 */
#include "core/store/store_app_installer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "tests/core/store/fake_app_store.h"

namespace morvantel::core::store {
namespace {

using serialization::BaseAppDto;

TEST(StoreAppInstallerTest, NullClientIsRefusedNamingTheParameter) {
  try {
    InstallerServices services;
    StoreAppInstaller installer(nullptr, services.clock, services.random);
    // Reached only when the constructor does not throw; an exception of another type escapes the
    // handler, and GoogleTest reports it as a failure.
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
    // A fresh record in each round keeps one case's values out of the next.
    BaseAppDto app;
    app.Name = c.name;
    app.AppKey = c.app_key;
    EXPECT_EQ(AppLabel(app), c.label)
        << c.name.value_or("(null)") << " / " << c.app_key.value_or("(null)");
  }
}

}  // namespace
}  // namespace morvantel::core::store
