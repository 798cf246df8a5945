/*
 * Checks the small text helpers behind the HTTP code: shortening a body for an error message,
 * trimming a URL, hex and digest output, and reading error codes from GraphQL replies. All of it
 * runs on literal input without a server.
 */
#include <gtest/gtest.h>

#include "kiv-core/repo/http_helpers.hpp"
#include "platform/json/parse.hpp"

namespace kiv {
namespace {

TEST(kivRepoHttp, SummarizeBody) {
  // Two bytes per character make this 600 bytes but 300 characters. It must come back whole, which
  // shows that the limit counts characters; 301 x's are cut to 300 plus "...".
  const std::string two_byte_300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  short text\n", "short text"},
      {two_byte_300, two_byte_300},
      {std::string(301, 'x'), std::string(300, 'x') + "..."},
      {" \t\n\xC2\xA0\xE3\x80\x80", ""},
      {"\xE2\x80\x83"
       "a\xE2\x80\xA8",
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_body(c.in), c.out) << c.in;
}

TEST(kivRepoHttp, SmallHelpers) {
  EXPECT_EQ(url_without_query("https://r.test/a"), "https://r.test/a");
  EXPECT_EQ(url_without_query("?a"), "");
  // The cut is at the first "?", so a second one and the fragment go with it.
  EXPECT_EQ(url_without_query("https://r.test/a?x=1?y#f"), "https://r.test/a");
  EXPECT_EQ(kiv_user_agent(), "kiv/1.0.2");
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(hex_encode(std::string_view("\x00\xAB", 2)), "00ab");
  EXPECT_EQ(hex_encode(std::string_view()), "");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto e = network_error("https://r.test", "connection refused");
  EXPECT_EQ(e.message(), "https://r.test: connection refused");
}

TEST(kivRepoHttp, GraphQlCodes) {
  auto error_with = [](const char* extensions) {
    auto v = orvane::platform::json::parse(extensions);
    return GraphQlError{"m", *v};
  };
  // The value is lower-cased, but the key "code" must match exactly and hold a string.
  EXPECT_EQ(graphql_error_code(error_with(R"({"code": "UN_AUTH_3"})")), "un_auth_3");
  EXPECT_FALSE(graphql_error_code(error_with(R"({"code": 401})")));
  EXPECT_FALSE(graphql_error_code(error_with(R"({"Code": "x"})")));
  EXPECT_FALSE(graphql_error_code(GraphQlError{"m", std::nullopt}));

  // Any error in the list may carry the code, not just the first. Case is ignored, yet a leading
  // space is not, and a body that does not decode fully, through trailing text or a missing
  // message, counts as false.
  struct Case {
    const char* body;
    bool unauthenticated;
  } cases[] = {
      {"", false},
      {"[]", false},
      {"{}", false},
      {R"({"errors": [{"message": "a"}, {"message": "b", "extensions": {"code": "UnAuthenticated"}}]})",
       true},
      {R"({"errors": [{"message": "b", "extensions": {"code": " unauthenticated"}}]})", false},
      {R"({"errors": [{"message": "b", "extensions": {"code": "unauthenticated"}}]} x)", false},
      {R"({"errors": [{"extensions": {"code": "unauthenticated"}}]})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_unauthenticated_response(c.body), c.unauthenticated) << c.body;
}

}  // namespace
}  // namespace kiv
