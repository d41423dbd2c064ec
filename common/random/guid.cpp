#include "common/random/guid.h"

#include <algorithm>

namespace morvantel::common::random {
namespace {

constexpr std::size_t kTextLength = 36;
constexpr bool IsHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

// Reads the hexadecimal structure form part by part: the punctuation between the numbers
// is fixed, white space may stand between any two parts.
class StructureFormReader {
 public:
  explicit StructureFormReader(std::string_view text) : text_(text) {}

  bool Expect(char c) {
    SkipWhiteSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // "0x" and 1 to `width` digits, appended to `digits` padded on the left to `width`.
  bool Number(std::size_t width, std::string& digits) {
    SkipWhiteSpace();
    if (text_.substr(at_, 2) != "0x" && text_.substr(at_, 2) != "0X") return false;
    at_ += 2;
    const std::size_t start = at_;
    while (at_ < text_.size() && HexValue(text_[at_]) >= 0) ++at_;
    const std::size_t count = at_ - start;
    if (count == 0 || count > width) return false;
    digits.append(width - count, '0');
    digits.append(text_.substr(start, count));
    return true;
  }
  bool AtEnd() {
    SkipWhiteSpace();
    return at_ == text_.size();
  }

 private:
  void SkipWhiteSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The 32 digits of the structure form in the order of the hyphenated form.
std::optional<std::string> StructureFormDigits(std::string_view text) {
  StructureFormReader reader(text);
  std::string digits;
  if (!reader.Expect('{') || !reader.Number(8, digits) || !reader.Expect(',') ||
      !reader.Number(4, digits) || !reader.Expect(',') || !reader.Number(4, digits) ||
      !reader.Expect(',') || !reader.Expect('{')) {
    return std::nullopt;
  }
  for (int i = 0; i < 8; ++i) {
    if (i > 0 && !reader.Expect(',')) return std::nullopt;
    if (!reader.Number(2, digits)) return std::nullopt;
  }
  if (!reader.Expect('}') || !reader.Expect('}') || !reader.AtEnd()) return std::nullopt;
  return digits;
}

std::string Hyphenated(std::string_view digits) {
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += digits[i];
  }
  return text;
}

}  // namespace

Guid Guid::New(RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.Fill(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Guid(bytes);
}

std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    if (IsHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = HexValue(text[i]);
    if (value < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | value);
    ++nibble;
  }
  return Guid(bytes);
}

std::optional<Guid> Guid::ParseAnyForm(std::string_view text) {
  constexpr std::size_t kDigitCount = 32;
  if (text.size() == kDigitCount) {
    return IsHexDigits(text) ? Parse(Hyphenated(text)) : std::nullopt;
  }
  if (text.size() == kTextLength + 2 && ((text.front() == '{' && text.back() == '}') ||
                                         (text.front() == '(' && text.back() == ')'))) {
    return Parse(text.substr(1, kTextLength));
  }
  if (text.size() == kTextLength) return Parse(text);
  if (text.starts_with('{')) {
    const std::optional<std::string> digits = StructureFormDigits(text);
    return digits ? Parse(Hyphenated(*digits)) : std::nullopt;
  }
  return std::nullopt;
}

std::string Guid::ToString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes_[i] >> 4];
    text += kDigits[bytes_[i] & 0x0F];
  }
  return text;
}

bool Guid::IsEmpty() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace morvantel::common::random
