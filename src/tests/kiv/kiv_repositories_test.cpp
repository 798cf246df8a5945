// Repositories, listings and the package browser against the fake repository, with a real
// Secret Service on a private bus for header values.
#include <sys/stat.h>

#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/repo/listing_fetch.hpp"
#include "kiv/listings.hpp"
#include "kiv/package_updates.hpp"
#include "support/log_capture.hpp"
#include "support/secret_service.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;

namespace {

using KivRepositories = KivTest;

// Overwrites the whole config file, so other settings in it are lost. The addresses go in without
// escaping and must not hold quotes or backslashes.
void configure(const fs::path& file, const std::vector<std::string>& urls) {
  std::string list;
  for (const auto& u : urls)
    list += (list.empty() ? "" : ",") + fmt::format(R"({{"url":"{}"}})", u);
  write_file(file, fmt::format(R"({{"repositories":[{}]}})", list));
}

}  // namespace

TEST_F(KivRepositories, ListingsAreFetchedOnceThenReadFromTheCache) {
  write_file(repo_root / "r1.json", listing_json("One", {{"com.one.a", "1.0.0"}}));
  configure(config_file(), {registry.url("/r1.json")});
  const std::string first = ok("kiv_repositories", R"({"refresh":false})");
  // The built-in registry is fetched along with the configured repository, which makes two
  // requests for this first call.
  EXPECT_EQ(requests_for("/kiv.json"), 1u);
  EXPECT_EQ(requests_for("/r1.json"), 1u);
  EXPECT_NE(
      first.find(
          R"("name":"One","id":null,"builtIn":false,"headers":[],"approved":false,"packageCount":1,"fromCache":false)"),
      std::string::npos)
      << first;
  // Both listings are cached now, so the total stays at two.
  ok("kiv_repositories", R"({"refresh":false})");
  EXPECT_EQ(registry.requests().size(), 2u);
  // A refresh asks the server again for both listings. The unchanged files are answered with 304,
  // so requests 2 and 3, counted from zero, carry no new listing.
  ok("kiv_repositories", R"({"refresh":true})");
  ASSERT_EQ(registry.requests().size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(registry.requests()[i].status, 304);
  // A text in place of the boolean is refused, not converted.
  EXPECT_FALSE(call("kiv_repositories", R"({"refresh":"yes"})").ok);
}

TEST_F(KivRepositories, TheCacheFileNameIsTheFetchersOwn) {
  auto context = kiv::new_kiv_context(kiv_home(), {}, "https://reg.test");
  const auto fetcher = kiv::new_listing_fetcher(context, nullptr);
  // Two functions work out the cache path and must agree, or one would look for a file the other
  // never wrote. The addresses cover the registry itself, trailing slashes and a port.
  for (const char* url :
       {"https://reg.test/kiv.json", "https://r.test/a//", "http://127.0.0.1:9/x"})
    EXPECT_EQ(kv::listing_cache_file(kiv_home(), url), kiv::listing_cache_path(fetcher, url))
        << url;
}

TEST_F(KivRepositories, HeaderValuesGoToTheKeyring) {
  SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  write_file(repo_root / "private.json", listing_json("Private", {{"com.p.a", "1.0.0"}}));
  const std::string url = registry.url("/private.json");
  // The address and the header value are padded with spaces, and the second header has a blank
  // name. The stored address, the value sent and the headers in the answer show that the padding
  // is trimmed and the blank header dropped.
  const std::string row =
      ok("kiv_add_repository",
         fmt::format(
             R"({{"url":"  {}  ","headers":[["X-Token"," s3cret "],["  ","x"]],"approve":true}})",
             url));
  EXPECT_NE(row.find(R"("headers":[{"name":"X-Token","stored":true}],"approved":true)"),
            std::string::npos)
      << row;
  EXPECT_EQ(row.find("warning"), std::string::npos);
  EXPECT_EQ(registry.requests().back().header("X-Token"), "s3cret");
  const auto saved = config();
  ASSERT_EQ(saved.repositories.size(), 1u);
  EXPECT_EQ(saved.repositories[0].url, url);
  // The config keeps the header's name with an empty value, which shows that the header exists
  // without giving its text away. The value itself is in the keyring, under the address and the
  // name in lower case.
  EXPECT_EQ(*saved.repositories[0].headers.find("X-Token"), "");
  EXPECT_EQ(SecretService::lookup("kiv", "header " + url + " x-token"), "s3cret");

  // Again with a trailing "/": one entry, one approval, the first spelling kept.
  ok("kiv_add_repository",
     fmt::format(R"({{"url":"{}/","headers":[["Y-Key","v"]],"approve":true}})", url));
  EXPECT_EQ(config().repositories.size(), 1u);
  // Adding a listed repository again merges the headers: X-Token stays and Y-Key joins it.
  EXPECT_EQ(config().repositories[0].headers.size(), 2u);
  EXPECT_EQ(config().approvals.repositories, (std::vector<std::string>{url}));

  EXPECT_TRUE(
      call("kiv_set_repository_approved", fmt::format(R"({{"url":"{}","approved":false}})", url))
          .ok);
  EXPECT_TRUE(config().approvals.repositories.empty());
  // Removal also ignores the trailing slash, and it takes the stored header value out of the
  // keyring, as the lookup below shows.
  EXPECT_EQ(ok("kiv_remove_repository", fmt::format(R"({{"url":"{}/"}})", url)), "null");
  EXPECT_TRUE(config().repositories.empty());
  EXPECT_EQ(SecretService::lookup("kiv", "header " + url + " x-token"), std::nullopt);
  EXPECT_EQ(call("kiv_remove_repository", fmt::format(R"({{"url":"{}"}})", url)).json,
            json_text(url + " is not in the repository list"));
}

TEST_F(KivRepositories, WithoutAKeyringTheValueStaysInAPrivateConfig) {
  // Makes the command act as if there were no keyring, whatever the machine running the test
  // offers.
  ScopedEnv no_keyring("KIV_NO_KEYRING", "1");
  write_file(repo_root / "private.json", listing_json("Private", {}));
  const std::string url = registry.url("/private.json");
  // Set up before the command runs, so that the log lines it causes are caught.
  LogCapture log;
  const std::string row = ok(
      "kiv_add_repository",
      fmt::format(
          R"({{"url":"{}","headers":[["X-Token","s3cret"],["B-Key","b"]],"approve":false}})", url));
  // One warning names both headers, so the user learns of each value kept in plain text.
  EXPECT_NE(
      row.find(json_text(fmt::format("No OS keyring was available, so the value of X-Token, B-Key "
                                     "is stored in plain text in the KIV home config ({}).",
                                     config_file().string()))),
      std::string::npos)
      << row;
  EXPECT_EQ(*config().repositories[0].headers.find("X-Token"), "s3cret");
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  // The config now holds secrets, so its owner alone may read or write it. The mask drops the file
  // type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One line is logged for each of the two headers, and the value must not appear in the log.
  EXPECT_EQ(log.find("no OS keyring; storing the header value in the KIV home config").size(), 2u);
  EXPECT_EQ(log.dump().find("s3cret"), std::string::npos);
}

TEST_F(KivRepositories, AddingRefusesWhatItCannotUse) {
  write_file(repo_root / "r.json", listing_json("R", {}));
  // A missing config reads as empty text, so the comparison at the end works whether or not the
  // fixture made one.
  const std::string before = fs::exists(config_file()) ? read_file(config_file()) : "";
  // The escapes inside the raw strings are JSON ones, so the command receives real line breaks in
  // the header name and value. The registry's own address is recognised despite its trailing
  // slash. The last row shows that the listing is fetched before the repository is saved: a 404
  // stops the addition.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"url":"HTTPS://x.test/a.json","headers":[],"approve":false})",
       "a repository is an http(s) URL of its listing"},
      {R"({"url":"ftp://x.test/a.json","headers":[],"approve":false})",
       "a repository is an http(s) URL of its listing"},
      {fmt::format(R"({{"url":"{}/","headers":[],"approve":false}})", registry.url("/kiv.json")),
       "the Orvane registry is always present"},
      {fmt::format(R"({{"url":"{}","headers":[["X-A\r\nEvil","v"]],"approve":false}})",
                   registry.url("/r.json")),
       "a header name must not hold a line break or NUL"},
      {fmt::format(R"({{"url":"{}","headers":[["Bad Name","v"]],"approve":false}})",
                   registry.url("/r.json")),
       "`Bad Name` is not a valid HTTP header name"},
      {fmt::format(R"({{"url":"{}","headers":[["X-A","a\nb"]],"approve":false}})",
                   registry.url("/r.json")),
       "the value of header X-A holds a line break or NUL"},
      {fmt::format(R"({{"url":"{}","headers":[],"approve":false}})", registry.url("/missing.json")),
       fmt::format("{}: HTTP 404", registry.url("/missing.json"))},
  };
  for (const auto& c : cases) {
    auto got = call("kiv_add_repository", c.args);
    EXPECT_FALSE(got.ok) << c.args;
    // The outer quotes of the JSON text are cut off, because the expected message may be just a
    // part of the whole error.
    EXPECT_NE(got.json.find(json_text(c.error).substr(1, json_text(c.error).size() - 2)),
              std::string::npos)
        << c.args << " -> " << got.json;
  }
  EXPECT_EQ(fs::exists(config_file()) ? read_file(config_file()) : "", before);
}

