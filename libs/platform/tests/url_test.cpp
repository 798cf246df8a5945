/*
 * Checks how URL text is split into scheme, host, port, path and query, and what is then derived
 * from the parts: the effective port, whether the host is loopback, decoded form pairs and
 * resolved references. Most tests run a table through the parser and compare the parsed fields or
 * the error text. Hosts that merely begin like an IPv4 address recur throughout, because they must
 * be read as names.
 */
#include <gtest/gtest.h>

#include "platform/url/url.hpp"

namespace url = orvane::platform::url;

// The scheme comes back in lower case while the host keeps its spelling. User info and port are
// left out of the host, and the brackets of an IPv6 address stay in it. A missing host or query is
// nullopt, which differs from an empty one.
TEST(Url, SplitsLikeATransferWouldConnect) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    std::optional<std::string> host;
    const char* path;
    std::optional<std::string> query;
  } cases[] = {
      {"HTTPS://Api.Example.com:8443/v1/x?a=1#top", true, "https", "Api.Example.com", "/v1/x",
       "a=1"},
      {"http://127.0.0.1.example.com/x", true, "http", "127.0.0.1.example.com", "/x", std::nullopt},
      {"http://127.0.0.1.example.com:81?q", true, "http", "127.0.0.1.example.com", "", "q"},
      {"http://user:pw@127.0.0.1:99", true, "http", "127.0.0.1", "", std::nullopt},
      {"http://[::1]:8080/p", true, "http", "[::1]", "/p", std::nullopt},
      {"ov-launcher://auth?code=1&state=2", true, "ov-launcher", "auth", "", "code=1&state=2"},
      {"ov-launcher:launch/x", true, "ov-launcher", std::nullopt, "launch/x", std::nullopt},
      {"mailto:someone@example.com", true, "mailto", std::nullopt, "someone@example.com",
       std::nullopt},
      {"http://[::1/x", false, "", std::nullopt, "", std::nullopt},
      {"1http://x", false, "", std::nullopt, "", std::nullopt},
      {"no scheme here", false, "", std::nullopt, "", std::nullopt},
      {"http://a b/", false, "", std::nullopt, "", std::nullopt},
      {"/relative/path", false, "", std::nullopt, "", std::nullopt},
      {"http://x/%zz", false, "", std::nullopt, "", std::nullopt},
      {"http://h:65536/", false, "", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    // A refused text has no fields to compare, so the remaining columns of such a row are fillers.
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
    EXPECT_EQ(u->query, c.query) << c.text;
  }
}

TEST(Url, FormPairsDecode) {
  // A plus sign becomes a space and %41 becomes A, while the invalid escape %zz stays as written.
  // The empty piece between the two ampersands yields no pair, but a name without a value and a
  // value without a name both do, hence four.
  const auto pairs = url::form_pairs("a=1+2&b=%41%zz&&c&=v");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "A%zz"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"", "v"}));
}

TEST(Url, PortsWithTheSchemeDefault) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> written;
    // The written port wins; without one, http gives 80 and https 443. A scheme such as ftp has no
    // default here, so the result is empty.
    std::optional<std::uint16_t> effective;
  } cases[] = {
      {"http://h/", std::nullopt, 80},          {"HTTPS://h/", std::nullopt, 443},
      {"http://h:8080/", 8080, 8080},           {"https://h:443/", 443, 443},
      {"http://h:/x", std::nullopt, 80},        {"http://[::1]:65535", 65535, 65535},
      {"ftp://h/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->port, c.written) << c.text;
    EXPECT_EQ(url::effective_port(*u), c.effective) << c.text;
  }
}

