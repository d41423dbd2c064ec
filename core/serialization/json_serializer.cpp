#include "core/serialization/json_serializer.h"

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/setup_json_context.h"

namespace morvantel::core::serialization {

namespace detail {

void RequireListed(const JsonOptionSet& options, std::string_view type_name) {
  SourceOf(options).Require(type_name);
}

std::string WriteDocument(const common::json::Value& value, const JsonOptionSet& options) {
  return common::json::Write(value, options.ToWriteOptions());
}

std::optional<common::json::Value> ReadDocument(std::string_view text,
                                                const JsonOptionSet& options) {
  common::json::Value document;
  try {
    document = common::json::Parse(text, options.ToReadOptions());
  } catch (const common::json::ParseError& e) {
    throw JsonReadError("$", e.reason(), e.line(), e.column());
  }
  if (document.is_null()) return std::nullopt;
  return document;
}

}  // namespace detail

std::string SerializeRawMap(const RawMap& map, const JsonOptionSet& options) {
  detail::RequireListed(options, "Dictionary<String,JsonElement>");
  return detail::WriteDocument(codec::EncodeRawMap(map), options);
}

std::optional<RawMap> DeserializeRawMap(std::string_view text, const JsonOptionSet& options,
                                        const common::time::Clock& clock) {
  detail::RequireListed(options, "Dictionary<String,JsonElement>");
  const auto document = detail::ReadDocument(text, options);
  if (!document) return std::nullopt;
  return codec::DecodeRawMap(*document, ReadContext(options, clock));
}

}  // namespace morvantel::core::serialization
