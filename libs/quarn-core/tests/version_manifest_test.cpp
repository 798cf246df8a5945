/*
 * Tests parse_version_manifest, which turns a version's JSON text into typed depots, launch
 * profiles and prerequisites, or into an error with a message, a line and a column. Two helpers
 * build a small valid document, so that a test can alter one member and pin the outcome on it. One
 * test reads a document with its optional members filled in, another reads one with them left out,
 * and a table sorts accepted input from refused. The rest cover error positions and repeated keys.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quarn-core/manifest/version_manifest.hpp"

namespace quarn {
namespace {

// Has to be a well-formed hash, because the parser refuses malformed ones; the table below cuts
// and alters this text to make its bad hashes.
const std::string kHash = Multihash::of(std::string_view("depot manifest")).text();

// A whole document around one depot object and one launch profile object.
std::string doc(std::string_view depot,
                std::string_view profile = R"({"id":"p","name":"Play","platform":"linux"})",
                std::string_view tail = R"(,"prerequisites":[])") {
  // Doubled braces are fmt's escape for literal ones. `tail` lands right behind the value of
  // block_endpoint, so it must bring its own leading comma or be empty; an empty one leaves out
  // the required prerequisites.
  return fmt::format(
      R"({{"game_id":"g","branch":"main","version":"1.2","timestamp":17,)"
      R"("config":{{"launch":[{}]}},"depots":[{}],"block_endpoint":"https://cdn"{}}})",
      profile, depot, tail);
}

// `extra` follows the hash's closing quote, so it needs a leading comma too. Both depot_id and
// manifest_hash are already written here, which is how the table gets a duplicate by adding one
// more.
std::string depot(std::string_view extra = "") {
  return fmt::format(R"({{"depot_id":"1","manifest_hash":"{}"{}}})", kHash, extra);
}

TEST(VersionManifest, AFullDocument) {
  // The timestamp is 2^64 - 1, the largest u64: a parser that went through a double would round
  // it. The hash sits under the older key depot_hash and must still arrive in manifest_hash. After
  // formatting, the second argument reads ${cache_dir}, which the parser has to hand on
  // unexpanded.
  const std::string text = fmt::format(R"({{
  "game_id": "g", "branch": "main", "version": "1.2", "timestamp": 18446744073709551615,
  "config": {{"launch": [{{"id": "p", "name": "Play", "platform": "linux", "executable": "bin/game",
    "args": ["--a", "${{cache_dir}}"], "env": {{"B": "1", "A": "2"}}, "working_dir": "bin"}}]}},
  "depots": [{{"depot_id": "1", "depot_hash": "{0}", "kek": "k", "manifest_url": "https://m", "patch_hash": "{0}",
    "patch_url": "https://p", "platform": "windows", "install_size_bytes": 10, "download_size_bytes": 4}}],
  "block_headers": [{{"name": "X-Token", "value": "v"}}],
  "block_endpoint": "https://cdn",
  "prerequisites": [{{"id": "vc", "display_name": "VC", "url": "https://vc", "hash": "{0}",
    "platforms": ["windows"], "install_args": ["/q"]}}]
}}
)",
                                       kHash);
  auto m = parse_version_manifest(text);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->timestamp, UINT64_MAX);
  ASSERT_EQ(m->depots.size(), 1u);
  const DepotEntry& d = m->depots[0];
  EXPECT_EQ(d.manifest_hash.text(), kHash);
  EXPECT_EQ(d.kek, "k");
  EXPECT_EQ(d.patch_hash->text(), kHash);
  EXPECT_EQ(d.platform, Platform::windows);
  EXPECT_EQ(d.install_size_bytes, 10u);
  EXPECT_EQ(m->block_headers, (std::vector<BlockHeader>{{"X-Token", "v"}}));
  const LaunchProfile& p = m->config.launch.at(0);
  EXPECT_EQ(p.executable, "bin/game");
  EXPECT_EQ(p.args, (std::vector<std::string>{"--a", "${cache_dir}"}));
  EXPECT_EQ(p.env.at("A"), "2");
  EXPECT_EQ(m->prerequisites.at(0).platforms, (std::vector<Platform>{Platform::windows}));
}

TEST(VersionManifest, FixturesAcceptedAndRefused) {
  // Null is not treated alike everywhere: an optional member such as kek takes it as absent, while
  // a size or args refuses it, though both may be left out. Of the bad hashes, the one with +
  // keeps its length (20 characters, the +, then the rest from 21), so the character alone is at
  // fault; the one cut to 44 characters of six bits each holds 33 bytes.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the older hash key", doc(fmt::format(R"({{"depot_id":"1","depot_hash":"{}"}})", kHash)),
       ""},
      {"both hash keys", doc(depot(fmt::format(R"(,"depot_hash":"{}")", kHash))),
       "duplicate field `manifest_hash`"},
      {"no prerequisites", doc(depot(), R"({"id":"p","name":"Play","platform":"linux"})", ""),
       "missing field `prerequisites`"},
      {"no config, no headers",
       fmt::format(R"({{"game_id":"g","branch":"b","version":"1","timestamp":1,"depots":[{}],)"
                   R"("block_endpoint":"e","prerequisites":[]}})",
                   depot()),
       ""},
      {"sizes null", doc(depot(R"(,"install_size_bytes":null)")),
       "invalid type: null, expected u64"},
      {"nulls as absent",
       doc(depot(
           R"(,"platform":null,"kek":null,"manifest_url":null,"patch_hash":null,"patch_url":null)")),
       ""},
      {"padded hash", doc(fmt::format(R"({{"depot_id":"1","manifest_hash":"{}=="}})", kHash)),
       "invalid multihash"},
      {"hash with +",
       doc(fmt::format(R"({{"depot_id":"1","manifest_hash":"{}+{}"}})", kHash.substr(0, 20),
                       kHash.substr(21))),
       "invalid multihash"},
      {"hash of 33 bytes",
       doc(fmt::format(R"({{"depot_id":"1","manifest_hash":"{}"}})", kHash.substr(0, 44))),
       "invalid multihash"},
      {"hash as a number", doc(R"({"depot_id":"1","manifest_hash":5})"),
       "invalid type: integer `5`, expected a multihash string"},
      {"profile without platform", doc(depot(), R"({"id":"p","name":"Play"})"),
       "missing field `platform`"},
      {"profile without executable", doc(depot(), R"({"id":"p","name":"Play","platform":"mac"})"),
       ""},
      {"unknown platform", doc(depot(), R"({"id":"p","name":"Play","platform":"Linux"})"),
       "unknown variant `Linux`, expected one of `windows`, `linux`, `mac`"},
      {"args null", doc(depot(), R"({"id":"p","name":"P","platform":"mac","args":null})"),
       "invalid type: null, expected a sequence"},
      {"extra members everywhere",
       doc(depot(R"(,"future":{"x":[1,2]})"),
           R"({"id":"p","name":"P","platform":"mac","later":true})",
           R"(,"prerequisites":[],"new_top":null)"),
       ""},
      {"a member twice", doc(depot(R"(,"depot_id":"2")")), "duplicate field `depot_id`"},
      {"negative timestamp",
       R"({"game_id":"g","branch":"b","version":"1","timestamp":-1,"depots":[],"block_endpoint":"e","prerequisites":[]})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional timestamp",
       R"({"game_id":"g","branch":"b","version":"1","timestamp":1.5,"depots":[],"block_endpoint":"e","prerequisites":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"text after the document", doc(depot()) + " x", "syntax error"},
      {"white space after the document", doc(depot()) + " \t\r\n", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_version_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << (m ? "" : m.error().text());
    } else {
      // Ends the whole test, not just this row, because the checks below read the error of a
      // failed parse.
      ASSERT_FALSE(m) << c.name;
      // A substring match, so a row may give just the telling part of the message.
      EXPECT_NE(m.error().message.find(c.error), std::string::npos)
          << c.name << ": " << m.error().text();
      // Lines count from 1, so 0 would mean an error without a position.
      EXPECT_GT(m.error().line, 0u) << c.name;
    }
  }
}

TEST(VersionManifest, ErrorsNameTheLineAndColumn) {
  // A missing member is known only once its object closes, so the error points at the closing
  // brace: alone on the eighth line, column 1.
  const std::string text =
      "{\n  \"game_id\": \"g\",\n  \"branch\": \"b\",\n  \"version\": \"1\",\n  \"timestamp\": 1,\n"
      "  \"depots\": [],\n  \"block_endpoint\": \"e\"\n}";
  auto m = parse_version_manifest(text);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "missing field `prerequisites` at line 8 column 1");

  // The repeated key starts at column 2, but the error stands at column 15, the closing quote of
  // its value "h". The duplicate is also reported ahead of the members this document lacks, such
  // as branch.
  auto dup = parse_version_manifest("{\"game_id\": \"g\",\n \"game_id\": \"h\"}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `game_id` at line 2 column 15");
}

// The keys of env are free data, so A given as 1 and then as 2 ends as 2, and B between them is
// kept.
TEST(VersionManifest, AFreeMapKeepsTheLastOfARepeatedKey) {
  auto m = parse_version_manifest(
      doc(depot(), R"({"id":"p","name":"P","platform":"mac","env":{"A":"1","B":"x","A":"2"}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->config.launch.at(0).env,
            (std::map<std::string, std::string>{{"A", "2"}, {"B", "x"}}));
  // A member of a record given twice is still refused, at any depth.
  auto twice = parse_version_manifest(
      doc(depot(), R"({"id":"p","name":"P","platform":"mac","env":{},"env":{}})"));
  ASSERT_FALSE(twice);
  // `message` is the bare text; text() adds the line and column to it.
  EXPECT_EQ(twice.error().message, "duplicate field `env`");
}

TEST(VersionManifest, DepotDefaults) {
  auto m = parse_version_manifest(doc(depot()));
  ASSERT_TRUE(m) << m.error().text();
  const DepotEntry& d = m->depots.at(0);
  // An absent size reads as 0, so callers can't tell it from a size given as 0; the members below
  // stay empty instead.
  EXPECT_EQ(d.install_size_bytes, 0u);
  EXPECT_EQ(d.download_size_bytes, 0u);
  EXPECT_FALSE(d.kek || d.manifest_url || d.patch_hash || d.patch_url || d.platform);
  EXPECT_FALSE(m->config.launch.at(0).executable);
}

}  // namespace
}  // namespace quarn
