#include "common/json/json_value.h"

#include <charconv>
#include <stdexcept>

#include "common/text/ascii_text.h"

namespace morvantel::common::json {

namespace {

[[noreturn]] void WrongKind(Kind held, Kind asked) {
  throw std::logic_error("JSON value is " + std::string(KindName(held)) + ", not " +
                         std::string(KindName(asked)));
}

template <class MemberList, class Match>
auto FindFirst(MemberList& members, Match match) -> decltype(&members.front().value) {
  for (auto& member : members) {
    if (match(member.name)) return &member.value;
  }
  return nullptr;
}

template <class MemberList, class Match>
auto FindLast(MemberList& members, Match match) -> decltype(&members.front().value) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (match(it->name)) return &it->value;
  }
  return nullptr;
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "unknown";
}

Value Value::Bool(bool value) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = value;
  return v;
}

Value Value::NumberText(std::string spelling) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(spelling);
  return v;
}

Value Value::Integer(std::int64_t value) {
  return NumberText(std::to_string(value));
}

Value Value::String(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::VerbatimString(std::string ascii_text) {
  Value v = String(std::move(ascii_text));
  v.verbatim_ = true;
  return v;
}

Value Value::Array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}

Value Value::Object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

bool Value::as_bool() const {
  if (kind_ != Kind::Bool) WrongKind(kind_, Kind::Bool);
  return bool_;
}

const std::string& Value::number_text() const {
  if (kind_ != Kind::Number) WrongKind(kind_, Kind::Number);
  return text_;
}

const std::string& Value::as_string() const {
  if (kind_ != Kind::String) WrongKind(kind_, Kind::String);
  return text_;
}

const std::vector<Value>& Value::items() const {
  if (kind_ != Kind::Array) WrongKind(kind_, Kind::Array);
  return items_;
}

std::vector<Value>& Value::items() {
  if (kind_ != Kind::Array) WrongKind(kind_, Kind::Array);
  return items_;
}

const std::vector<Member>& Value::members() const {
  if (kind_ != Kind::Object) WrongKind(kind_, Kind::Object);
  return members_;
}

std::vector<Member>& Value::members() {
  if (kind_ != Kind::Object) WrongKind(kind_, Kind::Object);
  return members_;
}

std::optional<std::int64_t> Value::as_int64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  // Only an integer spelling counts: "1.0" and "1e0" are not integers to the readers
  // that ask, even though their value is whole.
  if (text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  std::int64_t result = 0;
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  auto [ptr, ec] = std::from_chars(begin, end, result);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return result;
}

const Value* Value::FindLastExact(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  return FindLast(members_, [&](const std::string& n) { return n == name; });
}

Value* Value::FindLastExact(std::string_view name) {
  if (kind_ != Kind::Object) return nullptr;
  return FindLast(members_, [&](const std::string& n) { return n == name; });
}

const Value* Value::FindFirstExact(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  return FindFirst(members_, [&](const std::string& n) { return n == name; });
}

const Value* Value::FindFirstIgnoringCase(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  return FindFirst(members_, [&](const std::string& n) { return text::EqualsIgnoreCase(n, name); });
}

const Value* Value::FindLastIgnoringCase(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  return FindLast(members_, [&](const std::string& n) { return text::EqualsIgnoreCase(n, name); });
}

const Value* Value::FindExactThenIgnoringCase(std::string_view name) const {
  if (const Value* exact = FindFirstExact(name)) return exact;
  return FindFirstIgnoringCase(name);
}

Value& Value::Set(std::string name, Value value) {
  if (Value* existing = FindLastExact(name)) {
    *existing = std::move(value);
    return *existing;
  }
  return Append(std::move(name), std::move(value));
}

Value& Value::Append(std::string name, Value value) {
  members().push_back(Member{std::move(name), std::move(value)});
  return members_.back().value;
}

std::size_t Value::Remove(std::string_view name) {
  return std::erase_if(members(), [&](const Member& m) { return m.name == name; });
}

void Value::PushBack(Value value) {
  items().push_back(std::move(value));
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.bool_ == b.bool_;
    case Kind::Number:
    case Kind::String:
      return a.text_ == b.text_;
    case Kind::Array:
      return a.items_ == b.items_;
    case Kind::Object:
      return a.members_ == b.members_;
  }
  return false;
}

}  // namespace morvantel::common::json
