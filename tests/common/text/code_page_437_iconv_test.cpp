#include "common/text/code_page_437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace morvantel::common::text {
namespace {

// The whole high half against the C library's own table of the code page.
TEST(Cp437DecodeTest, TheHighHalfIsTheCodePagesAsTheCLibraryKnowsIt) {
  const iconv_t convert = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(::iconv(convert, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1))
        << byte;
    EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(byte))),
              std::string(out, sizeof out - out_left))
        << "byte " << byte;
  }
  ::iconv_close(convert);
}

}  // namespace
}  // namespace morvantel::common::text
