#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/json/cursor.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/sync/work_stop.hpp"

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

namespace {

// "[0,0,...,0]" of `n` zeros: n + 1 values in two bytes each.
std::string zeros(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

}  // namespace

// Scalars, arrays, objects and keys count one each: a document of exactly the budget is read,
// one value more is refused with too_many_values set, and so is a document far larger, whose
// parse ends at the budget.
TEST(JsonParse, AParseBuildsNoMoreValuesThanItsBudget) {
  const std::string object = R"({"a":[1,{"b":null}]})";  // seven values, two of them keys
  EXPECT_TRUE(json::parse(zeros(9), {.max_values = 10}));
  EXPECT_TRUE(json::parse(object, {.max_values = 7}));
  struct Row {
    std::string text;
    std::size_t budget;
  };
  for (const Row& row : {Row{zeros(10), 10}, Row{object, 6}, Row{zeros(1 << 20), 10}}) {
    auto r = json::parse(row.text, {.max_values = row.budget});
    ASSERT_FALSE(r) << row.text.substr(0, 40);
    EXPECT_TRUE(r.error().too_many_values);
    EXPECT_NE(r.error().text().find(
                  fmt::format("the document holds more than the {} values allowed", row.budget)),
              std::string::npos)
        << r.error().text();
  }
  auto bad = json::parse("[0,0,", {.max_values = 10});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().too_many_values);
  // The budget of a reader that names none.
  EXPECT_TRUE(json::parse(zeros(json::kDefaultMaxValues - 1)));
  EXPECT_FALSE(json::parse(zeros(json::kDefaultMaxValues)));
}

// Work whose waiter has given up ends its parse and its walk early; the same work on a thread
// without a stop, or before the stop is set, goes through.
TEST(JsonParse, WorkThatWasGivenUpEndsItsReading) {
  const std::string text = zeros(100'000);
  auto walk = [&]() -> std::expected<void, json::JsonError> {
    json::Cursor c(text);
    if (auto open = c.begin_array(); !open) return open;
    while (true) {
      auto more = c.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return c.finish();
      if (auto n = c.read_unsigned(); !n) return std::unexpected(n.error());
    }
  };
  orvane::platform::sync::SharedFlag stop;
  {
    const orvane::platform::sync::WorkStopScope scope(stop);
    EXPECT_TRUE(json::parse(text));
    EXPECT_TRUE(walk());
    stop.set();
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().text().find("the work was given up"), std::string::npos);
    auto walked = walk();
    ASSERT_FALSE(walked);
    EXPECT_NE(walked.error().text().find("the work was given up"), std::string::npos);
  }
  EXPECT_TRUE(json::parse(text));
  EXPECT_TRUE(walk());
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

// A cursor over a source reads what the cursor over the whole text reads, with the same errors
// at the same lines and columns, though its source gives one byte at a time and the window has
// long dropped the start; a value it must keep whole is refused past the window's bytes.
TEST(JsonCursor, AStreamedTextReadsAsTheWholeText) {
  namespace json = orvane::platform::json;
  // More than a window's worth of lines before the value in question.
  std::string lines = "[";
  for (int i = 0; i < 5000; ++i) lines += fmt::format("{}\n  {{\"k\": \"v{}\"}}", i ? "," : "", i);
  const std::string texts[] = {
      "{}",
      " {\"a\" : [1, {\"b\": null}], \"\\u00e9\": -1.5e3 } ",
      "\"a\\ud83d\\ude00\"",
      "[1,]",
      "{\"a\":1,}",
      "tru",
      "\"\\ud800\"",
      "\"\xff\"",
      "[] []",
      "\"unterminated",
      "1e",
      lines + "]",
      lines + ",\n  {\"k\" 1}]",
      lines + ",\n  \"\\ud83d\\u0041\"]",
      lines + "] x",
  };
  auto walk = [](json::Cursor& c) -> std::expected<std::string, json::JsonError> {
    auto raw = c.raw_value();
    if (!raw) return std::unexpected(raw.error());
    std::string kept(*raw);
    if (auto end = c.finish(); !end) return std::unexpected(end.error());
    return kept;
  };
  for (const std::string& t : texts) {
    json::Cursor whole(t);
    std::size_t at = 0;
    json::Cursor streamed(
        [&](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
          if (at == t.size() || room == 0) return 0;
          *into = t[at++];
          return 1;
        },
        1 << 20);
    const auto a = walk(whole), b = walk(streamed);
    ASSERT_EQ(a.has_value(), b.has_value()) << t.substr(0, 40);
    if (a) {
      EXPECT_EQ(*a, *b);
    } else {
      EXPECT_EQ(a.error().text(), b.error().text()) << t.substr(0, 40);
    }
  }
  const std::string big = "[\"" + std::string(100'000, 'x') + "\"]";
  std::size_t at = 0;
  json::Cursor small(
      [&](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
        const std::size_t n = std::min(room, big.size() - at);
        std::memcpy(into, big.data() + at, n);
        at += n;
        return n;
      },
      0);
  auto kept = small.raw_value();
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("a value of more than 65536 bytes"), std::string::npos)
      << kept.error().text();
}
