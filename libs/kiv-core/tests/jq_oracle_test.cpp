// The house JSON layout checked against jq's two-space output, for documents of strings and
// integers (jq writes every other value in a form of its own).
#include <gtest/gtest.h>

#include <random>

#include "kiv-core/json/compact_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

class DocumentGenerator {
 public:
  explicit DocumentGenerator(std::uint64_t seed) : rng_(seed) {}

  void value(CompactWriter& w, int depth) {
    const int kind = depth > 4 ? pick(2) : pick(4);
    if (kind == 0) {
      w.string(text());
    } else if (kind == 1) {
      const std::int64_t n = std::uniform_int_distribution<std::int64_t>(-1000000, 1000000)(rng_);
      w.raw(std::to_string(n));
    } else if (kind == 2) {
      w.begin_array();
      for (int i = pick(4); i > 0; --i) value(w, depth + 1);
      w.end_array();
    } else {
      w.begin_object();
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        w.key(text() + "#" + std::to_string(i));  // distinct keys: jq keeps only the last
        value(w, depth + 1);
      }
      w.end_object();
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    // No DEL: jq escapes it, JSON does not require it.
    static const char* pieces[] = {"a",  "Z",  " ",  "{",    "}",    "[", "]", ",", ":", "\"",
                                   "\\", "\n", "\t", "\x01", "\x1f", "é", "☃", "𝄞", "/", "\\\""};
    std::string s;
    for (int i = pick(6); i > 0; --i) s += pieces[pick(std::size(pieces))];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(kivJqOracle, HouseFormatEqualsJqIndentTwo) {
  orvane::testing::TempDir dir;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    DocumentGenerator gen(seed);
    CompactWriter w;
    gen.value(w, 0);
    orvane::testing::write_file(dir / "doc.json", w.text());
    const auto jq = orvane::testing::run_process(
        {"/usr/bin/jq", "--indent", "2", ".", (dir / "doc.json").string()}, {});
    ASSERT_EQ(jq.exit_code, 0) << jq.err;
    EXPECT_EQ(to_json_text(w), jq.out) << "seed " << seed << ": " << w.text();
  }
}

}  // namespace
}  // namespace kiv
