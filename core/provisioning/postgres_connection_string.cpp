/*
 * Splits a connection string at every ';', reads the parts as keys and values, and answers with no
 * value when the needed keys turn up, else with one of three fixed texts. The text alone is
 * judged; no server is contacted.
 */
#include "core/provisioning/postgres_connection_string.h"

#include <cstdint>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::provisioning {
namespace {

using common::text::TrimWhiteSpace;

constexpr std::string_view kEmptyReason = "the connection string is empty.";
constexpr std::string_view kSqliteReason =
    "'Data Source=' is a SQLite/file connection; the platform database must be PostgreSQL "
    "(Host=...;Database=...).";
constexpr std::string_view kIncompleteReason =
    "a PostgreSQL connection needs both Host (or Server) and Database, e.g. "
    "Host=db.example.internal;Port=5432;Database=mv_t_x;Username=mv_t_x_app;Password=...";

}  // namespace

std::optional<std::string> PostgreSqlConnectionStringRefusal(
    std::optional<std::string_view> connection_string) {
  const std::string_view text = connection_string.value_or(std::string_view());
  if (TrimWhiteSpace(text).empty()) {
    return std::string(kEmptyReason);
  }
  bool has_host = false;
  bool has_database = false;
  for (const std::string_view part : common::text::Split(text, ';')) {
    const std::size_t equals = part.find('=');
    if (part.empty() || equals == std::string_view::npos || equals == 0) continue;
    const std::string_view key = TrimWhiteSpace(part.substr(0, equals));
    // The part is cut at its first '=', so "Password=a=b" has the value "a=b".
    const std::string_view value = TrimWhiteSpace(part.substr(equals + 1));
    // Skipped before the key is compared: "Host= ;Database=x" leaves has_host false and ends in
    // kIncompleteReason.
    if (value.empty()) continue;
    if (common::text::EqualsIgnoreCase(key, "Host") ||
        common::text::EqualsIgnoreCase(key, "Server")) {
      has_host = true;
    } else if (common::text::EqualsIgnoreCase(key, "Database")) {
      has_database = true;
    } else if (common::text::EqualsIgnoreCase(key, "Data Source")) {
      // Returns at once, so a Host and a Database elsewhere in the string do not outweigh it.
      return std::string(kSqliteReason);
    }
  }
  if (has_host && has_database) return std::nullopt;
  return std::string(kIncompleteReason);
}

}  // namespace morvantel::core::provisioning
