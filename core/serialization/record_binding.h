#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/json_value.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/value_codec.h"

namespace morvantel::core::serialization {

// Each record type specialises JsonRecord with its type name, as the serialization
// context lists it, and two small functions that list its members in table order:
//
//   template <> struct JsonRecord<BaseAppDto> {
//     static constexpr std::string_view kTypeName = "BaseAppDto";
//     static void Write(RecordWriter& w, const BaseAppDto& r) {
//       w.Text("Name", r.Name);
//       w.Text("AppKey", r.AppKey);
//     }
//     static bool Read(MemberReader& m, BaseAppDto& r) {
//       return m.Text("Name", r.Name) || m.Text("AppKey", r.AppKey);
//     }
//   };
//
// A record whose parameterless construction takes the time (a creation stamp) also gives
//   static T Create(const ReadContext& at);
// so that a record read from a document gets its defaults from the reading's clock; any
// other record starts from T{}.
template <class T>
struct JsonRecord;

// A member converter: one member's own JSON form in place of its kind's. Reading never
// hands it a JSON null: the member is then absent, as for any optional member.
template <class T>
struct MemberConverter {
  common::json::Value (*encode)(const T& value);
  T (*decode)(const common::json::Value& value, const ReadContext& at);
};

namespace detail {
// Lists of records hold their elements bare, or as std::optional where a document may
// carry null elements that must come back in their place.
template <class T>
struct ListElement {
  using Record = T;
  static constexpr bool kNullable = false;
};
template <class T>
struct ListElement<std::optional<T>> {
  using Record = T;
  static constexpr bool kNullable = true;
};
}  // namespace detail

template <class T>
common::json::Value EncodeRecord(const T& record, const JsonOptionSet& options);
template <class T>
T DecodeRecord(const common::json::Value& value, const ReadContext& at);

// Writes one record's members, in the order they are named, under an option set.
class RecordWriter {
 public:
  explicit RecordWriter(const JsonOptionSet& options)
      : options_(options), object_(common::json::Value::Object()) {}

  void Text(const MemberName& name, const std::optional<std::string>& value,
            IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeText(value); });
  }
  void Bool(const MemberName& name, bool value) { Put(name, codec::EncodeBool(value)); }
  void OptionalBool(const MemberName& name, std::optional<bool> value,
                    IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeOptionalBool(value); });
  }
  void Int32(const MemberName& name, std::int32_t value) { Put(name, codec::EncodeInteger(value)); }
  void Int64(const MemberName& name, std::int64_t value) { Put(name, codec::EncodeInteger(value)); }
  void DateTime(const MemberName& name, const common::time::DateTime& value) {
    Put(name, codec::EncodeDateTime(value));
  }
  void OptionalDateTime(const MemberName& name, const std::optional<common::time::DateTime>& value,
                        IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeDateTime(*value); });
  }
  void DateTimeOffset(const MemberName& name, const common::time::DateTimeOffset& value) {
    Put(name, codec::EncodeDateTimeOffset(value));
  }
  void OptionalDateTimeOffset(const MemberName& name,
                              const std::optional<common::time::DateTimeOffset>& value,
                              IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeDateTimeOffset(*value); });
  }
  void Guid(const MemberName& name, const common::random::Guid& value) {
    Put(name, codec::EncodeGuid(value));
  }
  void Raw(const MemberName& name, const std::optional<common::json::Value>& value,
           IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return *value; });
  }
  void TextArray(const MemberName& name, const std::optional<serialization::TextArray>& value,
                 IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeTextArray(value); });
  }
  void TextMap(const MemberName& name, const std::optional<serialization::TextMap>& value,
               IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeTextMap(*value); });
  }
  void RawMap(const MemberName& name, const std::optional<serialization::RawMap>& value,
              IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return codec::EncodeRawMap(*value); });
  }
  template <class T>
  void Record(const MemberName& name, const std::optional<T>& value,
              IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return EncodeRecord(*value, options_); });
  }
  template <class T>
  void List(const MemberName& name, const std::optional<std::vector<T>>& value,
            IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] {
      common::json::Value array = common::json::Value::Array();
      for (const T& element : *value) {
        if constexpr (detail::ListElement<T>::kNullable) {
          array.PushBack(element ? EncodeRecord(*element, options_) : common::json::Value::Null());
        } else {
          array.PushBack(EncodeRecord(element, options_));
        }
      }
      return array;
    });
  }
  template <class T>
  void Converted(const MemberName& name, const std::optional<T>& value,
                 const MemberConverter<T>& converter,
                 IgnoreCondition ignore = IgnoreCondition::None) {
    Put(name, value.has_value(), ignore, [&] { return converter.encode(*value); });
  }

  const JsonOptionSet& options() const { return options_; }
  common::json::Value Take() { return std::move(object_); }

 private:
  void Put(const MemberName& name, common::json::Value value) {
    object_.Append(name.JsonName(options_), std::move(value));
  }
  template <class Encode>
  void Put(const MemberName& name, bool present, IgnoreCondition ignore, Encode encode) {
    if (present) {
      Put(name, encode());
    } else if (ignore == IgnoreCondition::None && options_.write_nulls) {
      Put(name, common::json::Value::Null());
    }
  }

  const JsonOptionSet& options_;
  common::json::Value object_;
};

// One member of a document being matched against a record's members. Each call names a
// record member; when the document's member addresses it (under the set's naming and
// letter-case rules) the value is read into the field and the call answers true.
class MemberReader {
 public:
  MemberReader(std::string_view name, const common::json::Value& value, const ReadContext& at)
      : name_(name), value_(value), at_(at) {}

