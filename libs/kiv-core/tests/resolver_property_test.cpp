/*
 * Tests the resolver on 400 random but seeded worlds instead of handpicked ones. WorldGenerator
 * turns a seed into repositories, listings, requests, a lock and options; build() makes an index
 * from them, and resolve_dependencies runs on the result. Each answer must be repeatable and
 * independent of the order in which names were added. A failure must then match one of the known
 * messages, while a success is checked range by range against the generated input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include <fmt/format.h>

#include "index_builder.hpp"
#include "kiv-core/resolver/resolver.hpp"

namespace kiv {
namespace {

namespace json = orvane::platform::json;

struct Listing {
  std::string repo, name, version;
  json::Value manifest;
  bool yanked;
};

// Holds the whole input of one run. The index is not stored, because build() derives it from
// repositories and listings in two different orders.
struct World {
  std::vector<std::string> repositories;
  std::vector<Listing> listings;
  OrderedMap<DependencyRequest> requests;
  OrderedMap<LockedPackage> lock;
  ResolveOptions options;
};

class WorldGenerator {
 public:
  explicit WorldGenerator(std::uint64_t seed) : rng_(seed) {}

  World make() {
    World w;
    const int repos = 1 + pick(3);
    for (int i = 0; i < repos; ++i) w.repositories.push_back(fmt::format("repo{}", i));
    const int packages = 3 + pick(20);
    for (int p = 0; p < packages; ++p) {
      const std::string name = fmt::format("pkg.p{}", p);
      const int versions = 1 + pick(5);
      for (int v = 0; v < versions; ++v) {
        json::Value m = json::Value::object();
        json::Value& deps = m.set("kivDependencies", json::Value::object());
        // The count starts between -1 and 2, and values below 1 mean no dependencies. That is half
        // of all versions: a draw of 0 (1/3), or a draw of 1 lowered by one (1/6).
        for (int d = pick(3) - (chance(50) ? 1 : 0); d > 0; --d) {
          const int target = pick(packages);
          // A package does not depend on itself, but cycles through other packages can occur.
          if (target != p) deps.set(fmt::format("pkg.p{}", target), range());
        }
        // One of the two values lies above the 1.0.2 that kiv reports in its user agent and the
        // other below, so both outcomes of the minimum check turn up.
        if (chance(8)) m.set("minKiv", chance(50) ? "1.1.0" : "1.0.0");
        w.listings.push_back(
            {w.repositories[pick(repos)], name, version(), std::move(m), chance(8)});
      }
    }
    for (int r = 1 + pick(4); r > 0; --r) {
      // Package numbers end at packages - 1, so in about one request out of twenty the name is one
      // that nobody offers.
      w.requests.set(fmt::format("pkg.p{}", chance(5) ? packages : pick(packages)),
                     DependencyRequest{range()});
    }
    if (chance(50)) {
      for (int l = pick(4); l > 0; --l) {
        // The locked version is drawn at random and need not be among the listings, which leads to
        // the lock failures in kFailures.
        LockedPackage lp{version(), {}, {}};
        if (chance(60)) lp.repository = w.repositories[pick(repos)];
        w.lock.set(fmt::format("pkg.p{}", pick(packages)), std::move(lp));
      }
    }
    static const LockPolicy policies[] = {LockPolicy::prefer, LockPolicy::upgrade,
                                          LockPolicy::upgrade_all, LockPolicy::frozen};
    // pick(3) reaches just the first three entries, so frozen comes solely from the 10 percent
    // draw. Keep frozen last in the array if policies are added.
    w.options.lock_policy = chance(10) ? LockPolicy::frozen : policies[pick(3)];
    if (w.options.lock_policy == LockPolicy::upgrade) w.options.upgrade.insert("pkg.p0");
    w.options.allow_prerelease = chance(15);
    if (chance(15)) w.options.prerelease_names.insert("pkg.p1");
    return w;
  }

 private:
  // Returns 0 to n - 1, so n must be at least 1. The standard leaves this distribution's algorithm
  // to the library, so a seed may give another world on another toolchain.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string version() {
    std::string v = fmt::format("{}.{}.{}", pick(3), pick(3), pick(3));
    if (chance(20)) v += chance(50) ? "-beta.1" : "-rc.2";
    return v;
  }
  std::string range() {
    switch (pick(8)) {
      case 0:
        return fmt::format("^{}.{}.0", pick(3), pick(3));
      case 1:
        return fmt::format("~{}.{}.{}", pick(3), pick(3), pick(3));
      case 2:
        return fmt::format(">={}.{}.0", pick(3), pick(3));
      case 3:
        return "*";
      case 4:
        return fmt::format("{}.x", pick(3));
      case 5:
        return fmt::format("^{}.0.0 || ^{}.0.0", pick(3), pick(3));
      case 6:
        // The bounds can meet, as in ">=1.0.0-0 <1.0.0", where no plain release fits.
        return fmt::format(">={}.0.0-0 <{}.0.0", pick(2), 1 + pick(3));
      default:
        // Reached by one draw in eight: a tenth of these are invalid, 27 percent are an exact
        // version and the remaining 63 percent are "*".
        return chance(10) ? "not-a-range" : chance(30) ? version() : "*";
    }
  }

  // Each draw advances this engine. Adding or moving one changes the rest of the world, so a seed
  // noted from an earlier failure then points to different data.
  std::mt19937_64 rng_;
};

PackageIndex build(const World& w, bool reversed) {
  testing::IndexBuilder b;
  for (const auto& r : w.repositories) b.repository(r, r == "repo1");
  // Pointers are sorted instead of copies; they stay valid because w is not changed here.
  std::vector<const Listing*> order;
  for (const auto& l : w.listings) order.push_back(&l);
  if (reversed) {
    // Another insertion order of the package names, same candidate order within each name.
    std::stable_sort(order.begin(), order.end(),
                     [](const Listing* x, const Listing* y) { return x->name > y->name; });
  }
  for (const Listing* l : order) b.version(l->repo, l->name, l->version, l->manifest, l->yanked);
  return b.index();
}

// The patterns must match the whole message, so rewording a resolver error means changing its
// pattern here too.
const std::regex kFailures[] = {
    std::regex("the project asks for \\S+ `[^`]*`, which is not a semver range"),
    std::regex("\\S+ \\S+ depends on \\S+ `[^`]*`, which is not a semver range"),
    std::regex("\\S+ is not offered by any repository \\(.+\\)"),
    std::regex("no version of \\S+ satisfies every range: .+\\. Offered: .*"),
    std::regex("\\S+ \\(.+ asks for `[^`]*`\\) is not in the lock; run `kiv resolve` without "
               "--frozen"),
    std::regex("the lock pins \\S+ \\S+ but .+ asks for `[^`]*`"),
    std::regex("\\S+ \\S+ is locked but no repository offers it"),
    // Naming each package still pulled about, with every range asked of it.
    std::regex("dependency resolution did not settle; the ranges may pull versions back and "
               "forth: \\S+ \\S+ \\(.+ asks for `[^`]*`.*\\)"),
};

// Flattens a result to one line for comparison. Warnings and repository choices are included, and
// so is the order of packages, so a difference in any of them fails the test.
std::string describe(const std::expected<ResolvedSet, KivError>& r) {
  if (!r) return "error: " + r.error().message();
  std::string out;
  for (const auto& p : r->packages) {
    out += fmt::format("{}@{}@{} ", p.name, p.version.text, p.source->url);
  }
  for (const auto& w : r->warnings) out += "| " + w;
  for (const auto& c : r->repository_choices) out += "| choice " + c.name;
  return out;
}

TEST(kivResolverProperties, RandomIndices) {
  int successes = 0, failures = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const World w = WorldGenerator(seed).make();
    const PackageIndex index = build(w, false);
    const auto result = resolve_dependencies(w.requests, index, w.lock, w.options);

    // The same answer again, and with the index built in another order.
    EXPECT_EQ(describe(resolve_dependencies(w.requests, index, w.lock, w.options)),
              describe(result));
    EXPECT_EQ(describe(resolve_dependencies(w.requests, build(w, true), w.lock, w.options)),
              describe(result));

    if (!result) {
      ++failures;
      ASSERT_TRUE(result.error().is<KivError::Resolution>());
      const std::string text = result.error().message();
      EXPECT_TRUE(std::any_of(std::begin(kFailures), std::end(kFailures),
                              [&](const std::regex& re) { return std::regex_match(text, re); }))
          << text;
      // Everything below reads the resolved set, which exists only on success.
      continue;
    }
    ++successes;
    // Every range of the project and of every chosen package holds for the chosen version.
    auto check = [&](const std::string& target, const std::string& text, const std::string& who) {
      const ResolvedPackage* p = result->find(target);
      ASSERT_NE(p, nullptr) << target << " asked by " << who;
      const auto r = parse_range(text);
      ASSERT_TRUE(r);
      // The true flag lets pre-releases match freely. The stricter form with false is applied
      // below, and just to ranges from the project itself.
      EXPECT_TRUE(range_matches(*r, p->version, true))
          << who << " asks " << target << " " << text << ", got " << p->version.text;
      // Fresh means the lock had no say: either the package is not in it or the policy ignores it.
      // A locked pre-release is therefore not held to the stricter check.
      const bool fresh =
          w.options.lock_policy == LockPolicy::upgrade_all || !w.lock.contains(target);
      if (fresh && !w.options.allow_prerelease && !w.options.prerelease_names.contains(target) &&
          who == "the project" && is_prerelease(p->version)) {
        // A pre-release the project did not allow can only come through npm's own rule.
        EXPECT_TRUE(range_matches(*r, p->version, false)) << target << " " << p->version.text;
      }
    };
    for (const auto& [name, req] : w.requests) check(name, req.version, "the project");
    for (const auto& p : result->packages) {
      const PackageManifest manifest = p.listed->manifest();
      for (const auto& [dep, text] : manifest.kiv_dependencies) {
        check(dep, text, p.name);
        // The version recorded for a dependency must be the one chosen for the whole set, since
        // the set is looked up by name alone.
        EXPECT_EQ(*p.dependencies.find(dep), result->find(dep)->version.text);
      }
      // Under frozen the version must equal the locked one. Otherwise yanked and too-new listings
      // are ruled out just for packages the lock did not cover, or when everything is upgraded,
      // because a lock may still hold on to such a version.
      if (w.options.lock_policy == LockPolicy::frozen) {
        EXPECT_EQ(p.version.text, w.lock.find(p.name)->version);
      } else if (!w.lock.contains(p.name) || w.options.lock_policy == LockPolicy::upgrade_all) {
        EXPECT_FALSE(p.listed->yanked) << p.name;
        EXPECT_TRUE(supports_min_kiv(manifest)) << p.name;
      }
    }
  }
  // Guards the generator itself: if a change made nearly all worlds succeed or fail, the checks of
  // the other branch would hardly run. At least 41 of the 400 must land on each side.
  EXPECT_GT(successes, 40);
  EXPECT_GT(failures, 40);
}

}  // namespace
}  // namespace kiv
