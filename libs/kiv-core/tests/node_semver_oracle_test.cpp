// Ranges and versions checked against npm's own semver module (Debian's node-semver).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

constexpr const char* kScript = R"JS(
const semver = require('/usr/share/nodejs/semver');
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const out = input.ranges.map((r) => {
  let valid = true;
  try { new semver.Range(r); } catch (e) { valid = false; }
  if (!valid) return null;
  return input.versions.map((v) =>
    (semver.satisfies(v, r) ? 1 : 0) + (semver.satisfies(v, r, { includePrerelease: true }) ? 2 : 0));
});
process.stdout.write(JSON.stringify(out));
)JS";

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string prerelease() {
    static const char* ids[] = {"alpha", "beta", "rc", "0", "1", "2", "11", "x-y", "pre"};
    std::string out = ids[pick(std::size(ids))];
    while (chance(35)) out += std::string(".") + ids[pick(std::size(ids))];
    return out;
  }

  std::string version() {
    std::string v =
        std::to_string(pick(4)) + "." + std::to_string(pick(4)) + "." + std::to_string(pick(4));
    if (chance(35)) v += "-" + prerelease();
    if (chance(5)) v += "+b." + std::to_string(pick(9));
    return v;
  }

  std::string part() {
    static const char* wild[] = {"x", "X", "*"};
    return chance(15) ? wild[pick(3)] : std::to_string(pick(4));
  }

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

  std::string space() {
    static const char* s[] = {"", "", "", " ", "  "};
    return s[pick(5)];
  }

  std::string comparator() {
    static const char* ops[] = {"", "", "=", "<", "<=", ">", ">=", "~", "~>", "^", "^"};
    const std::string op = ops[pick(std::size(ops))];
    return op + (op.empty() ? "" : space()) + xversion();
  }

  std::string set() {
    if (chance(12)) return xversion() + " - " + xversion();
    std::string s = comparator();
    const int n = pick(3);
    for (int i = 0; i < n; ++i) s += (chance(20) ? "  " : " ") + comparator();
    return s;
  }

  std::string range() {
    static const char* junk[] = {"~^1.2",  "^^1",    "1.2.3 -", "01.2.3", ">=", "1.2.3-",
                                 "a.b.c",  "1 || ",  "",        "  ",     "^*", "~>*",
                                 "*1.2.3", ">=v1.2", "1.2.3.4", "<=x",    "=*", ">x"};
    if (chance(8)) return junk[pick(std::size(junk))];
    std::string r = space() + set();
    const int n = chance(30) ? 1 + pick(2) : 0;
    for (int i = 0; i < n; ++i) r += space() + "||" + space() + set();
    return r + space();
  }

 private:
  std::mt19937_64 rng_;
};

// What the package manager adds to npm's grammar: empty ranges and doubled marks are refused.
bool refused_on_purpose(const std::string& r) {
  bool only_space = true;
  for (char c : r) only_space = only_space && c == ' ';
  if (only_space) return true;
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
    for (int i = 0; i < 40; ++i) versions.push_back(gen.version());

    namespace json = orvane::platform::json;
    json::Value input = json::Value::object();
    json::Value& rs = input.set("ranges", json::Value::array());
    for (const auto& r : ranges) rs.push(r);
    json::Value& vs = input.set("versions", json::Value::array());
    for (const auto& v : versions) vs.push(v);
    orvane::testing::TempDir dir;
    orvane::testing::write_file(dir / "in.json", json::to_compact(input));
    orvane::testing::write_file(dir / "oracle.js", kScript);
    const auto result = orvane::testing::run_process(
        {"/usr/bin/node", (dir / "oracle.js").string(), (dir / "in.json").string()},
        {{"NODE_PATH", "/usr/share/nodejs"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto answers = json::parse(result.out);
    ASSERT_TRUE(answers && answers->is_array() && answers->size() == ranges.size());

    int compared = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto ours = parse_range(ranges[i]);
      const json::Value& theirs = (*answers)[i];
      if (theirs.is_null()) {
        EXPECT_FALSE(ours) << "seed " << seed << ": npm refuses `" << ranges[i] << "`";
        continue;
      }
      if (!ours) {
        EXPECT_TRUE(refused_on_purpose(ranges[i]))
            << "seed " << seed << ": npm accepts `" << ranges[i] << "`";
        continue;
      }
      for (std::size_t j = 0; j < versions.size(); ++j) {
        const auto v = parse_version(versions[j]);
        ASSERT_TRUE(v) << versions[j];
        const auto want = theirs[j].as_uint();
        EXPECT_EQ(range_matches(*ours, *v, false), (want & 1) != 0)
            << "`" << ranges[i] << "` on " << versions[j];
        EXPECT_EQ(range_matches(*ours, *v, true), (want & 2) != 0)
            << "`" << ranges[i] << "` on " << versions[j] << " with pre-releases";
        ++compared;
      }
    }
    EXPECT_GT(compared, 20000);
  }
}

}  // namespace
}  // namespace kiv
