// Feeds arbitrary bytes to the PE version-resource reader as an image. It either finds a
// string, finds none, or refuses the image with PeFormatError; any other end is a fault.
// What it finds is UTF-8, and an ASCII product version it finds reads back the same from
// a clean image that carries it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/pe/pe_version_reader.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/pe_builder.h"

namespace pe = morvantel::common::pe;
using morvantel::fuzz::Require;

namespace {

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool IsPrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::string> Read(std::span<const std::uint8_t> image, std::string_view key) {
  try {
    return pe::PeVersionReader::ReadStringFromImage(image, key);
  } catch (const pe::PeFormatError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  Read(image, "FileVersion");
  const std::optional<std::string> version = Read(image, "ProductVersion");
  if (!version) return 0;
  Require(IsUtf8(*version), "a version string is not UTF-8");
  if (IsPrintableAscii(*version)) {
    const auto rebuilt = morvantel::testing::PeBuilder().ProductVersion(*version).Build();
    Require(Read(rebuilt, "ProductVersion") == version,
            "a clean image of the version found reads back otherwise");
  }
  return 0;
}
