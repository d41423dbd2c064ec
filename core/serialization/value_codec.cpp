/*
 * Turns single record values into JSON values and back, and carries the position that a failed
 * read reports. A decoder checks the JSON kind first and the content second, and hands either
 * failure to the read context, which throws with the path built so far. Arrays and maps of strings
 * pass their entries to the plain text codec, on the read side with a child context for each entry
 * so that the path names the exact one. Date decoding is the only reading here that may ask the
 * clock, and it does so only when the text leaves a local offset to be found.
 */
#include "core/serialization/value_codec.h"

#include <limits>
#include <stdexcept>

#include "core/serialization/json_read_error.h"

namespace morvantel::core::serialization {

namespace json = common::json;
namespace time = common::time;

// Holds the address of the options, as the public constructor does, so the options must outlive
// this context and every context derived from it. The path starts at "$", the document's root.
ReadContext ReadContext::WithoutClock(const JsonOptionSet& options) {
  return ReadContext(&options, nullptr, "$");
}

const time::Clock& ReadContext::clock() const {
  // A missing clock is a programming error rather than bad input, hence logic_error and not the
  // JsonReadError that Fail throws.
  if (clock_ == nullptr) throw std::logic_error("a record read without a clock asked the time");
  return *clock_;
}

// Leaves this context unchanged and returns a new one that shares the options and the clock. From
// "$", Member("items") gives "$.items", and Element(2) on that gives "$.items[2]". A null clock is
// passed on too, so children of a clockless context are clockless.
ReadContext ReadContext::Member(std::string_view name) const {
  return ReadContext(options_, clock_, path_ + "." + std::string(name));
}

ReadContext ReadContext::Element(std::size_t index) const {
  return ReadContext(options_, clock_, path_ + "[" + std::to_string(index) + "]");
}

void ReadContext::Fail(const std::string& reason) const {
  throw JsonReadError(path_, reason);
}

namespace codec {

namespace {

// The tail of the kind-mismatch messages. It names only the kind, never the value itself.
std::string Found(const json::Value& v) {
  return ", found " + std::string(KindName(v.kind()));
}

// Shared by both integer widths: min and max are inclusive, and what is the wording for the
// message.
std::int64_t DecodeIntegerIn(const json::Value& v, const ReadContext& at, std::int64_t min,
                             std::int64_t max, const char* what) {
  // Fail does not return, so the code below each such check can rely on the condition that was
  // tested.
  if (!v.is_number()) at.Fail(std::string("expected ") + what + Found(v));
  const std::optional<std::int64_t> value = v.as_int64();
  // An empty result means that the number has no 64-bit integer form; it must be tested before the
  // value is dereferenced. For a 32-bit read, 2147483648 converts but exceeds the maximum of
  // 2147483647, so it is refused here. The message quotes the number's own text.
  if (!value || *value < min || *value > max) {
    at.Fail(std::string("expected ") + what + ", found the number " + v.number_text());
  }
  return *value;
}

// Returns a reference to text held by v, so v must stay alive while the result is used.
const std::string& RequireDateText(const json::Value& v, const ReadContext& at) {
  if (!v.is_string()) at.Fail("expected an ISO 8601 date and time" + Found(v));
  return v.as_string();
}

// The parser is a parameter so that the strict and the up-to-latest date readings share one
// failure message.
time::ParsedIsoTime ParseDate(const std::string& text, const ReadContext& at,
                              decltype(&time::ParseIso8601) parse = &time::ParseIso8601) {
  const std::optional<time::ParsedIsoTime> parsed = parse(text);
  if (!parsed) at.Fail("'" + text + "' is not an ISO 8601 date and time");
  return *parsed;
}

// The local offset in force at a local clock reading: looked up once for the reading
// taken as UTC, then again for the moment that offset points at.
int LocalOffsetAtLocalTime(const time::Clock& clock, std::int64_t local_ticks) {
  // The second lookup matters near a change of offset. Say the offset goes from +60 to +120
  // minutes at 01:00 UTC and the local reading is 01:30: the first lookup, at 01:30 UTC, gives
  // 120; the second, at 23:30 UTC the day before, gives 60, which is the offset that applied.
  const int first = clock.LocalOffsetMinutes(local_ticks);
  return clock.LocalOffsetMinutes(local_ticks - first * time::kTicksPerMinute);
}

// A reading without a zone is local time of this machine at that moment.
time::DateTimeOffset DateTimeOffsetOf(const time::ParsedIsoTime& parsed, const ReadContext& at) {
  // An explicit offset is kept as read and needs no clock. Only the line below asks for one, so
  // under a clockless context a reading without a zone ends in logic_error.
  if (parsed.has_offset) return time::DateTimeOffset{parsed.ticks, parsed.offset_minutes};
  return time::DateTimeOffset{parsed.ticks, LocalOffsetAtLocalTime(at.clock(), parsed.ticks)};
}

}  // namespace

json::Value EncodeText(const std::optional<std::string>& value) {
  return value ? json::Value::String(*value) : json::Value::Null();
}

json::Value EncodeBool(bool value) {
  return json::Value::Bool(value);
}

json::Value EncodeOptionalBool(std::optional<bool> value) {
  return value ? json::Value::Bool(*value) : json::Value::Null();
}

json::Value EncodeInteger(std::int64_t value) {
  return json::Value::Integer(value);
}

json::Value EncodeDateTime(const time::DateTime& value) {
  return json::Value::VerbatimString(time::FormatRoundTripTrimmed(value));
}

// Dates are written as formatted, never through the text escaper: their offset keeps
// its plain "+".
json::Value EncodeDateTimeOffset(const time::DateTimeOffset& value) {
  return json::Value::VerbatimString(time::FormatRoundTripTrimmed(value));
}

json::Value EncodeGuid(const common::random::Guid& value) {
  return json::Value::String(value.ToString());
}

json::Value EncodeTextArray(const std::optional<TextArray>& value) {
  // No array and an empty array stay distinct: the first is written as null, the second as [].
  // Missing elements inside the array become null and keep their place, which DecodeTextArray
  // reverses.
  if (!value) return json::Value::Null();
  json::Value array = json::Value::Array();
  for (const auto& element : *value) array.PushBack(EncodeText(element));
  return array;
}

json::Value EncodeTextMap(const TextMap& value) {
  json::Value object = json::Value::Object();
  for (const auto& [key, text] : value) object.Append(key, EncodeText(text));
  return object;
}

json::Value EncodeRawMap(const RawMap& value) {
  json::Value object = json::Value::Object();
  // Raw values are already JSON and are written as they are, with no conversion by type.
  for (const auto& [key, raw] : value) object.Append(key, raw);
  return object;
}

std::string_view TokenKindName(const json::Value& v) {
  // Bool is the one kind that yields two names, since true and false are separate tokens. There is
  // no default case; the return after the switch serves a kind outside those listed.
  switch (v.kind()) {
    case json::Kind::Null:
      return "Null";
    case json::Kind::Bool:
      return v.as_bool() ? "True" : "False";
    case json::Kind::Number:
      return "Number";
    case json::Kind::String:
      return "String";
    case json::Kind::Array:
      return "StartArray";
    case json::Kind::Object:
      return "StartObject";
  }
  return "None";
}

void RequireKind(const json::Value& v, json::Kind kind, const ReadContext& at) {
  if (v.kind() != kind) at.Fail("expected " + std::string(KindName(kind)) + Found(v));
}

std::optional<std::string> DecodeText(const json::Value& v, const ReadContext& at) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) at.Fail("expected a string or null" + Found(v));
  return v.as_string();
}

