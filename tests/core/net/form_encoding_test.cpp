#include "core/net/form_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvantel::core::net {
namespace {

TEST(FormEncodingTest, ComponentsAreEncodedAsAFormSendsThem) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"two words", "two+words"},
      {"a+b&c=d%e", "a%2Bb%26c%3Dd%25e"},
      {"~!'()/?#:@", "%7E%21%27%28%29%2F%3F%23%3A%40"},
      {"urn:ietf:params:oauth:grant-type:device_code",
       "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
      {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},  // é and € as their UTF-8 bytes
      {std::string("\r\n\0\x7F", 4), "%0D%0A%00%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeFormComponent(c.text), c.encoded);
  }
}

TEST(FormEncodingTest, FieldsKeepTheirOrderAndEmptyValuesKeepTheirName) {
  EXPECT_EQ(EncodeForm({{"client_id", "setup cli"}, {"scope", ""}, {"a&b", "c=d"}}),
            "client_id=setup+cli&scope=&a%26b=c%3Dd");
  EXPECT_EQ(EncodeForm({}), "");
}

}  // namespace
}  // namespace morvantel::core::net
