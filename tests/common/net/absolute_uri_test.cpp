// Reading the scheme, host and written port of absolute URIs, as the port inventory does
// with the listen addresses and service URLs of host configuration files.

#include "common/net/absolute_uri.h"

#include <gtest/gtest.h>

namespace morvantel::common::net {
namespace {

struct Parsed {
  std::string text;
  std::string scheme;
  bool has_authority;
  std::string host;
  std::optional<int> port;
};

TEST(AbsoluteUriTest, ReadsSchemeHostAndWrittenPort) {
  const std::vector<Parsed> cases{
      {"http://127.0.0.1:5005", "http", true, "127.0.0.1", 5005},
      {"HTTPS://Example.org:5443/path?q=1#f", "https", true, "Example.org", 5443},
      {"http://localhost", "http", true, "localhost", std::nullopt},
      {"http://localhost/", "http", true, "localhost", std::nullopt},
      {"http://localhost:/", "http", true, "localhost", std::nullopt},
      {"http://user:secret@host:5006/", "http", true, "host", 5006},
      {"http://[::]:5007", "http", true, "[::]", 5007},
      {"http://[fe80::1%25eth0]:5008", "http", true, "[fe80::1%25eth0]", 5008},
      {"http://*:5009", "http", true, "*", 5009},
      {"http://+:5010", "http", true, "+", 5010},
      {"http://h:05011", "http", true, "h", 5011},
      {"http://h:0", "http", true, "h", 0},
      {"http://h:65535", "http", true, "h", 65535},
      {"http://h\\x:5012", "http", true, "h", std::nullopt},
      {"net.tcp://host:808/svc", "net.tcp", true, "host", 808},
      {"mailto:someone@example.org", "mailto", false, "", std::nullopt},
      {"localhost:5005", "localhost", false, "", std::nullopt},
      {"file:///C:/x", "file", true, "", std::nullopt},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<AbsoluteUri> uri = ParseAbsoluteUri(c.text);
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(uri->scheme, c.scheme);
    EXPECT_EQ(uri->has_authority, c.has_authority);
    EXPECT_EQ(uri->host, c.host);
    EXPECT_EQ(uri->explicit_port, c.port);
  }
}

TEST(AbsoluteUriTest, RefusesTextsThatAreNoAbsoluteUri) {
  for (const std::string text : {
           "",
           "5005",
           "127.0.0.1:5005",  // a scheme begins with a letter
           ":5005",
           "/relative/path",
           "ht tp://h:5005",
           "http://h:65536",
           "http://h:99999999999",
           "http://h:50a5",
           "http://h:-1",
           "http://:5005",  // a port without a host
           "http://[::1:5005",
           "http://[]:5005",
           "http://[zz::1]:5005",
           "http://h]:5005",
           "http://bad host:5005",
           "http://h%zz:5005",
           "http://h:5005:5006",
       }) {
    EXPECT_FALSE(ParseAbsoluteUri(text).has_value()) << text;
  }
}

TEST(AbsoluteUriTest, DefaultPortsAreThoseOfTheWebSchemesOnly) {
  EXPECT_EQ(DefaultPortOf("http"), 80);
  EXPECT_EQ(DefaultPortOf("HTTP"), 80);
  EXPECT_EQ(DefaultPortOf("https"), 443);
  EXPECT_EQ(DefaultPortOf("net.tcp"), std::nullopt);
  EXPECT_EQ(DefaultPortOf("ftp"), std::nullopt);
  EXPECT_EQ(DefaultPortOf(""), std::nullopt);
}

}  // namespace
}  // namespace morvantel::common::net
