#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "common/time/clock.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/ordered_map.h"
#include "core/serialization/record_binding.h"

namespace morvantel::core::serialization {

// Text of a value under an option set, and values read back from text. A type must be
// listed by the set's source context; an unlisted one throws UnknownJsonTypeError.
// Reading throws JsonReadError and never returns a partial record; the document `null`
// reads as no value. The caller's clock makes the records whose construction takes the
// time now; readers of records without time fields pass their own clock all the same.
namespace detail {
void RequireListed(const JsonOptionSet& options, std::string_view type_name);
std::string WriteDocument(const common::json::Value& value, const JsonOptionSet& options);
// Parses the text as one document; nullopt for the literal null.
std::optional<common::json::Value> ReadDocument(std::string_view text,
                                                const JsonOptionSet& options);
template <class T>
std::string ListTypeName() {
  return "List<" + std::string(JsonRecord<T>::kTypeName) + ">";
}
}  // namespace detail

template <class T>
std::string Serialize(const T& record, const JsonOptionSet& options) {
  detail::RequireListed(options, JsonRecord<T>::kTypeName);
  return detail::WriteDocument(EncodeRecord(record, options), options);
}

template <class T>
std::string Serialize(const std::optional<T>& record, const JsonOptionSet& options) {
  detail::RequireListed(options, JsonRecord<T>::kTypeName);
  return record ? Serialize(*record, options) : "null";
}

template <class T>
std::optional<T> Deserialize(std::string_view text, const JsonOptionSet& options,
                             const common::time::Clock& clock) {
  detail::RequireListed(options, JsonRecord<T>::kTypeName);
  const std::optional<common::json::Value> document = detail::ReadDocument(text, options);
  if (!document) return std::nullopt;
  return DecodeRecord<T>(*document, ReadContext(options, clock));
}

template <class T>
std::string SerializeList(const std::vector<T>& list, const JsonOptionSet& options) {
  detail::RequireListed(options, detail::ListTypeName<T>());
  common::json::Value array = common::json::Value::Array();
  for (const T& element : list) array.PushBack(EncodeRecord(element, options));
  return detail::WriteDocument(array, options);
}

template <class T>
std::optional<std::vector<T>> DeserializeList(std::string_view text, const JsonOptionSet& options,
                                              const common::time::Clock& clock) {
  detail::RequireListed(options, detail::ListTypeName<T>());
  const std::optional<common::json::Value> document = detail::ReadDocument(text, options);
  if (!document) return std::nullopt;
  const ReadContext at(options, clock);
  codec::RequireKind(*document, common::json::Kind::Array, at);
  std::vector<T> list;
  for (std::size_t i = 0; i < document->items().size(); ++i) {
    list.push_back(DecodeRecord<T>(document->items()[i], at.Element(i)));
  }
  return list;
}

std::string SerializeRawMap(const RawMap& map, const JsonOptionSet& options);
std::optional<RawMap> DeserializeRawMap(std::string_view text, const JsonOptionSet& options,
                                        const common::time::Clock& clock);

}  // namespace morvantel::core::serialization
