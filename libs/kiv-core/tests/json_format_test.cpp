/*
 * Pins the JSON layer on fixed inputs and exact outputs. Text goes through format_json_text from
 * an inline table and from fixture pairs on disk, while CompactWriter builds a one-line text that
 * to_json_text then lays out in the same two-space form. The document tests take the other
 * direction and read members back, either as parsed values or as the raw text of each member.
 * Repeated keys are covered on both reading paths: the first position is kept and the last value
 * wins.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/format.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

TEST(kivFormatJsonText, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The formatter works on characters and does not validate: "}}" gives two lines instead of an
  // error, and empty input gives a single newline. Numbers keep their spelling, so 1.50 does not
  // become 1.5.
  const Case cases[] = {
      {"{}", "{}\n"},
      {"[]", "[]\n"},
      {R"({"a":[]})", "{\n  \"a\": []\n}\n"},
      {"[1,2]", "[\n  1,\n  2\n]\n"},
      {"{ \n\t }", "{}\n"},
      {"[  ]", "[]\n"},
      {R"({"a":{"b":{}},"c":true})", "{\n  \"a\": {\n    \"b\": {}\n  },\n  \"c\": true\n}\n"},
      // Brackets, commas, colons and escaped quotes inside strings change nothing.
      {R"(["{[,:]}\"x"])", "[\n  \"{[,:]}\\\"x\"\n]\n"},
      // A string ending in an escaped backslash ends at the next quote.
      {R"(["a\\",1])", "[\n  \"a\\\\\",\n  1\n]\n"},
      {R"({"é":"ü ☃"})", "{\n  \"é\": \"ü ☃\"\n}\n"},
      {"[1.50, 1e2,\n    -0]", "[\n  1.50,\n  1e2,\n  -0\n]\n"},
      // Unicode white space outside strings is dropped as well.
      {"[1,\xC2\xA0"
       "2]",
       "[\n  1,\n  2\n]\n"},
      {"", "\n"},
      {"}}", "\n}\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_text(c.in), c.out) << c.in;
}

TEST(kivFormatJsonText, GoldenFiles) {
  const std::filesystem::path dir = std::filesystem::path(KIV_FIXTURES) / "format";
  int seen = 0;
  // The directory order is unspecified, so each pair has to stand alone, with a .golden file of
  // the same stem beside its .in file.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".in") continue;
    auto golden = e.path();
    golden.replace_extension(".golden");
    EXPECT_EQ(format_json_text(orvane::testing::read_file(e.path())),
              orvane::testing::read_file(golden))
        << e.path();
    ++seen;
  }
  // Without this floor an empty fixture folder would pass, since the loop would compare nothing.
  EXPECT_GE(seen, 3);
}

TEST(kivCompactWriter, WritesRecordsAndSortedFreeValues) {
  auto v = parse_document(R"({"b":1,"a":{"d":null,"c":[1,"x"]}})");
  ASSERT_TRUE(v);
  CompactWriter w;
  w.begin_object();
  w.key("k");
  w.string("q\"");
  w.key("n");
  w.unsigned_number(7);
  w.key("raw");
  // Raw text is spliced in untouched: its inner spaces are still there in text() and go away in
  // to_json_text, which leaves 1.50 as it is.
  w.raw("{ \"z\" : 1.50 }");
  w.key("free");
  // Keys are sorted at each depth, so b,a becomes a,b and the inner d,c becomes c,d. Array
  // elements keep their order.
  w.sorted_value(*v);
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"k":"q\"","n":7,"raw":{ "z" : 1.50 },"free":{"a":{"c":[1,"x"],"d":null},"b":1}})");
  EXPECT_EQ(to_json_text(w),
            "{\n  \"k\": \"q\\\"\",\n  \"n\": 7,\n  \"raw\": {\n    \"z\": 1.50\n  },\n  \"free\": "
            "{\n    \"a\": {\n      \"c\": [\n        1,\n        \"x\"\n      ],\n      \"d\": "
            "null\n    },\n    \"b\": 1\n  }\n}\n");
}

TEST(kivDocument, FoldsRepeatedKeysToFirstPlaceLastValue) {
  auto v = parse_document(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  ASSERT_TRUE(v);
  // Parsing alone keeps both "a" members, hence three; folding brings them down to two.
  EXPECT_EQ(v->size(), 3u);
  const auto folded = fold_duplicates(*v);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded.key(0), "a");
  EXPECT_EQ(folded[0].as_uint(), 3u);
  // Folding reaches nested objects too: x:1 and x:2 leave one member with the value 2.
  EXPECT_EQ(folded[1].size(), 1u);
  EXPECT_EQ(folded[1][0].as_uint(), 2u);
}

TEST(kivDocument, RawObjectKeepsTextsAsWritten) {
  auto m =
      read_raw_object("\n{ \"a\" : 1.50 , \"b\":\"\\u00e9\", \"c\": {\"x\": [1e2 ]},\"a\":1e2}");
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->size(), 3u);
  // The second "a" replaces the text 1.50 with 1e2 but stays in the first slot, ahead of "b".
  EXPECT_EQ((*m)[0].key, "a");
  EXPECT_EQ((*m)[0].raw, "1e2");
  EXPECT_EQ((*m)[1].raw, "\"\\u00e9\"");
  EXPECT_EQ((*m)[2].raw, "{\"x\": [1e2 ]}");
  auto bad = read_raw_object("[1]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: sequence, expected a map at line 1 column 1");
  // JSON allows no leading zero, so raw reading still checks the grammar of the values it passes
  // through.
  EXPECT_FALSE(read_raw_object("{\"a\": 01}"));
}

}  // namespace
}  // namespace kiv
