#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::common::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

std::string_view KindName(Kind kind);

struct Member;

// One JSON value as read or about to be written. Objects keep their members in document
// order with duplicates, numbers keep their spelling, so a value read and written back
// carries the same structure and number text.
class Value {
 public:
  Value() = default;  // null
  static Value Null();
  static Value Bool(bool value);
  // A number as spelled in JSON ("12", "-0.5", "1e3"); the spelling is not checked here.
  static Value NumberText(std::string spelling);
  static Value Integer(std::int64_t value);
  static Value String(std::string text);
  // A string written between quotes exactly as given, never escaped: for texts the
  // product formats itself from a fixed safe alphabet, such as dates with their "+hh:mm"
  // offset, which the encoder would otherwise turn into "\u002B".
  static Value VerbatimString(std::string ascii_text);
  static Value Array();
  static Value Object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_verbatim() const { return verbatim_; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors for the held kind; asking for another kind throws std::logic_error.
  bool as_bool() const;
  const std::string& number_text() const;
  const std::string& as_string() const;
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // The number as a whole integer when it is spelled as one (no fraction, no exponent)
  // and fits; nothing otherwise.
  std::optional<std::int64_t> as_int64() const;

  // Member lookups. Each reader of the product chooses its own; they are kept apart.
  const Value* FindLastExact(std::string_view name) const;
  const Value* FindFirstExact(std::string_view name) const;
  const Value* FindFirstIgnoringCase(std::string_view name) const;
  const Value* FindLastIgnoringCase(std::string_view name) const;
  // Exact first, then ignoring case (first such match).
  const Value* FindExactThenIgnoringCase(std::string_view name) const;
  Value* FindLastExact(std::string_view name);

  // Replaces the value of the last member of that exact name, or appends a member.
  Value& Set(std::string name, Value value);
  // Appends a member even when one of that name exists.
  Value& Append(std::string name, Value value);
  // Removes every member of that exact name; returns how many went.
  std::size_t Remove(std::string_view name);
  void PushBack(Value value);

  friend bool operator==(const Value&, const Value&);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool verbatim_ = false;
  std::string text_;  // number spelling or string content (UTF-8)
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value Value::Null() { return Value(); }

}  // namespace morvantel::common::json
