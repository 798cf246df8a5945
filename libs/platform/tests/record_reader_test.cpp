/*
 * Checks how a JSON value is read into a struct: defaults, an older key name, the positional array
 * form and the exact error texts. The tests go through read_item(), which names the fields in
 * order and learns of a failure only from finish(); item_error() wraps it for input that must be
 * refused.
 */
#include <gtest/gtest.h>

#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"

namespace json = orvane::platform::json;
using Positional = json::RecordReader::Positional;

namespace {

struct Item {
  std::string name;
  // A default other than zero, so that a kept default can be told from a number that was reset.
  std::uint32_t count = 7;
  std::optional<std::string> note;
  std::vector<std::string> args;
};

// The order of the calls is also the order of the elements in the positional form, and 4 is their
// number; a field added here changes both. The calls return nothing that is checked: an error is
// held by the reader until finish().
std::expected<Item, json::JsonError> read_item(const json::Value& v,
                                               Positional positional = Positional::refused) {
  Item item;
  json::RecordReader r(v, "struct Item", 4, positional);
  r.alias("args", "extra_args");
  r.required("name", item.name);
  r.field("count", item.count);
  r.field("note", item.note);
  r.field("args", item.args);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return item;
}

// Gives the error text, or an empty string if the input was accepted after all, which then fails
// the caller's search as well.
std::string item_error(std::string_view text, Positional positional = Positional::refused) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto r = read_item(*v, positional);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().text();
}

}  // namespace

TEST(RecordReader, ReadsFieldsAndKeepsDefaults) {
  // An unknown key is skipped whatever it holds, and null for an optional field means no value.
  auto v = json::parse(R"({"name": "a", "unknown": {"deep": [1]}, "note": null})");
  ASSERT_TRUE(v);
  auto item = read_item(*v);
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(item->name, "a");
  EXPECT_EQ(item->count, 7u);
  EXPECT_FALSE(item->note);
}

TEST(RecordReader, ReadsAnOlderKeyName) {
  auto v = json::parse(R"({"name": "a", "extra_args": ["-x"]})");
  auto item = read_item(*v);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->args, std::vector<std::string>{"-x"});
}

TEST(RecordReader, ErrorTexts) {
  struct Case {
    std::string_view text;
    // Only a part of the text: most cases leave out the position at its end.
    std::string_view error;
  } cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name": "a", "count": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name": "a", "count": 5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"name": "a", "count": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name": "a", "count": null})", "invalid type: null, expected u32"},
      {R"({"name": "a", "note": true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name": "a", "args": "x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name": "a", "args": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "args": [], "extra_args": []})", "duplicate field `args`"},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {R"(["a"])", "invalid type: sequence, expected struct Item"},
  };
  for (const auto& c : cases) {
    const std::string e = item_error(c.text);
    EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " gave: " << e;
  }
}

TEST(RecordReader, PositionalForms) {
  // The elements stand for name, count, note and args; null takes the place of the optional one.
  auto exact = json::parse(R"(["a", 3, null, ["x"]])");
  auto item = read_item(*exact, Positional::exact);
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(item->count, 3u);
  EXPECT_EQ(item->args.size(), 1u);

  // Only the name is given, so the count keeps its default of 7.
  auto trailing = json::parse(R"(["a"])");
  auto partial = read_item(*trailing, Positional::trailing_defaults);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->count, 7u);

  EXPECT_NE(item_error(R"(["a", 3])", Positional::exact)
                .find("invalid length 2, expected struct Item with 4 elements"),
            std::string::npos);
  // Missing elements may take defaults, but the required name may not, so an empty array is still
  // refused.
  EXPECT_NE(item_error(R"([])", Positional::trailing_defaults).find("invalid length 0"),
            std::string::npos);
  EXPECT_NE(item_error(R"(["a", 1, null, [], 9])", Positional::exact)
                .find("invalid length 5, expected fewer elements in array"),
            std::string::npos);
}

TEST(RecordReader, UnknownVariantText) {
  auto v = json::parse(R"("sideways")");
  // Eight letters and two quotes put the end of the value at column 10.
  EXPECT_EQ(json::unknown_variant(*v, "sideways", {"up", "down"}).text(),
            "unknown variant `sideways`, expected one of `up`, `down` at line 1 column 10");
}
