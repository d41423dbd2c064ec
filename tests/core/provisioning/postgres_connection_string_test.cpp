/*
 * Checks which connection strings PostgreSqlConnectionStringRefusal accepts and which fixed text
 * it gives for the others. One test body serves the whole table: it compares the returned reason
 * word for word with the expected one, then looks for the password marker in it. The reasons are
 * spelled out here, so a change of wording in the checker has to be made here as well.
 */
#include "core/provisioning/postgres_connection_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvantel::core::provisioning {
namespace {

constexpr const char* kValid = "";
constexpr const char* kEmpty = "the connection string is empty.";
constexpr const char* kSqlite =
    "'Data Source=' is a SQLite/file connection; the platform database must be PostgreSQL "
    "(Host=...;Database=...).";
constexpr const char* kIncomplete =
    "a PostgreSQL connection needs both Host (or Server) and Database, e.g. "
    "Host=db.example.internal;Port=5432;Database=mv_t_x;Username=mv_t_x_app;Password=...";

struct ConnectionCase {
  const char* name;
  std::optional<std::string> text;
  const char* reason;  // kValid: accepted

  // Googletest finds this by argument-dependent lookup and shows a failing case by its name
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ConnectionCase& c, std::ostream* out) { *out << c.name; }
};

class TryValidatePostgreSql : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(TryValidatePostgreSql, AcceptsHostAndDatabaseAndRefusesWithAFixedReason) {
  const ConnectionCase& c = GetParam();
  // Converted by hand so that an absent text stays absent. The view borrows from the parameter
  // object, which googletest keeps alive while the test runs.
  const std::optional<std::string_view> text =
      c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
  const std::optional<std::string> refusal = PostgreSqlConnectionStringRefusal(text);
  EXPECT_EQ(!refusal, std::string(c.reason).empty());
  const std::string reason = refusal.value_or("");
  EXPECT_EQ(reason, c.reason);
  // Whatever the outcome, the reason repeats nothing of the secret.
  EXPECT_EQ(reason.find("s3cr3t"), std::string::npos);
}

// Blanks around a key and its letter case do not matter: " host = db " counts as Host. A blank
// value counts as not given, so "Host=  ;Database=app" is incomplete, while an empty "Data
// Source=" does not spoil a valid string. A filled Data Source decides first, even beside Host and
// Database.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryValidatePostgreSql,
    ::testing::Values(
        ConnectionCase{"HostAndDatabase", "Host=db;Database=app;Password=s3cr3t", kValid},
        ConnectionCase{"ServerForHost", "Server=db;Database=app", kValid},
        ConnectionCase{"BlanksAndLowerCase", " host = db ; database = app ;password= s3cr3t ",
                       kValid},
        ConnectionCase{"FullString",
                       "Host=db;Port=5432;Database=mv;Username=mv_app;Password=s3cr3t", kValid},
        ConnectionCase{"PartStartingWithEqualsIsPassedOver", "=s3cr3t;Host=db;Database=app",
                       kValid},
        ConnectionCase{"OnlyAHost", "Host=db;Password=s3cr3t", kIncomplete},
        ConnectionCase{"OnlyADatabase", "Database=app;Password=s3cr3t", kIncomplete},
        ConnectionCase{"EmptyHostValueIsIgnored", "Host=  ;Database=app;Password=s3cr3t",
                       kIncomplete},
        ConnectionCase{"KeyWithoutEquals", "Host;Database=app", kIncomplete},
        ConnectionCase{"OnlySeparators", ";;;", kIncomplete},
        ConnectionCase{"PasswordAlone", "Password=s3cr3t", kIncomplete},
        ConnectionCase{"DataSourceWinsOverHostAndDatabase",
                       "Host=db;Database=app;Data Source=app.db;Password=s3cr3t", kSqlite},
        ConnectionCase{"DataSourceInOtherCase", "data source=s3cr3t.db", kSqlite},
        ConnectionCase{"EmptyDataSourceIsIgnored", "Data Source=;Host=db;Database=app", kValid},
        ConnectionCase{"EmptyText", "", kEmpty}, ConnectionCase{"WhiteSpaceOnly", " \t\n", kEmpty},
        ConnectionCase{"Absent", std::nullopt, kEmpty}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::provisioning
