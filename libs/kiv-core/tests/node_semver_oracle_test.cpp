// Ranges and versions checked against npm's own semver module (Debian's node-semver).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

// For each range the script answers null when npm refuses it, otherwise one number per version: 1
// for a plain match plus 2 for a match with includePrerelease. So 3 is a match both ways and 2 a
// match only with pre-releases. The Range constructor is tried first because satisfies answers
// false for a bad range, which would look like a range that matches nothing.
constexpr const char* kScript = R"JS(
const semver = require('/usr/share/nodejs/semver');
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const ranges = input.ranges.map((r) => {
  let valid = true;
  try { new semver.Range(r); } catch (e) { valid = false; }
  if (!valid) return null;
  return input.versions.map((v) =>
    (semver.satisfies(v, r) ? 1 : 0) + (semver.satisfies(v, r, { includePrerelease: true }) ? 2 : 0));
});
const valid = input.versions.map((v) => semver.valid(v) !== null);
process.stdout.write(JSON.stringify({ ranges, valid }));
)JS";

class Generator {
 public:
  // A failing seed can be replayed, but only in the same build: the standard leaves the
  // distribution's algorithm and the order of operands such as number() + "." + number() to the
  // implementation.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Numbers at the edges: npm's largest version number (2^53 - 1) and its neighbours, where
  // doubles stop being exact, and 2^64 - 1, where 64-bit arithmetic wraps.
  std::string big() {
    static const char* n[] = {"9007199254740990",    "9007199254740991",     "9007199254740992",
                              "9007199254740993",    "18446744073709551615", "18446744073709551616",
                              "99999999999999999999"};
    return n[pick(std::size(n))];
  }

  // Small numbers, 0 to 3, make versions fall on or next to the bounds of ranges often; a wide
  // spread would leave most pairs trivially apart.
  std::string number() { return chance(4) ? big() : std::to_string(pick(4)); }

  std::string prerelease() {
    // Numeric and textual identifiers are mixed because they compare differently: 2 sorts before
    // 11 as a number, but after it as text.
    static const char* ids[] = {"alpha", "beta", "rc", "0", "1", "2", "11", "x-y", "pre"};
    auto id = [&] { return chance(8) ? big() : std::string(ids[pick(std::size(ids))]); };
    std::string out = id();
    while (chance(35)) out += "." + id();
    return out;
  }

  std::string version() {
    std::string v = number() + "." + number() + "." + number();
    if (chance(35)) v += "-" + prerelease();
    // Build metadata has no part in precedence, so it must not change which ranges a version
    // matches.
    if (chance(5)) v += "+b." + std::to_string(pick(9));
    return v;
  }

  std::string part() {
    static const char* wild[] = {"x", "X", "*"};
    return chance(15) ? wild[pick(3)] : number();
  }

  // Gives one part in 15% of cases, two in 17% (0.85 * 0.20) and three in 68%. Only the full form
  // may carry a pre-release. A wildcard can stand before a number, as in x.1.2.
  std::string xversion() {
    std::string v = part();
    if (chance(85)) {
      v += "." + part();
      if (chance(80)) {
        v += "." + part();
        if (chance(30)) v += "-" + prerelease();
      }
    }
    if (chance(5)) v = "v" + v;
    return v;
  }

  // Blanks, some of them outside ASCII: no-break, em and ideographic spaces, the line
  // separator and the byte-order mark, all white space to JavaScript's trim and \s.
  std::string blank() {
    static const char* s[] = {
        " ",           " ", " ", "\t", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", "\xE2\x80\xA8",
        "\xEF\xBB\xBF"};
    return s[pick(std::size(s))];
  }

  std::string space() {
    // The loop starts at 2, so 0, 1 and 2 give nothing, 3 gives one blank and 4 gives two: three
    // calls in five return an empty string.
    const int n = pick(5);
    std::string out;
    for (int i = 2; i < n; ++i) out += blank();
    return out;
  }

  std::string comparator() {
    static const char* ops[] = {"", "", "=", "<", "<=", ">", ">=", "~", "~>", "^", "^"};
    const std::string op = ops[pick(std::size(ops))];
    return op + (op.empty() ? "" : space()) + xversion();
  }

  std::string set() {
    // A hyphen range needs the blanks around its hyphen; without them 1.2.3-4 would read as a
    // version with a pre-release.
    if (chance(12)) return xversion() + blank() + "-" + blank() + xversion();
    std::string s = comparator();
    const int n = pick(3);
    // At least one blank goes between comparators, since they would otherwise run together into
    // one token.
    for (int i = 0; i < n; ++i) s += blank() + (chance(20) ? blank() : "") + comparator();
    return s;
  }

