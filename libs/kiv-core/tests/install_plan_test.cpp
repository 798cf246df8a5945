// Install planning over an index built in memory: the warnings' order, the repositories that
// supply something, the unapproved list and where the Unity version comes from.
#include <gtest/gtest.h>

#include "index_builder.hpp"
#include "kiv-core/install/install_plan.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace json = orvane::platform::json;

// A fetched listing cut down to its URL and ETag, with nullopt for one that has no ETag. The
// packages come from the index, not from here.
FetchedListing fetched(std::string url, std::optional<std::string> etag) {
  FetchedListing f;
  f.source.url = std::move(url);
  f.etag = std::move(etag);
  return f;
}

TEST(InstallPlan, WarningsRepositoriesAndApprovals) {
  t::TempDir dir;
  const UnityProject project{dir.path()};
  testing::IndexBuilder b;
  b.repository("https://one.test/index.json")
      .repository("https://two.test/index.json")
      .repository("https://idle.test/index.json");
  // Here two.test offers a.b first although one.test was registered first, and both have 1.0.0, so
  // the choice between the sources has to be settled and reported.
  b.version("https://two.test/index.json", "a.b", "1.0.0");
  b.version("https://one.test/index.json", "a.b", "1.0.0");
  b.version("https://one.test/index.json", "c.d", "1.0.0");
  CollectedListings collected;
  collected.index = b.index();
  collected.listings = {fetched("https://one.test/index.json", "\"e1\""),
                        fetched("https://two.test/index.json", std::nullopt),
                        fetched("https://idle.test/index.json", "\"e3\"")};
  collected.warnings = {"https://gone.test/index.json: unavailable: nope"};
  ProjectManifest manifest;
  manifest.dependencies.set("a.b", DependencyRequest{"^1.0.0"});
  manifest.dependencies.set("c.d", DependencyRequest{"1.0.0"});
  auto context = new_kiv_context(dir / "home", {}, "https://registry.test");
  // Only the repository that gets used is approved; two.test offers a.b but supplies nothing, so
  // its missing approval must not matter.
  context.config.approvals.repositories = {"https://one.test/index.json"};
  auto plan = plan_from_listings(context, project, manifest, {}, collected);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->warnings.size(), 2u);
  // The warning from collecting the listings comes before the planner's own about the shared
  // package.
  EXPECT_EQ(plan->warnings[0], "https://gone.test/index.json: unavailable: nope");
  EXPECT_EQ(plan->warnings[1],
            "a.b is offered by https://two.test/index.json, https://one.test/index.json; using "
            "https://one.test/index.json");
  // idle.test has no package and two.test was not chosen, so one entry remains, its ETag still in
  // quotes.
  ASSERT_EQ(plan->repositories.size(), 1u);
  EXPECT_EQ(plan->repositories.entries()[0].first, "https://one.test/index.json");
  EXPECT_EQ(plan->repositories.entries()[0].second, std::optional<std::string>("\"e1\""));
  EXPECT_TRUE(plan->unapproved.empty());

  // Unapproved, and the project's Unity version when the options carry none.
  context.config.approvals.repositories.clear();
  // The options passed are empty, so the version would come from this file, whose text cannot be
  // parsed.
  t::write_file(dir / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: not a version\n");
  plan = plan_from_listings(context, project, manifest, {}, collected);
  ASSERT_TRUE(plan) << plan.error().message();
  // Both packages come from one.test, yet the list has an entry for each package.
  ASSERT_EQ(plan->unapproved.size(), 2u);
  EXPECT_EQ(plan->unapproved[0].package, "a.b");
  EXPECT_EQ(plan->unapproved[1].package, "c.d");
  EXPECT_EQ(plan->warnings.size(), 2u);  // an unreadable version costs no warning

  // With nothing requested the plan is a success with empty parts, not an error, although the
  // listings are the same.
  ProjectManifest none;
  plan = plan_from_listings(context, project, none, {}, collected);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->resolution.packages.empty());
  EXPECT_TRUE(plan->repositories.empty());
  EXPECT_TRUE(plan->unapproved.empty());
}

}  // namespace
}  // namespace kiv