  bool Text(const MemberName& n, std::optional<std::string>& field) {
    return Take(n, field, codec::DecodeText);
  }
  bool Bool(const MemberName& n, bool& field) { return Take(n, field, codec::DecodeBool); }
  bool OptionalBool(const MemberName& n, std::optional<bool>& field) {
    return Take(n, field, codec::DecodeOptionalBool);
  }
  bool Int32(const MemberName& n, std::int32_t& field) {
    return Take(n, field, codec::DecodeInt32);
  }
  bool Int64(const MemberName& n, std::int64_t& field) {
    return Take(n, field, codec::DecodeInt64);
  }
  bool DateTime(const MemberName& n, common::time::DateTime& field) {
    return Take(n, field, codec::DecodeDateTime);
  }
  bool OptionalDateTime(const MemberName& n, std::optional<common::time::DateTime>& field) {
    return TakeOptional(n, field, codec::DecodeDateTime);
  }
  bool DateTimeOffset(const MemberName& n, common::time::DateTimeOffset& field) {
    return Take(n, field, codec::DecodeDateTimeOffset);
  }
  bool DateTimeOffsetUpToLatest(const MemberName& n, common::time::DateTimeOffset& field) {
    return Take(n, field, codec::DecodeDateTimeOffsetUpToLatest);
  }
  bool OptionalDateTimeOffset(const MemberName& n,
                              std::optional<common::time::DateTimeOffset>& field) {
    return TakeOptional(n, field, codec::DecodeDateTimeOffset);
  }
  bool Guid(const MemberName& n, common::random::Guid& field) {
    return Take(n, field, codec::DecodeGuid);
  }
  bool Raw(const MemberName& n, std::optional<common::json::Value>& field) {
    if (!n.Matches(name_, at_.options())) return false;
    field = value_.is_null() ? std::nullopt : std::optional(value_);
    return true;
  }
  bool TextArray(const MemberName& n, std::optional<serialization::TextArray>& field) {
    return Take(n, field, codec::DecodeTextArray);
  }
  bool TextMap(const MemberName& n, std::optional<serialization::TextMap>& field) {
    return Take(n, field, codec::DecodeTextMap);
  }
  bool RawMap(const MemberName& n, std::optional<serialization::RawMap>& field) {
    return Take(n, field, codec::DecodeRawMap);
  }
  template <class T>
  bool Record(const MemberName& n, std::optional<T>& field) {
    return TakeOptional(n, field, DecodeRecord<T>);
  }
  template <class T>
  bool List(const MemberName& n, std::optional<std::vector<T>>& field) {
    return TakeOptional(n, field, [](const common::json::Value& v, const ReadContext& at) {
      using Record = typename detail::ListElement<T>::Record;
      codec::RequireKind(v, common::json::Kind::Array, at);
      std::vector<T> list;
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        const common::json::Value& item = v.items()[i];
        if constexpr (detail::ListElement<T>::kNullable) {
          if (item.is_null()) {
            list.emplace_back(std::nullopt);
            continue;
          }
        }
        list.push_back(DecodeRecord<Record>(item, at.Element(i)));
      }
      return list;
    });
  }
  template <class T>
  bool Converted(const MemberName& n, std::optional<T>& field,
                 const MemberConverter<T>& converter) {
    return TakeOptional(n, field, converter.decode);
  }
  // A member of a file that its owner keeps by hand and reads loosely: `take` answers the
  // value when it is of the member's kind and nothing otherwise (null included, unless
  // the member takes null), so that a value of another kind reads as an absent member and
  // puts aside an earlier one of the same name.
  template <class T>
  bool Loose(const MemberName& n, std::optional<T>& field,
             std::optional<T> (*take)(const common::json::Value& value, const ReadContext& at)) {
    if (!n.Matches(name_, at_.options())) return false;
    field = take(value_, at_);
    return true;
  }

 private:
  template <class Field, class Decode>
  bool Take(const MemberName& n, Field& field, Decode decode) {
    if (!n.Matches(name_, at_.options())) return false;
    field = decode(value_, at_);
    return true;
  }
  // Null leaves the member absent; any other value is decoded.
  template <class Field, class Decode>
  bool TakeOptional(const MemberName& n, std::optional<Field>& field, Decode decode) {
    if (!n.Matches(name_, at_.options())) return false;
    if (value_.is_null()) {
      field.reset();
    } else {
      field = decode(value_, at_);
    }
    return true;
  }

  std::string_view name_;
  const common::json::Value& value_;
  const ReadContext& at_;
};

template <class T>
common::json::Value EncodeRecord(const T& record, const JsonOptionSet& options) {
  RecordWriter writer(options);
  JsonRecord<T>::Write(writer, record);
  return writer.Take();
}

// The record's parameterless construction, as reading starts from it.
template <class T>
T NewRecord(const ReadContext& at) {
  if constexpr (requires { JsonRecord<T>::Create(at); }) {
    return JsonRecord<T>::Create(at);
  } else {
    return T{};
  }
}

// A record starts from its defaults and is filled member by member; members it does not
// know are skipped with their whole value, and a repeated member is read again, so the
// last one wins.
template <class T>
T DecodeRecord(const common::json::Value& value, const ReadContext& at) {
  if (!value.is_object()) {
    at.Fail("expected an object for " + std::string(JsonRecord<T>::kTypeName) + ", found " +
            std::string(KindName(value.kind())));
  }
  T record = NewRecord<T>(at);
  for (const auto& member : value.members()) {
    const ReadContext member_at = at.Member(member.name);
    MemberReader reader(member.name, member.value, member_at);
    JsonRecord<T>::Read(reader, record);
  }
  return record;
}

}  // namespace morvantel::core::serialization
