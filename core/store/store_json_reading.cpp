/*
 * Binds TryDeserialize to the StoreRead options, so its callers cannot choose differing JSON
 * rules.
 */
#include "core/store/store_json_reading.h"

#include "core/serialization/setup_json_options.h"

namespace morvantel::core::store {

const serialization::JsonOptionSet& StoreReadingOptions() {
  return serialization::OwnerJsonOptions::StoreRead();
}

}  // namespace morvantel::core::store
