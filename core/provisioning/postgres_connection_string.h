#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::core::provisioning {

// Checks that a database connection string given to an install names a PostgreSQL
// server: parts "key=value" separated by ";", with a Host (or Server) and a Database that
// are not blank; a non-blank "Data Source" (a SQLite or file connection) is refused.
// Parts without "=", with "=" first or with a blank value are passed over. Keys are
// compared ignoring letter case; keys and values are trimmed.
//
// Nothing when it does, else why not: one of a few fixed texts that never repeats any part
// of the connection string, so it cannot carry a password into a log or a result record.
std::optional<std::string> PostgreSqlConnectionStringRefusal(
    std::optional<std::string_view> connection_string);

}  // namespace morvantel::core::provisioning