bool DecodeBool(const json::Value& v, const ReadContext& at) {
  // Null is refused here; DecodeOptionalBool takes it out before calling this.
  if (!v.is_bool()) at.Fail("expected true or false" + Found(v));
  return v.as_bool();
}

std::optional<bool> DecodeOptionalBool(const json::Value& v, const ReadContext& at) {
  if (v.is_null()) return std::nullopt;
  return DecodeBool(v, at);
}

std::int32_t DecodeInt32(const json::Value& v, const ReadContext& at) {
  // The cast cannot lose anything, because the range check has already limited the value to 32
  // bits.
  return static_cast<std::int32_t>(DecodeIntegerIn(v, at, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(),
                                                   "a 32-bit integer"));
}

std::int64_t DecodeInt64(const json::Value& v, const ReadContext& at) {
  // The limits span the whole type, so only a number with no 64-bit integer form is refused.
  return DecodeIntegerIn(v, at, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), "a 64-bit integer");
}

time::DateTime DecodeDateTime(const json::Value& v, const ReadContext& at) {
  const time::ParsedIsoTime parsed = ParseDate(RequireDateText(v, at), at);
  // Without an offset the ticks stay as read and the kind records that the zone is unknown. The
  // clock is not asked, unlike in DecodeDateTimeOffset, which has to supply an offset.
  if (!parsed.has_offset) return time::DateTime{parsed.ticks, time::DateTimeKind::Unspecified, 0};
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00 at +120 minutes is 10:00
  // UTC.
  const std::int64_t utc = parsed.ticks - parsed.offset_minutes * time::kTicksPerMinute;
  // Must come before the clock lookup, so that UTC readings also work under a clockless context.
  if (parsed.is_utc) return time::DateTime{utc, time::DateTimeKind::Utc, 0};
  // A reading with an explicit offset is brought to this machine's local time, as the
  // records' readers have always done.
  const int local = at.clock().LocalOffsetMinutes(utc);
  // Continuing from 10:00 UTC, a machine at -300 minutes gets 05:00 with the kind Local and -300
  // stored beside it.
  return time::DateTime{utc + local * time::kTicksPerMinute, time::DateTimeKind::Local, local};
}