  std::string range() {
    static const char* junk[] = {"~^1.2",  "^^1",    "1.2.3 -", "01.2.3", ">=", "1.2.3-",
                                 "a.b.c",  "1 || ",  "",        "  ",     "^*", "~>*",
                                 "*1.2.3", ">=v1.2", "1.2.3.4", "<=x",    "=*", ">x"};
    // Returned as it stands, with no blanks added. The list mixes texts npm refuses with odd ones
    // it accepts, such as the empty string.
    if (chance(8)) return junk[pick(std::size(junk))];
    std::string r = space() + set();
    const int n = chance(30) ? 1 + pick(2) : 0;
    for (int i = 0; i < n; ++i) r += space() + "||" + space() + set();
    return r + space();
  }

 private:
  std::mt19937_64 rng_;
};

// What the package manager adds to npm's grammar: empty ranges (after trimming Unicode white
// space) and doubled marks are refused.
bool refused_on_purpose(const std::string& r) {
  if (orvane::platform::text::trim(r).empty()) return true;
  // Looks at neighbouring bytes anywhere in the text, so ^^1 is caught at i = 1, while ~>1 is not
  // a doubled mark.
  for (std::size_t i = 1; i < r.size(); ++i) {
    const bool a = r[i - 1] == '~' || r[i - 1] == '^';
    const bool b = r[i] == '~' || r[i] == '^';
    if (a && b) return true;
  }
  return false;
}

TEST(kivNodeSemverOracle, RandomRangesMatchNpm) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    Generator gen(seed);
    std::vector<std::string> ranges, versions;
    for (int i = 0; i < 1500; ++i) ranges.push_back(gen.range());
    for (int i = 0; i < 48; ++i) versions.push_back(gen.version());

    namespace json = orvane::platform::json;
    json::Value input = json::Value::object();
    json::Value& rs = input.set("ranges", json::Value::array());
    for (const auto& r : ranges) rs.push(r);
    json::Value& vs = input.set("versions", json::Value::array());
    for (const auto& v : versions) vs.push(v);
    orvane::testing::TempDir dir;
    orvane::testing::write_file(dir / "in.json", json::to_compact(input));
    orvane::testing::write_file(dir / "oracle.js", kScript);
    // Node puts its own path in argv[0] and the script's in argv[1], so the input file is the
    // argv[2] that the script reads.
    const auto result = orvane::testing::run_process(
        {"/usr/bin/node", (dir / "oracle.js").string(), (dir / "in.json").string()},
        {{"NODE_PATH", "/usr/share/nodejs"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto parsed = json::parse(result.out);
    ASSERT_TRUE(parsed && parsed->is_object());
    const json::Value& answers = *parsed->find("ranges");
    const json::Value& valid = *parsed->find("valid");
    // Answers are matched to questions by position alone, so the sizes must agree before anything
    // is indexed.
    ASSERT_TRUE(answers.is_array() && answers.size() == ranges.size());
    ASSERT_TRUE(valid.is_array() && valid.size() == versions.size());

    // Versions: npm's strict parse, numbers past 2^53 - 1 refused alike.
    std::vector<std::optional<PackageVersion>> parsed_versions;
    int refused_versions = 0;
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // A refused version is kept as an empty optional, so that index j means the same version in
      // all three lists.
      parsed_versions.push_back(parse_version(versions[j]));
      EXPECT_EQ(parsed_versions.back().has_value(), valid[j].as_bool())
          << "seed " << seed << ": `" << versions[j] << "`";
      refused_versions += valid[j].as_bool() ? 0 : 1;
    }
    // Guards the generator: without a refused version the check above would show nothing about the
    // upper limit. Five of the seven values in big() lie past it.
    EXPECT_GT(refused_versions, 0);

    int compared = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto ours = parse_range(ranges[i]);
      const json::Value& theirs = answers[i];
      if (theirs.is_null()) {
        EXPECT_FALSE(ours) << "seed " << seed << ": npm refuses `" << ranges[i] << "`";
        continue;
      }
      if (!ours) {
        // A difference is allowed in this direction only, and only for the two deliberate
        // refusals; a range npm refuses must be refused here too.
        EXPECT_TRUE(refused_on_purpose(ranges[i]))
            << "seed " << seed << ": npm accepts `" << ranges[i] << "`";
        continue;
      }
      for (std::size_t j = 0; j < versions.size(); ++j) {
        const auto& v = parsed_versions[j];
        // Nothing to match with. If npm accepted this version, the loop above has already reported
        // it.
        if (!v) continue;
        const auto want = theirs[j].as_uint();
        EXPECT_EQ(range_matches(*ours, *v, false), (want & 1) != 0)
            << "`" << ranges[i] << "` on " << versions[j];
        EXPECT_EQ(range_matches(*ours, *v, true), (want & 2) != 0)
            << "`" << ranges[i] << "` on " << versions[j] << " with pre-releases";
        ++compared;
      }
    }
    // Of at most 1500 * 48 = 72000 pairs, this many must really be compared, or a parser that
    // refused nearly everything could pass unnoticed.
    EXPECT_GT(compared, 20000);
  }
}

}  // namespace
}  // namespace kiv
