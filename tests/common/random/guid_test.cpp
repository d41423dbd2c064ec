#include "common/random/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/param_names.h"

namespace morvantel::common::random {
namespace {

TEST(Guid, TextIsTheBytesInOrderInLowerCase) {
  const Guid guid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                   0xdd, 0xee, 0xff});
  EXPECT_EQ(guid.ToString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_FALSE(guid.IsEmpty());
}

TEST(Guid, DefaultIsEmpty) {
  EXPECT_TRUE(Guid().IsEmpty());
  EXPECT_EQ(Guid().ToString(), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, NewIsVersionFourWithTheRfc4122Variant) {
  SeededRandomSource random(9);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Guid guid = Guid::New(random);
    EXPECT_EQ(guid.bytes()[6] >> 4, 4);
    EXPECT_EQ(guid.bytes()[8] & 0xC0, 0x80);
    const std::string text = guid.ToString();
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Guid, NewFromTheSameSeedIsTheSame) {
  SeededRandomSource a(5);
  SeededRandomSource b(5);
  EXPECT_EQ(Guid::New(a), Guid::New(b));
  EXPECT_FALSE(Guid::New(SecureRandomInstance()).IsEmpty());
}

struct GuidParseCase {
  const char* text;
  const char* expected;  // nullptr: refused

  friend void PrintTo(const GuidParseCase& c, std::ostream* out) { *out << c.text; }
};

class GuidParse : public ::testing::TestWithParam<GuidParseCase> {};

TEST_P(GuidParse, AcceptsOnlyTheHyphenatedForm) {
  const std::optional<Guid> parsed = Guid::Parse(GetParam().text);
  if (GetParam().expected == nullptr) {
    EXPECT_FALSE(parsed.has_value()) << GetParam().text;
  } else {
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed->ToString(), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Random, GuidParse,
    ::testing::Values(GuidParseCase{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                    "0f8fad5b-d9cb-469f-a165-70867728950e"},
                      GuidParseCase{"0F8FAD5B-D9CB-469F-A165-70867728950E",
                                    "0f8fad5b-d9cb-469f-a165-70867728950e"},
                      GuidParseCase{"0f8FaD5b-D9cb-469F-a165-70867728950E",
                                    "0f8fad5b-d9cb-469f-a165-70867728950e"},
                      GuidParseCase{"00000000-0000-0000-0000-000000000000",
                                    "00000000-0000-0000-0000-000000000000"},
                      GuidParseCase{"", nullptr},
                      GuidParseCase{"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
                      GuidParseCase{"0f8fad5b-d9cb-469f-a165-70867728950e0", nullptr},
                      GuidParseCase{"0f8fad5bd9cb469fa16570867728950e", nullptr},
                      GuidParseCase{"{0f8fad5b-d9cb-469f-a165-70867728950e}", nullptr},
                      GuidParseCase{"{f8fad5b-d9cb-469f-a165-70867728950}", nullptr},
                      GuidParseCase{"0f8fad5-bd9cb-469f-a165-70867728950e", nullptr},
                      GuidParseCase{"0f8fad5b-d9cb-469fa-165-70867728950e", nullptr},
                      GuidParseCase{"0f8fad5b_d9cb_469f_a165_70867728950e", nullptr},
                      GuidParseCase{"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
                      GuidParseCase{"0f8fad5b-d9cb-469f-a165-7086772895 e", nullptr},
                      GuidParseCase{" 0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
                      GuidParseCase{"0x8fad5b-d9cb-469f-a165-70867728950e", nullptr},
                      GuidParseCase{"+f8fad5b-d9cb-469f-a165-70867728950e", nullptr}),
    morvantel::test_names::NamedByText([](const GuidParseCase& c) { return std::string(c.text); }));

class GuidParseAnyForm : public ::testing::TestWithParam<GuidParseCase> {};

TEST_P(GuidParseAnyForm, AcceptsTheUsualFormsInEitherCase) {
  const std::optional<Guid> parsed = Guid::ParseAnyForm(GetParam().text);
  if (GetParam().expected == nullptr) {
    EXPECT_FALSE(parsed.has_value()) << GetParam().text;
  } else {
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed->ToString(), GetParam().expected);
  }
}

constexpr const char* kAnyFormGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

INSTANTIATE_TEST_SUITE_P(
    Random, GuidParseAnyForm,
    ::testing::Values(
        GuidParseCase{"0f8fad5b-d9cb-469f-a165-70867728950e", kAnyFormGuid},
        GuidParseCase{"0F8FAD5BD9CB469FA16570867728950E", kAnyFormGuid},
        GuidParseCase{"{0F8FAD5B-D9CB-469F-A165-70867728950E}", kAnyFormGuid},
        GuidParseCase{"(0f8fad5b-d9cb-469f-a165-70867728950e)", kAnyFormGuid},
        GuidParseCase{"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
                      kAnyFormGuid},
        GuidParseCase{
            "{0xf8fad5b, 0xD9CB, 0X469F, {0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0xe}}",
            kAnyFormGuid},
        GuidParseCase{"", nullptr}, GuidParseCase{"hello", nullptr},
        GuidParseCase{"{0f8fad5b-d9cb-469f-a165-70867728950e)", nullptr},
        GuidParseCase{"[0f8fad5b-d9cb-469f-a165-70867728950e]", nullptr},
        GuidParseCase{"0f8fad5bd9cb469fa16570867728950g", nullptr},
        GuidParseCase{" 0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
        GuidParseCase{"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95}}", nullptr},
        GuidParseCase{"{0x10f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
                      nullptr},
        GuidParseCase{"{0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
                      nullptr},
        GuidParseCase{"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}x",
                      nullptr}));

TEST(Guid, ParseGivesBackWhatToStringWrote) {
  SeededRandomSource random(11);
  for (int i = 0; i < 50; ++i) {
    const Guid guid = Guid::New(random);
    EXPECT_EQ(Guid::Parse(guid.ToString()), guid);
  }
}

}  // namespace
}  // namespace morvantel::common::random
