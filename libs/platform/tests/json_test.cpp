#include <gtest/gtest.h>

#include "platform/json/cursor.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace json = orvane::platform::json;

namespace {

std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().text();
}

}  // namespace

TEST(JsonParse, KeepsIntegersApartFromFloats) {
  auto v = json::parse(R"({"a": 5, "b": -5, "c": 5.0, "d": 1e3, "e": 18446744073709551615,
                           "f": 18446744073709551616})");
  ASSERT_TRUE(v) << v.error().text();
  using K = json::Value::Kind;
  EXPECT_EQ(v->find("a")->kind(), K::unsigned_integer);
  EXPECT_EQ(v->find("b")->kind(), K::integer);
  EXPECT_EQ(v->find("c")->kind(), K::floating);
  EXPECT_EQ(v->find("d")->kind(), K::floating);
  EXPECT_EQ(v->find("e")->as_uint(), 18446744073709551615u);
  EXPECT_EQ(v->find("f")->kind(), K::floating);
}

TEST(JsonParse, PositionsPointAtTheValue) {
  auto v = json::parse("{\n  \"a\": 1.5,\n  \"b\": \"xy\",\n  \"c\": [true]\n}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("a")->position().line, 2u);
  EXPECT_EQ(v->find("a")->position().column, 10u);  // the last digit
  EXPECT_EQ(v->find("b")->position().column, 11u);  // the closing quote
  EXPECT_EQ(v->find("c")->position().column, 8u);   // the opening bracket
  EXPECT_EQ(v->end_position().line, 5u);
  EXPECT_EQ(v->end_position().column, 1u);
}

TEST(JsonParse, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string_view text;
    std::string_view error_part;
  } cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
      {R"([{"k": 1, "x": 0, "k": 2}])", "duplicate field `k`"},
      {R"({"a": 1} x)", "at line 1 column 10"},
      {"", "unexpected end of input"},
      {R"({"a": tru})", "invalid literal"},
      {"{\"a\": \"\xff\"}", "ill-formed UTF-8"},
      {"{\"a\": \"x\ny\"}", "control character"},
      {R"({"a": 1,})", "at line 1 column 9"},
      {"// c\n{}", "at line 1"},
  };
  for (const auto& c : cases) {
    const std::string e = parse_error(c.text);
    EXPECT_NE(e.find(c.error_part), std::string::npos) << c.text << " gave: " << e;
  }
}

TEST(JsonParse, ErrorsDoNotEchoTheText) {
  const std::string e = parse_error(R"({"token": "s3cret-value"x})");
  EXPECT_EQ(e.find("s3cret"), std::string::npos) << e;
}

TEST(JsonParse, DuplicatesFoundInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  text += "\"k42\": 0}";
  EXPECT_NE(parse_error(text).find("duplicate field `k42`"), std::string::npos);
}

TEST(JsonParse, NestingIsLimited) {
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  const std::string e = parse_error(std::string(100000, '['));
  EXPECT_NE(e.find("recursion limit exceeded"), std::string::npos) << e;
}

TEST(JsonSerialize, PrettyFormIsExact) {
  auto v = json::Value::object();
  v.set("a", 1);
  v.set("empty_obj", json::Value::object());
  v.set("empty_list", json::Value::array());
  auto& list = v.set("list", json::Value::array());
  list.push("x");
  list.push(nullptr);
  auto& inner = v.set("inner", json::Value::object());
  inner.set("t", true);
  v.set("f", 1.0);
  EXPECT_EQ(json::to_pretty(v),
            "{\n  \"a\": 1,\n  \"empty_obj\": {},\n  \"empty_list\": [],\n  \"list\": [\n    \"x\",\n"
            "    null\n  ],\n  \"inner\": {\n    \"t\": true\n  },\n  \"f\": 1.0\n}");
  EXPECT_EQ(json::to_compact(v),
            R"({"a":1,"empty_obj":{},"empty_list":[],"list":["x",null],"inner":{"t":true},"f":1.0})");
}

TEST(JsonSerialize, EscapesAndRoundTrips) {
  const std::string s = "q\" b\\ \n\t\x01 é \x7f";
  auto v = json::Value::object();
  v.set(s, s);
  const std::string text = json::to_compact(v);
  EXPECT_EQ(text, "{\"q\\\" b\\\\ \\n\\t\\u0001 é \x7f\":\"q\\\" b\\\\ \\n\\t\\u0001 é \x7f\"}");
  auto back = json::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

// The one-pass cursor accepts exactly what the strict reader accepts, and keeps raw texts.
TEST(JsonCursor, AgreesWithTheStrictReader) {
  const char* texts[] = {
      "{}", "[]", "0", "-0", "1.5e-3", "\"a\\u00e9\\ud83d\\ude00\"", " {\"a\" : [1, {\"b\": null}] } ",
      "01", "1.", ".5", "-", "1e", "+1", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "tru",
      "nul", "\"\\x\"", "\"\\ud800\"", "\"\\udc00x\"", "\"a\nb\"", "\"\xff\"", "\"\xc3\xa9\"", "[] []", "",
      "\"unterminated", "{\"a\":{\"b\":[true,false,null]}}",
  };
  for (const char* t : texts) {
    const bool strict = orvane::platform::json::parse(t).has_value();
    orvane::platform::json::Cursor c(t);
    const bool ours = c.raw_value().has_value() && c.finish().has_value();
    EXPECT_EQ(ours, strict) << t;
  }
  // 128 levels read, as with the strict reader; 129 do not.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  orvane::platform::json::Cursor d(deep);
  EXPECT_FALSE(d.raw_value());
  EXPECT_FALSE(orvane::platform::json::parse(deep));
  const std::string levels_128 = deep.substr(1, 256);
  orvane::platform::json::Cursor ok(levels_128);
  EXPECT_TRUE(ok.raw_value());

  orvane::platform::json::RawMembers m;
  orvane::platform::json::Cursor obj(R"({"k\u0041": [1, 2 ], "x": "y", "kA": {"z": 0}})");
  ASSERT_TRUE(obj.read_members(m, "a map"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.key(0), "kA");
  EXPECT_EQ(m.raw(0), R"({"z": 0})");  // first place, last value
  EXPECT_EQ(m.find("x"), "\"y\"");
  orvane::platform::json::Cursor bad("\n  5");
  auto e = bad.begin_object();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "invalid type: integer `5`, expected a map at line 2 column 3");
}
