#pragma once

#include <optional>
#include <string_view>

#include "common/time/clock.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"

namespace morvantel::core::store {

// Store answers and the package manifest: names matched ignoring case, declared names.
const serialization::JsonOptionSet& StoreReadingOptions();

// The text read as T under StoreReadingOptions; nothing for text that is not valid JSON
// for T and for the literal null. Only read errors are absorbed.
template <class T>
std::optional<T> TryDeserialize(std::string_view json, const common::time::Clock& clock) {
  try {
    return serialization::Deserialize<T>(json, StoreReadingOptions(), clock);
  } catch (const serialization::JsonReadError&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::core::store