TEST_F(KivRepositories, BrowsingFiltersSearchesAndSorts) {
  // com.a.sdk 2.0.0 is in both listings with display names that differ in case, so the answer
  // tells which listing supplied it.
  write_file(
      repo_root / "kiv.json",
      listing_json("Orvane", {{"com.b.tools", "1.0.0",
                               R"("displayName": "Zeta Tools", "description": "Handy BITS")"},
                              {"com.a.sdk", "2.0.0", R"("displayName": "alpha SDK")"},
                              {"com.a.sdk", "2.1.0-beta.1", R"("displayName": "alpha SDK")"},
                              {"com.c.gone", "1.0.0", R"("yanked": true)"}}));
  write_file(repo_root / "r.json",
             listing_json("Extra", {{"com.a.sdk", "2.0.0", R"("displayName": "Alpha SDK")"},
                                    {"com.d.pre", "0.1.0-rc.1", R"("type": "template")"},
                                    {"com.e.case", "1.0.0", R"("displayName": "ALPHA sdk")"}}));
  configure(config_file(), {registry.url("/r.json")});
  const std::string all = ok("kiv_browse", R"({"repository":null,"search":null,"refresh":false})");
  // Looks for each name from the place where the last one was found, so a missing name or one out
  // of order gives false. The names passed in must differ, since the search starts at the previous
  // match itself.
  auto order = [](const std::string& json, std::vector<std::string> names) {
    std::size_t at = 0;
    for (const auto& n : names) {
      const auto found = json.find("{\"name\":\"" + n + "\"", at);
      if (found == std::string::npos) return false;
      at = found;
    }
    return true;
  };
  // Sorting goes by display name without regard to case. "alpha SDK" and "ALPHA sdk" tie and fall
  // back to the package name, and com.d.pre, having no display name, sorts under its own name.
  EXPECT_TRUE(order(all, {"com.a.sdk", "com.e.case", "com.d.pre", "com.b.tools"})) << all;
  // The one version of this package is yanked, which leaves nothing to show.
  EXPECT_EQ(all.find("com.c.gone"), std::string::npos);
  // The stable 2.0.0 is offered ahead of the newer beta, while the versions run from newest to
  // oldest. The 2.0.0 found in both listings appears once, with the display name from the
  // registry.
  EXPECT_NE(
      all.find(
          R"("name":"com.a.sdk","displayName":"alpha SDK","description":null,"version":"2.0.0","versions":["2.1.0-beta.1","2.0.0"])"),
      std::string::npos)
      << all;
  // With no stable version to prefer, the prerelease is offered.
  EXPECT_NE(
      all.find(
          R"("name":"com.d.pre","displayName":"com.d.pre","description":null,"version":"0.1.0-rc.1")"),
      std::string::npos);
  EXPECT_NE(all.find(R"("isTemplate":true,"kivType":"library","approved":false)"),
            std::string::npos);

  // A search is trimmed and ignores case, and a blank one filters nothing. An unknown repository
  // gives no packages but no error either. In the row for r.json, the capital letter tells its
  // "Alpha SDK" from the registry's "alpha SDK".
  struct Case {
    std::string args;
    std::vector<std::string> present, absent;
  } cases[] = {
      {R"({"search":"  bits ","refresh":false})", {"com.b.tools"}, {"com.a.sdk"}},
      // The needle may span the end of the name and the start of the display name.
      {R"({"search":"TOOLS ZETA","refresh":false})", {"com.b.tools"}, {"com.a.sdk"}},
      {R"({"search":"sdk zeta","refresh":false})", {}, {"com.b.tools", "com.a.sdk"}},
      {R"({"search":"   ","refresh":false})", {"com.b.tools", "com.a.sdk"}, {}},
      {fmt::format(R"({{"repository":"{}/","refresh":false}})", registry.url("/r.json")),
       {"com.d.pre", "Alpha SDK"},
       {"com.b.tools", "alpha SDK"}},
      {R"({"repository":"https://nowhere.test/","refresh":false})", {}, {"com.a.sdk"}},
  };
  for (const auto& c : cases) {
    const std::string got = ok("kiv_browse", c.args);
    for (const auto& p : c.present) EXPECT_NE(got.find(p), std::string::npos) << c.args << " " << p;
    // The absent names are looked for in the packages alone, so the part about the repositories
    // cannot cause a false match.
    std::string packages = got.substr(0, got.find("\"repositories\""));
    for (const auto& a : c.absent)
      EXPECT_EQ(packages.find(a), std::string::npos) << c.args << " " << a;
    // The registry stays among the repositories even when the packages are filtered to another
    // one.
    EXPECT_NE(got.find(R"("builtIn":true)"), std::string::npos);
    EXPECT_EQ(got.find("offline, using the listing cached"), std::string::npos) << got;
  }

  // From here on the repository fails. A refresh then falls back to the cached listing with a
  // warning, and its three distinct packages are still counted.
  registry.always("/r.json", KivReply::status_with(500, "down"));
  const std::string refreshed = ok("kiv_browse", R"({"refresh":true})");
  EXPECT_NE(refreshed.find("; using the listing cached"), std::string::npos) << refreshed;
  EXPECT_NE(refreshed.find(R"("packageCount":3,"fromCache":true)"), std::string::npos) << refreshed;
}

TEST_F(KivRepositories, UpdatesOfAProject) {
  // A yanked com.y 1.5.0 and a beta of com.p are newer than their stable 1.0.0, so the cases can
  // show when such versions count.
  write_file(repo_root / "kiv.json",
             listing_json("Orvane", {{"com.a", "1.0.0"},
                                     {"com.a", "1.2.0"},
                                     {"com.a", "2.0.0"},
                                     {"com.y", "1.0.0"},
                                     {"com.y", "1.5.0", R"("yanked": true)"},
                                     {"com.p", "1.0.0"},
                                     {"com.p", "1.1.0-beta.1"}}));
  // Repeats a version that the registry has too, which must not lead to a second update.
  write_file(repo_root / "r.json", listing_json("R", {{"com.a", "1.2.0"}}));
  configure(config_file(), {registry.url("/r.json")});
  auto loaded = kv::kiv_state_with_listings(state, true);
  ASSERT_TRUE(loaded);
  const auto collected = kiv::collect_listings(loaded->context, {});
  // An update gives the name, the installed version, the best one in the range and the newest of
  // all. With ^1.0.0 and 1.2.0 locked, the range offers nothing newer, but 2.0.0 exists, so it is
  // still reported. A bad range leaves wanted empty, and the lock v1.0.0 is not a version, so it
  // counts as not installed. Build metadata does not make 2.0.0+build differ from 2.0.0.
  struct Case {
    std::string request, lock;
    bool prerelease;
    std::string name;
    std::optional<kv::PackageUpdate> expected;
  } cases[] = {
      {"^1.0.0", "1.0.0", false, "com.a", kv::PackageUpdate{"com.a", "1.0.0", "1.2.0", "2.0.0"}},
      {"^1.0.0", "1.2.0", false, "com.a", kv::PackageUpdate{"com.a", "1.2.0", "1.2.0", "2.0.0"}},
      {">=1.0.0", "2.0.0", false, "com.a", std::nullopt},
      {"^1.0.0", "", false, "com.a", kv::PackageUpdate{"com.a", std::nullopt, "1.2.0", "2.0.0"}},
      {"^1.0.0", "1.0.0", false, "com.y", std::nullopt},
      {"^1.0.0", "1.0.0", false, "com.p", std::nullopt},
      {">=1.0.0-0", "1.0.0", true, "com.p",
       kv::PackageUpdate{"com.p", "1.0.0", "1.1.0-beta.1", "1.1.0-beta.1"}},
      {"not a range", "1.0.0", false, "com.a",
       kv::PackageUpdate{"com.a", "1.0.0", std::nullopt, "2.0.0"}},
      {"^1.0.0", "v1.0.0", false, "com.a",
       kv::PackageUpdate{"com.a", std::nullopt, "1.2.0", "2.0.0"}},
      {"^1.0.0", "2.0.0+build", false, "com.a", std::nullopt},
      {"^1.0.0", "1.0.0", false, "com.none", std::nullopt},
  };
  for (const auto& c : cases) {
    kiv::ProjectManifest manifest;
    manifest.dependencies.set(c.name, {c.request});
    // An empty lock stands for a package that was requested but never locked.
    if (!c.lock.empty()) manifest.locked.set(c.name, {c.lock, {}, std::nullopt});
    // Locked without being requested, so it must not show up in any result.
    manifest.locked.set("com.other", {"0.1.0", {}, std::nullopt});
    const auto got = kv::find_package_updates(collected.index, manifest, c.prerelease);
    if (c.expected) {
      // An ASSERT, because the next line reads the first element.
      ASSERT_EQ(got.size(), 1u) << c.request << " " << c.lock;
      EXPECT_EQ(got[0], *c.expected) << c.request << " " << c.lock;
    } else {
      EXPECT_TRUE(got.empty()) << c.request << " " << c.lock << " " << c.name;
    }
  }
}
