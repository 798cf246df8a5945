/*
 * Checks how package.json text becomes a PackageManifest, how that is written back for packing,
 * and which versions, names and types are accepted. Most cases go through parse_ok, and keys turns
 * a map into its list of keys so that their order is compared too. Reading is strict about the
 * document, which must be a single JSON object, but lenient about its fields, where a value of the
 * wrong type counts as absent. Packing works from a parsed manifest and must carry along members
 * that have no field of their own. The tests share no state.
 */
#include <gtest/gtest.h>

#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "platform/json/serialize.hpp"

namespace kiv {
namespace {

// On failure it records the text and returns an empty manifest, so the caller's own checks run on
// instead of reading a result that is not there.
PackageManifest parse_ok(std::string_view text) {
  auto m = parse_package_manifest(text);
  EXPECT_TRUE(m) << text;
  return m ? std::move(*m) : PackageManifest{};
}

std::vector<std::string> keys(const OrderedMap<std::string>& m) {
  std::vector<std::string> out;
  for (const auto& [k, _] : m) out.push_back(k);
  return out;
}

TEST(kivPackageManifest, ByteOrderMarkIsSkipped) {
  const std::string text = R"({"name":"a.b","version":"1.0.0"})";
  const auto with = parse_ok("\xEF\xBB\xBF" + text);
  EXPECT_EQ(with.name, "a.b");
  EXPECT_EQ(with.version, "1.0.0");
  // A mark with nothing after it leaves an empty text, which is an error and not an empty
  // manifest.
  const auto only_mark = parse_package_manifest("\xEF\xBB\xBF");
  ASSERT_FALSE(only_mark);
  ASSERT_TRUE(only_mark.error().is<KivError::Invalid>());
}

TEST(kivPackageManifest, NonObjectsAreInvalidJson) {
  // An array, plain text, a valid object with something after it, and a bare number: each must end
  // in the same single reason.
  for (const char* text : {"[1,2]", "not json", "{} x", "3"}) {
    const auto m = parse_package_manifest(text);
    ASSERT_FALSE(m) << text;
    ASSERT_TRUE(m.error().is<KivError::Invalid>()) << text;
    const auto& inv = m.error().as<KivError::Invalid>();
    EXPECT_EQ(inv.what, "package.json");
    ASSERT_EQ(inv.reasons.size(), 1u);
    EXPECT_EQ(inv.reasons[0].code, ReasonCode::invalid_json);
    // The fault lies in the document as a whole, so there is no member to point to.
    EXPECT_FALSE(inv.reasons[0].path);
  }
  EXPECT_EQ(parse_package_manifest("[1,2]").error().message(),
            "invalid package.json:\n  - invalid_json: invalid type: sequence, expected a map at "
            "line 1 column 1");
}

TEST(kivPackageManifest, ForgivingFieldReads) {
  const auto m = parse_ok(R"({
    "name": 5, "displayName": "D", "description": ["x"], "unity": "6000.5",
    "dependencies": {"a": "1.0.0", "b": 2, "c": "3.0.0"},
    "vpmDependencies": {"v.one": "^1.0.0"},
    "kivType": "Template", "author": {"url": "https://a.test"},
    "legacyPackages": ["x.y", 3, "z.w"], "legacyFolders": [], "minKiv": "1.0.0", "extra": {"k": 1},
    "legacyFiles": {"Assets/a.cs": null, "Assets/b.cs": "g1", "Assets/c.cs": 5}
  })");
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(m.display_name, "D");
  EXPECT_FALSE(m.description);
  // Only the entry with the wrong type is dropped; its neighbours stay, in order.
  EXPECT_EQ(keys(m.dependencies), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(keys(m.kiv_dependencies), (std::vector<std::string>{"v.one"}));
  EXPECT_TRUE(m.from_vpm);
  // Type names are case-sensitive, so "Template" is unknown and falls back to library.
  EXPECT_EQ(m.kiv_type, KivType::library);
  ASSERT_TRUE(m.author);
  EXPECT_EQ(m.author->name, "");
  EXPECT_EQ(m.author->url, "https://a.test");
  EXPECT_EQ(m.legacy_packages, (std::vector<std::string>{"x.y", "z.w"}));
  EXPECT_TRUE(m.legacy_folders.empty());
  // A null GUID is an entry without one; a GUID of another type is no entry.
  EXPECT_EQ(keys(m.legacy_files), (std::vector<std::string>{"Assets/a.cs", "Assets/b.cs"}));
  const std::string* null_guid = m.legacy_files.find("Assets/a.cs");
  ASSERT_NE(null_guid, nullptr);
  EXPECT_EQ(*null_guid, "");
  // Members without a field of their own stay reachable through raw.
  EXPECT_TRUE(m.raw.find("extra").has_value());

  // When both dependency members are present, kivDependencies wins outright: the two are not
  // merged, and from_vpm stays false. An author may also be a plain string, taken as the name.
  const auto both = parse_ok(R"({"kivDependencies":{"k.a":"1"},"vpmDependencies":{"v.a":"1"},
                                 "author":"Ann","dependencies":[1]})");
  EXPECT_EQ(keys(both.kiv_dependencies), (std::vector<std::string>{"k.a"}));
  EXPECT_FALSE(both.from_vpm);
  EXPECT_EQ(both.author->name, "Ann");
  EXPECT_FALSE(both.author->url);
  EXPECT_TRUE(both.dependencies.empty());
  EXPECT_EQ(parse_ok(R"({"kivType":"sdk"})").kiv_type, KivType::sdk);
}

TEST(kivPackageManifest, ListingValuesReadTheSame) {
  auto v = parse_document(R"({"name":"a.b","version":"2.0.0","kivType":"tool","yanked":true})");
  ASSERT_TRUE(v);
  const auto m = manifest_from_value(*v);
  EXPECT_EQ(m.name, "a.b");
  EXPECT_EQ(m.kiv_type, KivType::tool);
}

TEST(kivPackageManifest, Packing) {
  const auto m = parse_ok(
      R"({"vpmDependencies":{"a.b":"^1"},"name":"x.y","zipSHA256":"00","yanked":false,"other":1})");
  // The renamed member keeps its place at the front, and without stripping all the others stay as
  // they were.
  EXPECT_EQ(
      orvane::platform::json::to_compact(pack_manifest(m, false)),
      R"({"kivDependencies":{"a.b":"^1"},"name":"x.y","zipSHA256":"00","yanked":false,"other":1})");
  // With true, zipSHA256 and yanked are removed, while the unknown member "other" survives.
  EXPECT_EQ(orvane::platform::json::to_compact(pack_manifest(m, true)),
            R"({"kivDependencies":{"a.b":"^1"},"name":"x.y","other":1})");
  // Even an empty kivDependencies wins, so the other member is dropped rather than renamed into a
  // duplicate key.
  const auto both = parse_ok(R"({"kivDependencies":{},"vpmDependencies":{"a":"1"},"url":"u"})");
  EXPECT_EQ(orvane::platform::json::to_compact(pack_manifest(both, false)),
            R"({"kivDependencies":{},"url":"u"})");
}

TEST(kivPackageManifest, MinKivAndNewerVersions) {
  auto with_min = [](std::optional<std::string> v) {
    PackageManifest m;
    m.min_kiv = std::move(v);
    return supports_min_kiv(m);
  };
  EXPECT_TRUE(with_min(std::nullopt));
  // The limit runs between 1.0.2 and 1.0.3. A pre-release of 1.0.2 sorts below 1.0.2 and so
  // passes.
  EXPECT_TRUE(with_min("1.0.2"));
  EXPECT_FALSE(with_min("1.0.3"));
  EXPECT_TRUE(with_min("1.0.2-beta"));
  EXPECT_FALSE(with_min("1.0.2+build"));  // equal precedence, later text
  // A minimum that is no version counts as unmet, unlike a missing one.
  EXPECT_FALSE(with_min("latest"));
  // Parts compare as numbers; as text, 1.10.0 would sort before 1.9.0.
  EXPECT_TRUE(is_newer_version("1.10.0", "1.9.0"));
  EXPECT_FALSE(is_newer_version("1.0.0", "1.0.0"));
  EXPECT_FALSE(is_newer_version("x", "1.0.0"));
  EXPECT_TRUE(is_newer_version("1.0.0+b", "1.0.0+a"));
}

TEST(kivPackageName, Rules) {
  // The longest name allowed: 214 characters pass, and one more fails.
  const std::string max(214, 'a');
  const std::pair<std::string, bool> safe[] = {{"Com.Example_Tool-2", true},
                                               {"", false},
                                               {".a", false},
                                               {"a.", false},
                                               {"a b", false},
                                               {max, true},
                                               {max + "a", false},
                                               {"a/b", false}};
  for (const auto& [n, ok] : safe) EXPECT_EQ(is_safe_package_name(n), ok) << n;
  // Stricter than the rule above: at least two parts separated by dots, none of them empty, and no
  // upper case, so "example" and "com.Example" fail here.
  const std::pair<std::string, bool> dns[] = {{"com.example.tool", true},
                                              {"example", false},
                                              {"a..b", false},
                                              {".a.b", false},
                                              {"a.b.", false},
                                              {"com.Example", false},
                                              {"a_b.c-d9", true}};
  for (const auto& [n, ok] : dns) EXPECT_EQ(is_reverse_dns_name(n), ok) << n;
  EXPECT_EQ(parse_kiv_type("template"), KivType::template_);
  // The parser reports an unknown type; falling back to library happens only when a manifest is
  // read.
  EXPECT_FALSE(parse_kiv_type("Template"));
}

}  // namespace
}  // namespace kiv
