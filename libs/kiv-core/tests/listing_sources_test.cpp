/*
 * Checks how the list of sources is put together from the built-in URL, extra URLs and configured
 * repositories, and which request headers each source ends up with. Header values can come from
 * the configuration, from an environment variable or from a lookup, and a name that none of them
 * fills is reported as missing. The main test flattens each result to text, so one comparison
 * covers order, headers, missing names and warnings together. The variables are set before each
 * call that reads them. The remaining tests cover building sources from a context, parsing the
 * variable and naming keyring entries.
 */
#include <gtest/gtest.h>

#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/header_secrets.hpp"
#include "kiv-core/repo/listing_sources.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

using orvane::testing::ScopedEnv;

// The lookup stands in for the keyring: it knows one value.
const HeaderSecretLookup kLookup = [](std::string_view url,
                                      std::string_view name) -> std::optional<std::string> {
  // Both strings must match exactly, so the lookup has to be asked with the URL in its form
  // without a trailing slash.
  if (url == "https://c.test/l.json" && name == "X-Secret") return "from-keyring";
  return std::nullopt;
};

RepoConfig repo(std::string url,
                std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  // An empty value marks a header whose value must be found elsewhere: `X-Secret` gets it from the
  // lookup, while `Authorization` is reported missing unless the variable supplies it.
  RepoConfig r;
  r.url = std::move(url);
  for (const auto& [k, v] : headers) r.headers.set(k, v);
  return r;
}

// The configured source whose headers cannot be sent, as every case below sees it.
const std::string kBadSource =
    "https://bad.test [X-Ok=ok ] missing: | https://bad.test: header X-Bad is not sent: its name "
    "must be an HTTP token and its value may not hold line breaks or NUL | https://bad.test: "
    "header Bad Name is not sent: its name must be an HTTP token and its value may not hold line "
    "breaks or NUL\n";

// Every header is followed by a space, the last one too, which is why the expected texts read
// `[X-Reg=r ]`. `missing:` is printed even when no name follows it.
std::string describe(const std::vector<ListingSource>& sources) {
  std::string out;
  for (const auto& s : sources) {
    out += s.url + (s.is_builtin ? " (built-in)" : "") + " [";
    for (const auto& [k, v] : s.headers) out += k + "=" + v + " ";
    out += "] missing:";
    for (const auto& m : s.missing_headers) out += " " + m;
    for (const auto& w : s.warnings) out += " | " + w;
    out += "\n";
  }
  return out;
}

