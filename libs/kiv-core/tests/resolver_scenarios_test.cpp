/*
 * Runs dependency resolution on JSON fixtures and checks two neighbouring functions with
 * hand-built input. A fixture holds repositories, packages, requests, a lock, options and the
 * expected outcome: load turns the input part into a Scenario, whose members go to
 * resolve_dependencies, and the test body compares the result with the expect part. An absent
 * section reads as an empty object, so a fixture states just what matters to it. The later tests
 * compare a resolution with what is on disk and check how constraints are worded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "index_builder.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/resolver/resolver.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;

// Lives at namespace scope because member hands out references to it.
const json::Value kEmpty = json::Value::object();

// Falls back to kEmpty for a missing key, so lookups can be chained and a loop over an absent
// section runs zero times. The result refers into v or to kEmpty, so v has to outlive it.
const json::Value& member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? *m : kEmpty;
}

// Anything but an array gives an empty list. A fixture without `warnings` in its expect part
// therefore asserts that there are none.
std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& item : v.items()) out.push_back(item.as_string());
  }
  return out;
}

struct Scenario {
  testing::IndexBuilder index;
  OrderedMap<DependencyRequest> requests;
  OrderedMap<LockedPackage> lock;
  ResolveOptions options;
};

// Repositories go in before packages, since a package names its repository by id. The members id,
// repo, name and version are read without a check, so a fixture has to give them.
Scenario load(const json::Value& doc) {
  Scenario s;
  for (const auto& r : member(doc, "repositories").items()) {
    const json::Value* built_in = r.find("builtIn");
    s.index.repository(r.find("id")->as_string(), built_in != nullptr && built_in->as_bool());
  }
  for (const auto& p : member(doc, "packages").items()) {
    // A missing yanked flag counts as false, and a missing reason stays nullopt, apart from a
    // reason that is given but blank.
    const json::Value* yanked = p.find("yanked");
    const json::Value* reason = p.find("yankedReason");
    s.index.version(
        p.find("repo")->as_string(), p.find("name")->as_string(), p.find("version")->as_string(),
        member(p, "manifest"), yanked != nullptr && yanked->as_bool(),
        reason != nullptr ? std::optional<std::string>(reason->as_string()) : std::nullopt);
  }
  const json::Value& requests = member(doc, "requests");
  // Walking by index gives the key and value of the same member and adds the requests in document
  // order.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    s.requests.set(requests.key(i), DependencyRequest{requests[i].as_string()});
  }
  // The lock takes the real manifest parser's path: it is wrapped under `locked` in an otherwise
  // empty manifest, so fixtures write it just as a project manifest does.
  json::Value wrapper = json::Value::object();
  wrapper.set("locked", member(doc, "lock"));
  auto lock = parse_project_manifest(json::to_compact(wrapper));
  // ASSERT macros return without a value and cannot be used in a function that returns a Scenario.
  // A lock that does not parse is reported here and the scenario goes on with an empty one.
  EXPECT_TRUE(lock) << lock.error().message();
  if (lock) s.lock = lock->locked;

  const json::Value& o = member(doc, "options");
  if (const json::Value* p = o.find("lockPolicy")) {
    const std::string& t = p->as_string();
    // Any text other than the three tested, and so also `prefer`, selects the prefer policy.
    s.options.lock_policy = t == "upgrade"      ? LockPolicy::upgrade
                            : t == "upgradeAll" ? LockPolicy::upgrade_all
                            : t == "frozen"     ? LockPolicy::frozen
                                                : LockPolicy::prefer;
  }
  for (auto& n : strings(member(o, "upgrade"))) s.options.upgrade.insert(n);
  for (auto& n : strings(member(o, "prereleaseNames"))) s.options.prerelease_names.insert(n);
  // Options are assigned only when the fixture names them; otherwise the defaults of
  // ResolveOptions stand.
  if (const json::Value* b = o.find("allowPrerelease")) s.options.allow_prerelease = b->as_bool();
  if (const json::Value* b = o.find("allowUnityMismatch"))
    s.options.allow_unity_mismatch = b->as_bool();
  if (const json::Value* u = o.find("unityVersion"))
    s.options.unity_version = parse_unity_version(u->as_string());
  if (const json::Value* c = o.find("clientVersion"))
    s.options.client_version = parse_version(c->as_string());
  return s;
}

TEST(kivResolverScenarios, EachFixtureGivesItsExpectedResult) {
  const fs::path dir = fs::path(KIV_FIXTURES) / "resolver";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  // directory_iterator promises no order, so sorting keeps runs and their output repeatable.
  std::sort(files.begin(), files.end());
  // Without a lower bound, an empty folder would let the loop pass with nothing checked.
  ASSERT_GE(files.size(), 30u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto doc = parse_document(orvane::testing::read_file(file));
    ASSERT_TRUE(doc) << doc.error().text();
    Scenario s = load(*doc);
    const auto result = resolve_dependencies(s.requests, s.index.index(), s.lock, s.options);
    const json::Value& expect = member(*doc, "expect");
    // An error fixture must fail with the Resolution kind and the exact message; the rest of its
    // expect part is not looked at.
    if (const json::Value* error = expect.find("error")) {
      ASSERT_FALSE(result) << "resolved unexpectedly";
      ASSERT_TRUE(result.error().is<KivError::Resolution>());
      EXPECT_EQ(result.error().message(), error->as_string());
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::string> got;
    for (const auto& p : result->packages) {
      // A package is flattened to a line such as `a.b 1.1.0 <url>`, the form fixtures use. The
      // lists are compared as vectors, so order counts too.
      got.push_back(fmt::format("{} {} {}", p.name, p.version.text, p.source->url));
    }
    EXPECT_EQ(got, strings(member(expect, "packages")));
    EXPECT_EQ(result->warnings, strings(member(expect, "warnings")));
    std::vector<RepositoryChoice> choices;
    for (const auto& c : member(expect, "repositoryChoices").items()) {
      choices.push_back({c[0].as_string(), strings(c[1])});
    }
    EXPECT_EQ(result->repository_choices, choices);
    // Only packages named under `dependencies` have their edges compared, so a fixture may list
    // just the interesting ones.
    const json::Value& deps = member(expect, "dependencies");
    for (std::size_t i = 0; i < deps.size(); ++i) {
      const ResolvedPackage* p = result->find(deps.key(i));
      ASSERT_NE(p, nullptr) << deps.key(i);
      OrderedMap<std::string> want;
      for (std::size_t j = 0; j < deps[i].size(); ++j)
        want.set(deps[i].key(j), deps[i][j].as_string());
      EXPECT_EQ(p->dependencies, want) << deps.key(i);
    }
  }
}

// On disk a.b is at 1.1.0 and c.d at 0.9.0, while the index offers 1.1.0, 1.0.0 and e.f 2.0.0. So
// a.b is unchanged, c.d is installed for its differing version and e.f because it is absent.
TEST(kivResolver, CompareWithInstalled) {
  orvane::testing::TempDir dir;
  const UnityProject project{dir.path()};
  orvane::testing::write_file(dir / "Packages/a.b/package.json",
                              R"({"name":"a.b","version":"1.1.0"})");
  orvane::testing::write_file(dir / "Packages/c.d/package.json",
                              R"({"name":"c.d","version":"0.9.0"})");
  testing::IndexBuilder b;
  b.repository("main")
      .version("main", "a.b", "1.1.0")
      .version("main", "c.d", "1.0.0")
      .version("main", "e.f", "2.0.0");
  OrderedMap<DependencyRequest> requests;
  for (const char* n : {"a.b", "c.d", "e.f"}) requests.set(n, {"*"});
  OrderedMap<LockedPackage> lock;
  lock.set("old.one", {"1.0.0", {}, {}});
  lock.set("a.b", {"1.1.0", {}, {}});
  lock.set("old.two", {"3.0.0", {}, {}});
  // The resolution gets an empty lock; the lock built above is seen by compare_with_installed
  // alone.
  auto r = resolve_dependencies(requests, b.index(), {}, {});
  ASSERT_TRUE(r);
  const auto diff = compare_with_installed(project, *r, lock);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(diff.unchanged, (P{{"a.b", "1.1.0"}}));
  EXPECT_EQ(diff.install, (P{{"c.d", "1.0.0"}, {"e.f", "2.0.0"}}));
  // Removal covers locked names that the resolution no longer has, in lock order. The locked a.b
  // is still resolved and so stays out.
  EXPECT_EQ(diff.remove, (std::vector<std::string>{"old.one", "old.two"}));
  const auto same = compare_with_installed(*r, lock, project);
  EXPECT_EQ(same.install, diff.install);
}

TEST(kivResolver, ConstraintTexts) {
  // A constraint without a requester comes from the project itself; with one, the text names the
  // asking package and its version.
  auto r = std::make_shared<const VersionRange>(*parse_range("^1.0.0"));
  EXPECT_EQ(display_constraint({"x", r, std::nullopt}), "the project asks for `^1.0.0`");
  EXPECT_EQ(display_constraint({"x", r, Requester{"a.b", "2.0.0"}}), "a.b 2.0.0 asks for `^1.0.0`");
}

}  // namespace
}  // namespace kiv
