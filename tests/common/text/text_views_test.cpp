#include "common/text/text_views.h"

#include <gtest/gtest.h>

namespace morvantel::common::text {
namespace {

TEST(XmlLocalNameTest, ThePrefixAndItsColonGo) {
  EXPECT_EQ(XmlLocalName("x:Setting"), "Setting");
  EXPECT_EQ(XmlLocalName("Setting"), "Setting");
  EXPECT_EQ(XmlLocalName("a:b:Setting"), "Setting");
  EXPECT_EQ(XmlLocalName("x:"), "");
  EXPECT_EQ(XmlLocalName(""), "");
}

TEST(OwnedCopyTest, CopiesTheTextAndKeepsNothingAsNothing) {
  std::string source = "value";
  const std::optional<std::string> copy = OwnedCopy(std::string_view(source));
  source = "changed";
  EXPECT_EQ(copy, "value");
  EXPECT_EQ(OwnedCopy(std::nullopt), std::nullopt);
  EXPECT_EQ(OwnedCopy(std::string_view()), "");
}

}  // namespace
}  // namespace morvantel::common::text