// The built-in source comes first, then the extra URLs, then the configured ones not yet listed.
// URLs that differ only in trailing slashes count as one and the first spelling is kept: of the
// two `e.test` extras one survives, and it takes its header from the entry configured with two
// slashes. The second `c.test` entry is dropped along with `X-Never`.
TEST(kivListingSources, OrderHeadersAndOverrides) {
  const std::vector<RepoConfig> repos = {
      repo("https://c.test/l.json", {{"X-Secret", ""}, {"Authorization", ""}, {"X-Plain", "p"}}),
      repo("https://c.test/l.json/", {{"X-Never", "second entry"}}),
      repo("https://reg.test/kiv.json", {{"X-Reg", "r"}}),
      repo("https://e.test//", {{"X-From-Config", "c"}}),
      repo("https://bad.test",
           {{"X-Bad", "a\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"X-Ok", "ok"}}),
  };
  struct Case {
    const char* name;
    const char* env;  // KIV_REPO_HEADERS
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {"order, trailing slash, built-in configured, keyring, missing names",
       nullptr,
       {"https://e.test/", "https://e.test", "https://x.test/?q"},
       "https://reg.test/kiv.json (built-in) [X-Reg=r ] missing:\n"
       "https://e.test/ [X-From-Config=c ] missing:\n"
       "https://x.test/?q [] missing:\n"
       "https://c.test/l.json [X-Secret=from-keyring X-Plain=p ] missing: "
       "Authorization\n" +
           kBadSource},
      {"overrides replace in place, fill the missing, keep case, exact keys only",
       "https://c.test/l.json/|Authorization: Bearer t, "
       "X-Plain:q;https://c.test/l.json|x-plain:lower;"
       "https://c.test|X-Prefix:no; https://x.test/ | X-Q : 1:2 ;",
       {"https://x.test/?q", "https://x.test"},
       "https://reg.test/kiv.json (built-in) [X-Reg=r ] missing:\n"
       "https://x.test/?q [] missing:\n"
       "https://x.test [X-Q=1:2 ] missing:\n"
       "https://c.test/l.json [X-Secret=from-keyring Authorization=Bearer t X-Plain=q "
       "x-plain=lower ] missing:\n"
       "https://e.test// [X-From-Config=c ] missing:\n" +
           kBadSource},
      {"an override value with CR is never sent",
       "https://e.test|X-From-Config:a\rb",
       {},
       "https://reg.test/kiv.json (built-in) [X-Reg=r ] missing:\n"
       "https://c.test/l.json [X-Secret=from-keyring X-Plain=p ] missing: Authorization\n"
       "https://e.test// [] missing: | https://e.test//: header X-From-Config is not sent: its "
       "name must be an HTTP token and its value may not hold line breaks or NUL\n" +
           kBadSource},
  };
  // In the second case `X-Plain` is replaced where it stands and `x-plain` is added as a separate
  // header, since names are compared with their case. `X-Q : 1:2` splits at the first colon,
  // giving `1:2`. In the third, the bad override does not fall back to the configured `c`.
  for (const auto& c : cases) {
    ScopedEnv env("KIV_REPO_HEADERS", c.env);
    EXPECT_EQ(describe(headers_for_url("https://reg.test/kiv.json", repos, c.extra, kLookup)),
              c.expected)
        << c.name;
  }
}

TEST(kivListingSources, ContextSources) {
  Config config;
  config.repositories.push_back(repo("https://reg.test/kiv.json/", {{"X-Reg", "r"}}));
  // The base URL ends in a slash and the source becomes `kiv.json` beneath it. The configured
  // entry for that address has its own trailing slash, yet it merges into the built-in source and
  // lends it `X-Reg`.
  KivContext ctx = new_kiv_context("/h", std::move(config), "https://reg.test/");
  ScopedEnv env("KIV_REPO_HEADERS", nullptr);
  const auto sources = listing_sources(ctx, {});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].url, "https://reg.test/kiv.json");
  EXPECT_TRUE(sources[0].is_builtin);
  EXPECT_EQ(sources[0].headers, (HeaderList{{"X-Reg", "r"}}));
}

TEST(kivListingSources, ParseRepoHeadersEnv) {
  // Blank segments are skipped, as are `:x`, which has no name, and `noColon`. The two `a.test`
  // groups join into one list that keeps both `A` values in order, and `b.test` stays as a key
  // with no headers.
  const auto o = parse_repo_headers_env(
      " ;;  https://a.test/ |A:1,:x,,noColon, B : two ;https://a.test|A:2;https://b.test|;  ");
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(*o.find("https://a.test"), (HeaderList{{"A", "1"}, {"B", "two"}, {"A", "2"}}));
  EXPECT_TRUE(o.find("https://b.test")->empty());
  EXPECT_TRUE(parse_repo_headers_env("no bar here").empty());
}

TEST(kivListingSources, KeyringUserNames) {
  // The URL keeps its case and loses its trailing slashes, while the header name is lowered, so
  // spellings of a name that differ only in case share one entry.
  EXPECT_EQ(header_keyring_user("https://R.test/a//", "X-Token"),
            "header https://R.test/a x-token");
  // Unset, empty and exactly `0` leave the keyring in use. The value is not trimmed or read as a
  // word, so ` 0 ` and `false` both turn it off.
  struct Case {
    const char* value;
    bool used;
  } cases[] = {{nullptr, true}, {"", true},       {"0", true},   {"1", false},
               {"no", false},   {"false", false}, {" 0 ", false}};
  for (const auto& c : cases) {
    ScopedEnv env("KIV_NO_KEYRING", c.value);
    EXPECT_EQ(open_keyring_entry("api_key").has_value(), c.used) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace kiv
