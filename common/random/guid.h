#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/random/random_source.h"

namespace morvantel::common::random {

// A 128-bit identifier, printed as 36 lower-case hexadecimal characters in groups of
// 8-4-4-4-12 (the byte order of the text is the byte order held here).
class Guid {
 public:
  Guid() = default;
  explicit Guid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A version-4 identifier from the given source.
  static Guid New(RandomSource& random);
  // Only the 36-character hyphenated form, hex digits in either case.
  static std::optional<Guid> Parse(std::string_view text);
  // Every usual text form, hex digits in either case: 32 digits; the hyphenated form, bare,
  // in braces or in parentheses; and the hexadecimal structure form
  // "{0x00112233,0x4455,0x6677,{0x88,0x99,0xaa,0xbb,0xcc,0xdd,0xee,0xff}}" (its numbers with
  // 1 to 8, 4, 4 and 2 digits, white space allowed between its parts). Nothing else: no
  // white space around the text, which the caller trims.
  static std::optional<Guid> ParseAnyForm(std::string_view text);

  std::string ToString() const;
  bool IsEmpty() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  friend bool operator==(const Guid&, const Guid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace morvantel::common::random
