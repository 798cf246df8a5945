#include <gtest/gtest.h>

#include "platform/url/url.hpp"

namespace url = orvane::platform::url;

TEST(Url, SplitsLikeATransferWouldConnect) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    std::optional<std::string> host;
    const char* path;
    std::optional<std::string> query;
  } cases[] = {
      {"HTTPS://Api.Example.com:8443/v1/x?a=1#top", true, "https", "Api.Example.com", "/v1/x", "a=1"},
      {"http://127.0.0.1.example.com/x", true, "http", "127.0.0.1.example.com", "/x", std::nullopt},
      {"http://user:pw@127.0.0.1:99", true, "http", "127.0.0.1", "", std::nullopt},
      {"http://[::1]:8080/p", true, "http", "[::1]", "/p", std::nullopt},
      {"ov-launcher://auth?code=1&state=2", true, "ov-launcher", "auth", "", "code=1&state=2"},
      {"ov-launcher:launch/x", true, "ov-launcher", std::nullopt, "launch/x", std::nullopt},
      {"mailto:someone@example.com", true, "mailto", std::nullopt, "someone@example.com", std::nullopt},
      {"http://[::1/x", false, "", std::nullopt, "", std::nullopt},
      {"1http://x", false, "", std::nullopt, "", std::nullopt},
      {"no scheme here", false, "", std::nullopt, "", std::nullopt},
      {"http://a b/", false, "", std::nullopt, "", std::nullopt},
      {"/relative/path", false, "", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
    EXPECT_EQ(u->query, c.query) << c.text;
  }
}

TEST(Url, FormPairsDecode) {
  const auto pairs = url::form_pairs("a=1+2&b=%41%zz&&c&=v");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "A%zz"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"", "v"}));
}