// A port is one to five digits up to 65535, whatever the host looks like; an empty one is none.
TEST(Url, APortIsANumberWithinRange) {
  // Length counts as well as value: 000080 has six digits and is out of range, though 080 is read
  // as 80.
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
    const char* error;  // empty: the text parses
  } cases[] = {
      {"http://h:x/", std::nullopt, "the port is not a number"},
      {"http://h:/x", std::nullopt, ""},
      {"http://h:1x/", std::nullopt, "the port is not a number"},
      {"http://a:b@c:d/", std::nullopt, "the port is not a number"},
      {"http://[::1]:x/", std::nullopt, "the port is not a number"},
      {"http://h:65536/", std::nullopt, "the port is out of range"},
      {"http://127.0.0.1:abc/x", std::nullopt, "the port is not a number"},
      {"http://127.0.0.1:abc", std::nullopt, "the port is not a number"},
      {"ov-launcher://launch:x/orvane-sample", std::nullopt, "the port is not a number"},
      {"http://127.0.0.1.example.com:8x/", std::nullopt, "the port is not a number"},
      {"http://h:000080/", std::nullopt, "the port is out of range"},
      {"http://h:99999999999999999999/", std::nullopt, "the port is out of range"},
      {"http://[::1]y/", std::nullopt, "invalid host"},
      {"http://h:080/", 80, ""},
      {"http://127.0.0.1:8080/x", 8080, ""},
  };
  for (const auto& c : cases) {
    auto u = url::parse_or_error(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(u) << c.text << ": " << u.error();
      EXPECT_EQ(u->port, c.port) << c.text;
    } else {
      ASSERT_FALSE(u) << c.text;
      EXPECT_EQ(u.error(), c.error) << c.text;
    }
  }
  // A bad port is refused on either side, in the reference as well as in the base.
  EXPECT_FALSE(url::resolve("http://127.0.0.1:5/a", "http://127.0.0.1:abc/x"));
  EXPECT_FALSE(url::resolve("http://127.0.0.1:abc/a", "x"));
}

TEST(Url, LoopbackHosts) {
  struct Case {
    const char* text;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080/x", true},
      {"http://127.9.8.7/", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9/", true},
      {"http://127.0.0.1.example.com", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://example.com/127.0.0.1", false},
      {"http://127.1/", false},  // not an IPv4 address in a URL, so never trusted as one
      {"mailto:x@127.0.0.1", false},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(url::is_loopback(*u), c.loopback) << c.text;
  }
}

TEST(Url, ResolvesReferencesAgainstTheRequestUrl) {
  // A relative path replaces what follows the last slash, here index.json, and the base's query is
  // dropped. Surplus ".." segments stop at the root, so four of them from /a/b/ still give /up.
  const std::string base = "http://127.0.0.1:5/a/b/index.json?x=1";
  struct Case {
    const char* ref;
    const char* resolved;
  } cases[] = {
      {"other.json", "http://127.0.0.1:5/a/b/other.json"},
      {"../x", "http://127.0.0.1:5/a/x"},
      {"/root", "http://127.0.0.1:5/root"},
      {"//127.0.0.2:5/y", "http://127.0.0.2:5/y"},
      {"https://h:6/z?q", "https://h:6/z?q"},
      {"?q=2", "http://127.0.0.1:5/a/b/index.json?q=2"},
      {"../../../../up", "http://127.0.0.1:5/up"},
  };
  for (const auto& c : cases) {
    auto r = url::resolve(base, c.ref);
    ASSERT_TRUE(r) << c.ref << ": " << r.error();
    EXPECT_EQ(*r, c.resolved) << c.ref;
  }
  EXPECT_EQ(url::resolve("http://127.0.0.1.example.com:81/a/b", "/root"),
            "http://127.0.0.1.example.com:81/root");
  EXPECT_EQ(url::resolve("http://127.0.0.1.example.com/a/b", "c?d"),
            "http://127.0.0.1.example.com/a/c?d");
  // Resolution fails when the reference itself does not parse, and also when the base has no
  // scheme.
  EXPECT_FALSE(url::resolve(base, "http://a b/"));
  EXPECT_FALSE(url::resolve("relative/base", "x"));
}
