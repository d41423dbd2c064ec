// The host, scheme and origin readings that the install verb, the host-name readers, the
// credential check and the Store endpoints take from the one URL module.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/net/absolute_uri.h"
#include "common/net/url_resolution.h"

namespace morvantel::common::net {
namespace {

TEST(UrlReadingTest, HostOfAbsoluteUriReadsOnlyTheHost) {
  const struct {
    const char* uri;
    std::optional<std::string> host;
  } cases[] = {
      {"https://tenant.example.ai/path", "tenant.example.ai"},
      {"https://user:secret@tenant.example.ai:8443/", "tenant.example.ai"},
      {"HTTP://Host.AI", "Host.AI"},
      {"https://host.ai\\evil.example/", "host.ai"},
      {"https://host.ai?x=1", "host.ai"},
      {"https://a@b@host.ai#f", "host.ai"},
      {"http://[::1]:5005/", "[::1]"},
      // Read for the name alone: a port that no URL may carry does not hide the host.
      {"https://host.ai:port", "host.ai"},
      {"mailto:someone@example.ai", ""},
      {"http://[::1", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://", std::nullopt},
      {"x:", std::nullopt},
      {"1http://host.ai", std::nullopt},
      {"://host.ai", std::nullopt},
      {"host.ai", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> host = HostOfAbsoluteUri(c.uri);
    EXPECT_EQ(host ? std::optional<std::string>(std::string(*host)) : std::nullopt, c.host)
        << c.uri;
  }
}

TEST(UrlReadingTest, WithoutSchemeDropsEverythingUpToTheFirstSchemeSeparator) {
  const struct {
    const char* text;
    const char* rest;
  } cases[] = {
      {"https://portal.example/", "portal.example/"},
      {"portal.example", "portal.example"},
      {"HTTP://h:80/a://b", "h:80/a://b"},
      {"://h", "h"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutScheme(c.text), c.rest) << c.text;
}

TEST(UrlReadingTest, OriginTextWritesTheSchemeHostAndAPortOtherThanTheDefault) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Store.Example/api/register", "https://store.example"},
      {"https://store.example:443/x", "https://store.example"},
      {"http://store.example:80", "http://store.example"},
      {"http://store.example:8080/x/", "http://store.example:8080"},
      {"https://user:secret@store.example:9443/", "https://store.example:9443"},
      {"http://[::1]:5005/", "http://[::1]:5005"},
  };
  for (const auto& c : cases) {
    const std::optional<UrlParts> parts = SplitHttpUrl(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url;
    EXPECT_EQ(OriginText(*parts), c.origin) << c.url;
  }
  EXPECT_EQ(SplitHttpUrl("not a url"), std::nullopt);
  EXPECT_EQ(SplitHttpUrl("/relative/path"), std::nullopt);
}

TEST(UrlReadingTest, OriginAndResolvedReferences) {
  EXPECT_EQ(OriginOf("HTTPS://Gate.Example/x"), (UrlOrigin{"https", "gate.example", 443}));
  EXPECT_EQ(OriginOf("http://gate.example:8080"), (UrlOrigin{"http", "gate.example", 8080}));
  EXPECT_EQ(OriginOf("gate.example"), std::nullopt);
  EXPECT_EQ(ResolveUrlReference("https://a.example/x/y", "../z"), "https://a.example/z");
  EXPECT_EQ(ResolveUrlReference("https://a.example/x/y", "http://b.example/"), "http://b.example/");
  EXPECT_EQ(ResolveUrlReference("no base", "/z"), std::nullopt);
}

}  // namespace
}  // namespace morvantel::common::net
