#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json_value.h"
#include "common/random/guid.h"
#include "common/time/clock.h"
#include "common/time/date_time.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/ordered_map.h"

namespace morvantel::core::serialization {

using TextArray = std::vector<std::optional<std::string>>;

// Where a value being read sits in its document, and what reading it may consult.
class ReadContext {
 public:
  ReadContext(const JsonOptionSet& options, const common::time::Clock& clock,
              std::string path = "$")
      : options_(&options), clock_(&clock), path_(std::move(path)) {}
  // For records that hold no moment: their reading never asks the time, and a table
  // that asks all the same fails with std::logic_error.
  static ReadContext WithoutClock(const JsonOptionSet& options);

  const JsonOptionSet& options() const { return *options_; }
  const common::time::Clock& clock() const;
  const std::string& path() const { return path_; }

  ReadContext Member(std::string_view name) const;
  ReadContext Element(std::size_t index) const;
  [[noreturn]] void Fail(const std::string& reason) const;

 private:
  ReadContext(const JsonOptionSet* options, const common::time::Clock* clock, std::string path)
      : options_(options), clock_(clock), path_(std::move(path)) {}

  const JsonOptionSet* options_;
  const common::time::Clock* clock_;
  std::string path_;
};

// Each value kind of the records, to and from its JSON form.
namespace codec {

common::json::Value EncodeText(const std::optional<std::string>& value);
common::json::Value EncodeBool(bool value);
common::json::Value EncodeOptionalBool(std::optional<bool> value);
common::json::Value EncodeInteger(std::int64_t value);
common::json::Value EncodeDateTime(const common::time::DateTime& value);
common::json::Value EncodeDateTimeOffset(const common::time::DateTimeOffset& value);
common::json::Value EncodeGuid(const common::random::Guid& value);
common::json::Value EncodeTextArray(const std::optional<TextArray>& value);
common::json::Value EncodeTextMap(const TextMap& value);
common::json::Value EncodeRawMap(const RawMap& value);

std::optional<std::string> DecodeText(const common::json::Value& v, const ReadContext& at);
bool DecodeBool(const common::json::Value& v, const ReadContext& at);
std::optional<bool> DecodeOptionalBool(const common::json::Value& v, const ReadContext& at);
std::int32_t DecodeInt32(const common::json::Value& v, const ReadContext& at);
std::int64_t DecodeInt64(const common::json::Value& v, const ReadContext& at);
common::time::DateTime DecodeDateTime(const common::json::Value& v, const ReadContext& at);
common::time::DateTimeOffset DecodeDateTimeOffset(const common::json::Value& v,
                                                  const ReadContext& at);
// A moment past the last representable one reads as that last moment (+00:00).
common::time::DateTimeOffset DecodeDateTimeOffsetUpToLatest(const common::json::Value& v,
                                                            const ReadContext& at);
common::random::Guid DecodeGuid(const common::json::Value& v, const ReadContext& at);
std::optional<TextArray> DecodeTextArray(const common::json::Value& v, const ReadContext& at);
std::optional<TextMap> DecodeTextMap(const common::json::Value& v, const ReadContext& at);
std::optional<RawMap> DecodeRawMap(const common::json::Value& v, const ReadContext& at);

// The name of the reader token that a value starts with, as member converters name it in
// their messages: "StartObject", "StartArray", "String", "Number", "True", "False", "Null".
std::string_view TokenKindName(const common::json::Value& v);

// Fails unless the value is of the kind; null is refused too.
void RequireKind(const common::json::Value& v, common::json::Kind kind, const ReadContext& at);

}  // namespace codec
}  // namespace morvantel::core::serialization