time::DateTimeOffset DecodeDateTimeOffset(const json::Value& v, const ReadContext& at) {
  return DateTimeOffsetOf(ParseDate(RequireDateText(v, at), at), at);
}

time::DateTimeOffset DecodeDateTimeOffsetUpToLatest(const json::Value& v, const ReadContext& at) {
  return DateTimeOffsetOf(ParseDate(RequireDateText(v, at), at, &time::ParseIso8601UpToLatest), at);
}

common::random::Guid DecodeGuid(const json::Value& v, const ReadContext& at) {
  if (!v.is_string()) at.Fail("expected a GUID" + Found(v));
  const std::optional<common::random::Guid> guid = common::random::Guid::Parse(v.as_string());
  // Text of the right kind but the wrong form is quoted in the message, while a wrong kind is only
  // named.
  if (!guid) at.Fail("'" + v.as_string() + "' is not a GUID");
  return *guid;
}

std::optional<TextArray> DecodeTextArray(const json::Value& v, const ReadContext& at) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) at.Fail("expected an array of strings or null" + Found(v));
  TextArray result;
  for (std::size_t i = 0; i < v.items().size(); ++i) {
    // Each element gets its own context, so a number in third place under "$.tags" is reported at
    // "$.tags[2]". Null elements are accepted and stay in position.
    result.push_back(DecodeText(v.items()[i], at.Element(i)));
  }
  return result;
}

std::optional<TextMap> DecodeTextMap(const json::Value& v, const ReadContext& at) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) at.Fail("expected an object of strings or null" + Found(v));
  TextMap result;
  for (const auto& member : v.members()) {
    result.Set(member.name, DecodeText(member.value, at.Member(member.name)));
  }
  return result;
}

std::optional<RawMap> DecodeRawMap(const json::Value& v, const ReadContext& at) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) at.Fail("expected an object or null" + Found(v));
  RawMap result;
  // Members are stored undecoded, so any kind is accepted, null included, and no child context is
  // needed because nothing here can be refused.
  for (const auto& member : v.members()) result.Set(member.name, member.value);
  return result;
}

}  // namespace codec
}  // namespace morvantel::core::serialization
