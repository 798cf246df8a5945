/*
 * Checks how a JSON package listing is parsed and which defects stop it. An unreadable document
 * fails with a single positioned reason, bad version objects are gathered into one error, and
 * unusable package names or version keys only leave warnings. The helpers build the JSON text from
 * small pieces and pick out the single version that many tests need. A version carries its yanked
 * flag directly, while its other members are read through `details()` and `manifest()` from the
 * object text it keeps.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-core/repo/listing.hpp"

namespace kiv {
namespace {

// Lower-case on purpose: the digest is compared in that form even when the input was upper-case.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A version object of package `name` with `extra` members after the usual ones.
std::string version(std::string_view name, std::string_view v, std::string_view extra = "") {
  // Doubled braces come out as single ones. The same `v` fills the key and the `version` member,
  // so the two agree by construction, and the comma before `extra` appears only when there is
  // something to add, which keeps the JSON valid.
  return fmt::format(
      R"("{1}": {{"name": "{0}", "version": "{1}", "url": "https://r.test/{0}-{1}.zip", "zipSHA256": "{2}"{3}{4}}})",
      name, v, kSha, extra.empty() ? "" : ", ", extra);
}

// `top` lands directly before `packages`, so a caller that passes it must end it with a comma.
std::string doc(std::string_view packages, std::string_view top = "") {
  return fmt::format(R"({{{}"packages": {{{}}}}})", top, packages);
}

// Returns null unless there is exactly one package holding exactly one version, so a test cannot
// pick up the wrong one unnoticed.
std::shared_ptr<const ListedVersion> only(const Listing& l) {
  if (l.packages.size() != 1 || l.packages.begin()->second.size() != 1) return nullptr;
  return l.packages.begin()->second.begin()->second;
}

TEST(kivListing, DocumentLevel) {
  // A leading UTF-8 byte order mark is skipped. With no `kiv` member the listing still parses, and
  // `meta_missing` records its absence.
  auto bom = parse_listing("\xEF\xBB\xBF" + doc(""));
  ASSERT_TRUE(bom);
  EXPECT_TRUE(bom->packages.empty());
  EXPECT_TRUE(bom->warnings.empty());
  EXPECT_TRUE(bom->meta_missing);
  EXPECT_FALSE(bom->spec);

  // An empty `kiv` object is enough to clear `meta_missing`. A `name` given as an object yields
  // its inner `name`, a numeric `author` is treated as absent, and so is a null `url`.
  auto meta = parse_listing(doc(
      "",
      R"("kiv": {}, "name": {"name": "Repo"}, "author": 5, "id": "r", "url": null, "x": [1], )"));
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_FALSE(meta->meta_missing);
  EXPECT_FALSE(meta->spec);
  EXPECT_EQ(meta->name, "Repo");
  EXPECT_FALSE(meta->author);
  EXPECT_EQ(meta->id, "r");
  EXPECT_FALSE(meta->url);

  auto full = parse_listing(doc(
      "",
      R"("kiv": {"spec": 3, "generatedAt": "2025-01-31T09:30:00Z", "addRepoUrl": "a"}, "author": "Ann", )"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->spec, 3u);
  EXPECT_EQ(full->generated_at, "2025-01-31T09:30:00Z");
  EXPECT_EQ(full->add_repo_url, "a");
  EXPECT_EQ(full->author, "Ann");

  // Unreadable documents: one invalid_json reason with its position.
  for (const char* bad :
       {"", "[]", R"({"packages": {}, "packages": {}})", R"({"packages": []})",
        R"({"packages": {"a.b": []}})", R"({"packages": {"a.b": {"versions": 1}}})",
        R"({"packages": {"a.b": {"versions": {"1.0.0": 2}}}})", R"({"id": 5, "packages": {}})",
        R"({"kiv": {"spec": -1}, "packages": {}})", R"({"packages": {}} x)",
        "{\"packages\": {\"a\xff\": {}}}"}) {
    // Strictness differs by member: a numeric `id` or a negative `spec` fails the whole document,
    // unlike the numeric `author` above. A second `packages` member, text after the closing brace
    // and a byte that is not valid UTF-8 fail it as well.
    auto r = parse_listing(bad);
    ASSERT_FALSE(r) << bad;
    const auto& inv = r.error().as<KivError::Invalid>();
    ASSERT_EQ(inv.reasons.size(), 1u) << bad;
    EXPECT_EQ(inv.reasons[0].code, ReasonCode::invalid_json) << bad;
    // Each input is a single line, so only the column can vary. Even the empty string must report
    // a position.
    EXPECT_NE(inv.reasons[0].message.find(" at line 1 column "), std::string::npos)
        << inv.reasons[0].message;
  }
  // An absent and a null `packages` give the same reason. It differs from `invalid_json` because
  // the document itself could be read.
  for (const char* none : {"{}", R"({"packages": null})"}) {
    auto r = parse_listing(none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid listing:\n  - missing_packages (packages): the listing has no `packages`");
  }
}

TEST(kivListing, SkipsUnusableNamesAndKeysWithWarnings) {
  // The empty objects under `1.0` and `x` lack a url and a digest, yet they cause no error: the
  // key is checked first, and a version with a bad key is skipped before its members matter.
  auto l = parse_listing(
      doc(R"(".hidden": {"versions": {}}, "a/b": {}, "c.d": {"versions": {"1.0": {}, "x": {}}}, )" +
          std::string(R"("e.f": {"versions": {)") + version("e.f", "1.0.0") + "}}"));
  ASSERT_TRUE(l) << l.error().message();
  // Warnings follow document order.
  EXPECT_EQ(l->warnings,
            (std::vector<std::string>{"`.hidden` is not a usable package name, skipped",
                                      "`a/b` is not a usable package name, skipped",
                                      "c.d 1.0: not a semver version, skipped",
                                      "c.d x: not a semver version, skipped"}));
  ASSERT_EQ(l->packages.size(), 2u);
  EXPECT_TRUE(l->packages.find("c.d")->empty());  // kept, with no versions
  EXPECT_EQ(l->packages.find("e.f")->size(), 1u);
}

TEST(kivListing, EveryBadVersionInOneError) {
  // Build metadata counts, so `2.0.0+b` does not match key `2.0.0`. A numeric `url` or `zipSHA256`
  // is reported as missing, while an empty `url` is accepted and draws no reason. The short digest
  // and the one ending in `g` are invalid instead. `bad name` would only be a warning, so it is
  // absent from the error.
  const std::string text = doc(
      R"("a.b": {"versions": {"1.0.0": {"name": "x.y"}, "2.0.0": {"name": "a.b", "version": "2.0.0+b", "url": 1, "zipSHA256": "0123"}}},)"
      R"("c.d": {"versions": {"1.0.0": {"version": "1.0.0", "url": "", "zipSHA256": 7}, "2.0.0": {"name": "c.d", "version": "2.0.0", "url": "u", "zipSHA256": "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF012345678g"}}},)"
      R"("bad name": {"versions": {}})");
  auto l = parse_listing(text);
  ASSERT_FALSE(l);
  // Reasons follow document order, and within a version they run version key, package key, url,
  // digest. An absent `name` or `version` shows as an empty pair of backticks.
  EXPECT_EQ(
      l.error().message(),
      "invalid listing:\n"
      "  - version_key_mismatch (packages.a.b.versions.1.0.0): version key `1.0.0` holds a "
      "manifest for ``\n"
      "  - version_key_mismatch (packages.a.b.versions.1.0.0): package key `a.b` holds a manifest "
      "for `x.y`\n"
      "  - missing_field (packages.a.b.versions.1.0.0.url): the version has no download `url`\n"
      "  - missing_zip_sha256 (packages.a.b.versions.1.0.0.zipSHA256): the version has no "
      "`zipSHA256`\n"
      "  - version_key_mismatch (packages.a.b.versions.2.0.0): version key `2.0.0` holds a "
      "manifest for `2.0.0+b`\n"
      "  - missing_field (packages.a.b.versions.2.0.0.url): the version has no download `url`\n"
      "  - invalid_field (packages.a.b.versions.2.0.0.zipSHA256): `zipSHA256` is not a hex "
      "SHA-256\n"
      "  - version_key_mismatch (packages.c.d.versions.1.0.0): package key `c.d` holds a manifest "
      "for ``\n"
      "  - missing_zip_sha256 (packages.c.d.versions.1.0.0.zipSHA256): the version has no "
      "`zipSHA256`\n"
      "  - invalid_field (packages.c.d.versions.2.0.0.zipSHA256): `zipSHA256` is not a hex "
      "SHA-256");
}

TEST(kivListing, VersionMembers) {
  // A version is yanked when either `yanked` or `vrc-get.yanked` is true or a string, even an
  // empty one; numbers do not count. A string is itself the reason and wins over `yankedReason`,
  // so the empty string gives an empty reason rather than `ignored`. A `yankedReason` is still
  // reported when the version is not yanked.
  struct Case {
    const char* name;
    std::string extra;
    bool yanked;
    std::optional<std::string> reason;
  } yank_cases[] = {
      {"absent", "", false, std::nullopt},
      {"true", R"("yanked": true, "yankedReason": "old")", true, "old"},
      {"empty string", R"("yanked": "", "yankedReason": "ignored")", true, ""},
      {"false, vrc-get true", R"("yanked": false, "vrc-get": {"yanked": true})", true,
       std::nullopt},
      {"vrc-get string", R"("vrc-get": {"yanked": "broken"})", true, "broken"},
      {"number, vrc-get false", R"("yanked": 1, "vrc-get": {"yanked": false}, "yankedReason": "r")",
       false, "r"},
      {"vrc-get not an object", R"("vrc-get": true)", false, std::nullopt},
  };
  for (const auto& c : yank_cases) {
    auto l =
        parse_listing(doc("\"a.b\": {\"versions\": {" + version("a.b", "1.0.0", c.extra) + "}}"));
    ASSERT_TRUE(l) << c.name << ": " << l.error().message();
    auto v = only(*l);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->yanked, c.yanked) << c.name;
    EXPECT_EQ(v->details().yanked_reason, c.reason) << c.name;
  }

  const std::string members =
      R"("size": 12, "publishedAt": "2025-01-01T00:00:00Z", "publisher": {"id": "p"}, "signature": "sig",)"
      R"( "headers": {"X-B": "2", "X-A": "1", "X-B": "3"}, "displayName": "A B", "kivDependencies": {"c.d": "^1"}, "unknown": [1, {"x": null}])";
  auto l =
      parse_listing(doc("\"a.b\": {\"versions\": {" + version("a.b", "1.0.0", members) + "}}"));
  ASSERT_TRUE(l) << l.error().message();
  auto v = only(*l);
  ASSERT_TRUE(v);
  // The version keeps its object's text, from which the rest is read.
  EXPECT_TRUE(v->text().starts_with(R"({"name": "a.b", "version": "1.0.0")")) << v->text();
  // The kept text stops at the version's own closing brace and does not include its key.
  EXPECT_TRUE(v->text().ends_with(R"("unknown": [1, {"x": null}]})")) << v->text();
  const ListedDetails d = v->details();
  EXPECT_EQ(d.url, "https://r.test/a.b-1.0.0.zip");
  EXPECT_EQ(d.zip_sha256, kSha);
  EXPECT_EQ(d.size, 12u);
  EXPECT_EQ(d.published_at, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(d.publisher);
  EXPECT_EQ(d.publisher->id, "p");
  // Members absent from a publisher object take defaults instead of voiding it.
  EXPECT_EQ(d.publisher->handle, "");
  EXPECT_FALSE(d.publisher->verified);
  EXPECT_EQ(d.signature, "sig");
  // `X-B` appears twice in the input and the later value, 3, wins.
  EXPECT_EQ(d.headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"X-B", "3"}}));
  EXPECT_EQ(v->manifest().display_name, "A B");
  EXPECT_TRUE(v->manifest().kiv_dependencies.contains("c.d"));
  // Every member kept as its text, in document order.
  EXPECT_EQ(v->manifest().raw.find("unknown"), R"([1, {"x": null}])");
  EXPECT_EQ(v->manifest().raw.key(0), "name");

  // Malformed optional members fall back without a word.
  const std::string bad =
      R"("size": -1, "publisher": {"verified": "yes"}, "headers": {"X-A": "1", "X-B": 2}, "signature": 5, "publishedAt": [])";
  // One bad part voids the whole member: the non-boolean `verified` drops the publisher, and the
  // numeric `X-B` drops the valid `X-A` too. The version itself is kept.
  auto m = parse_listing(doc("\"a.b\": {\"versions\": {" + version("a.b", "1.0.0", bad) + "}}"));
  ASSERT_TRUE(m);
  v = only(*m);
  const ListedDetails e = v->details();
  EXPECT_FALSE(e.size);
  EXPECT_FALSE(e.publisher);
  EXPECT_TRUE(e.headers.empty());
  EXPECT_FALSE(e.signature);
  EXPECT_FALSE(e.published_at);
  EXPECT_TRUE(m->warnings.empty());
  // The second number is 2 to the power 64, one more than an unsigned 64-bit integer can hold.
  // Neither it nor the fraction is rounded or clamped; the size is left unset.
  for (const char* size : {"1.5", "18446744073709551616"}) {
    auto s = parse_listing(doc("\"a.b\": {\"versions\": {" +
                               version("a.b", "1.0.0", std::string("\"size\": ") + size) + "}}"));
    ASSERT_TRUE(s);
    EXPECT_FALSE(only(*s)->details().size) << size;
  }

  // Upper-case digests are kept in lower case; an empty url is a url.
  std::string upper = version("a.b", "1.0.0");
  // The counts 64 and 28 are the lengths of the digest and of the url that `version` wrote, so the
  // quotes around them stay in place and the JSON remains valid.
  upper.replace(upper.find(kSha), 64,
                "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  upper.replace(upper.find("https://r.test/a.b-1.0.0.zip"), 28, "");
  auto u = parse_listing(doc("\"a.b\": {\"versions\": {" + upper + "}}"));
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(only(*u)->details().zip_sha256, kSha);
  EXPECT_EQ(only(*u)->details().url, "");
}

TEST(kivListing, HeadersThatCannotBeSentAreDropped) {
  // These are raw strings, so the JSON parser decodes the escapes and the check sees real line
  // breaks and NULs. The listing still parses, and only the header is lost.
  for (const char* headers : {R"({"X-A": "1\r\nX-Evil: 2"})", R"({"X A": "1"})",
                              R"({"X-A": "a\u0000b"})", R"({"": "1"})", R"({"X-A": "1\n"})"}) {
    auto l =
        parse_listing(doc("\"a.b\": {\"versions\": {" +
                          version("a.b", "1.0.0", std::string("\"headers\": ") + headers) + "}}"));
    ASSERT_TRUE(l) << headers;
    EXPECT_TRUE(only(*l)->details().headers.empty()) << headers;
  }
  // A colon, a space and a tab are fine inside a value, but a colon in the name is refused.
  EXPECT_TRUE(is_sendable_header("X-Token_1!", "a: b\tc"));
  EXPECT_FALSE(is_sendable_header("X:Y", "v"));
}

TEST(kivListing, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  // The second `a.b` replaces the first one whole instead of merging with it: 1.0.0 and 2.0.0
  // vanish and only 3.0.0 is left. The package still keeps its place ahead of `c.d`.
  const std::string text =
      doc("\"a.b\": {\"versions\": {" + version("a.b", "1.0.0") + ", " + version("a.b", "2.0.0") +
          ", " + version("a.b", "1.0.0", R"("yanked": true)") +
          "}}, \"c.d\": {}, \"a.b\": {\"versions\": {" + version("a.b", "3.0.0") + "}}");
  auto l = parse_listing(text);
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_EQ(l->packages.size(), 2u);
  EXPECT_EQ(l->packages.begin()->first, "a.b");
  const auto& versions = *l->packages.find("a.b");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions.begin()->first, "3.0.0");

  // The same rule applies to version keys inside one package: 1.0.0 stays ahead of 2.0.0 but
  // carries the later object, which is the yanked one.
  auto dup = parse_listing(doc("\"a.b\": {\"versions\": {" + version("a.b", "1.0.0") + ", " +
                               version("a.b", "2.0.0") + ", " +
                               version("a.b", "1.0.0", R"("yanked": true)") + "}}"));
  ASSERT_TRUE(dup);
  const auto& d = *dup->packages.find("a.b");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.begin()->first, "1.0.0");
  EXPECT_TRUE(d.begin()->second->yanked);
}

}  // namespace
}  // namespace kiv
