/*
 * Pins down how KIV's own project manifest is parsed and written, how entries move into it from a
 * VPM manifest, and which faults the project check reports. Migration touches two files: entries
 * leave Packages/vpm-manifest.json and arrive in Packages/kiv-manifest.json, so the tests inspect
 * both afterwards. The order of keys, moved names and problems is part of the contract, which is
 * why whole texts and vectors are compared. Fixtures supply the starting project where the input
 * is larger than a line or two.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kiv-core/project/project_check.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/vpm_manifest.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Collects the keys in the map's own iteration order, without sorting, so comparisons against the
// result also check ordering.
std::vector<std::string> names(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, _] : map) out.push_back(k);
  return out;
}

// An empty object gets spec 1, and the repositories and dependencies members are written even when
// empty, while an empty lock section is left out. A missing file loads as an empty manifest too,
// so has_project_manifest is what tells the two situations apart.
TEST(kivProjectManifest, EmptyObjectAndMissingFile) {
  auto m = parse_project_manifest("{}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->meta.spec, 1u);
  EXPECT_EQ(to_json_text(*m),
            "{\n  \"kiv\": {\n    \"spec\": 1\n  },\n  \"repositories\": [],\n  \"dependencies\": "
            "{}\n}\n");
  TempDir dir;
  const UnityProject project{dir.path()};
  EXPECT_FALSE(has_project_manifest(project));
  auto missing = load_project_manifest(project);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->dependencies.empty());
}

TEST(kivProjectManifest, ReadingErrorsCarryPositions) {
  for (const char* fixture : {"kiv-duplicate", "kiv-missing-spec"}) {
    testing::FixtureProject fx(fixture);
    const auto m = load_project_manifest({fx.root()});
    ASSERT_FALSE(m) << fixture;
    ASSERT_TRUE(m.error().is<KivError::Json>());
  }
  testing::FixtureProject dup("kiv-duplicate");
  EXPECT_EQ(load_project_manifest({dup.root()}).error().message(),
            "Packages/kiv-manifest.json: duplicate field `dependencies` at line 4 column 19");
  testing::FixtureProject spec("kiv-missing-spec");
  EXPECT_EQ(load_project_manifest({spec.root()}).error().message(),
            "Packages/kiv-manifest.json: missing field `spec` at line 2 column 32");

  // Columns count from 1. For a bad value they point at its last character: in the second case the
  // text -1 fills columns 16 and 17, so 17 is reported. For a missing field they point at the
  // closing brace of the incomplete object, column 23 in the third case.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kiv":{"spec":1,"spec":2}})", "duplicate field `spec` at line 1 column 25"},
      {R"({"kiv":{"spec":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"dependencies":{"a":{}}})", "missing field `version` at line 1 column 23"},
      {R"({"dependencies":{"a":"1.0"}})",
       "invalid type: string \"1.0\", expected struct DependencyRequest at line 1 column 26"},
      {R"({"locked":{"a":{"dependencies":{}}}})", "missing field `version` at line 1 column 34"},
      {R"({"repositories":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 19"},
      {"[]", "invalid type: sequence, expected struct ProjectManifest at line 1 column 1"},
      {"{", "Packages/kiv-manifest.json"},
  };
  for (const auto& [text, message] : cases) {
    const auto m = parse_project_manifest(text);
    ASSERT_FALSE(m) << text;
    // The message begins with the file name, so the expected text is searched for anywhere in it.
    // The lone brace case relies on this to check just the file name.
    EXPECT_NE(m.error().message().find(message), std::string::npos)
        << m.error().message() << " for " << text;
  }
}

TEST(kivProjectManifest, RoundTripRules) {
  // The input is deliberately out of order and holds a repeated request, unknown members at
  // several depths, a null and a lock without dependencies, so one round trip covers the rules
  // together.
  const char* text = R"({
    "zeta": {"b": 1, "a": [true, {"d": null, "c": 1.5}]},
    "dependencies": {"p.q": {"version": "^1.0.0", "note": "dropped"}, "a.b": {"version": "1.0.0"},
                     "p.q": {"version": "^2.0.0"}},
    "kiv": {"spec": 1, "other": true, "resolvedAgainst": {"main": "abc", "old": null}},
    "locked": {"p.q": {"version": "2.0.1", "repository": "main"}, "a.b": {"version": "1.0.0", "dependencies": {"p.q": "2.0.1"}}},
    "repositories": ["main"],
    "alpha": 1
  })";
  auto m = parse_project_manifest(text);
  ASSERT_TRUE(m) << m.error().message();
  // The repeated p.q keeps its first position but takes its last value, so it stays ahead of a.b
  // while asking for ^2.0.0.
  EXPECT_EQ(names(m->dependencies), (std::vector<std::string>{"p.q", "a.b"}));
  EXPECT_EQ(m->dependencies.find("p.q")->version, "^2.0.0");
  EXPECT_EQ(names(requested_dependencies(*m)), (std::vector<std::string>{"p.q", "a.b"}));
  // Known members are written first in a fixed order, then unknown top-level members in the order
  // they were read, with the keys inside them sorted. Unknown members inside kiv or inside a
  // request are dropped. A lock gains an empty dependencies object if it had none, whereas an
  // absent repository is left out.
  EXPECT_EQ(to_json_text(*m), R"({
  "kiv": {
    "spec": 1,
    "resolvedAgainst": {
      "main": "abc",
      "old": null
    }
  },
  "repositories": [
    "main"
  ],
  "dependencies": {
    "p.q": {
      "version": "^2.0.0"
    },
    "a.b": {
      "version": "1.0.0"
    }
  },
  "locked": {
    "p.q": {
      "version": "2.0.1",
      "dependencies": {},
      "repository": "main"
    },
    "a.b": {
      "version": "1.0.0",
      "dependencies": {
        "p.q": "2.0.1"
      }
    }
  },
  "zeta": {
    "a": [
      true,
      {
        "c": 1.5,
        "d": null
      }
    ],
    "b": 1
  },
  "alpha": 1
}
)");
  TempDir dir;
  const UnityProject project{dir.path()};
  ASSERT_TRUE(save_project_manifest(project, *m));
  EXPECT_TRUE(has_project_manifest(project));
  auto back = load_project_manifest(project);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json_text(*back), to_json_text(*m));
}

TEST(kivVpmMigration, VrchatPackagesStayAndOthersMove) {
  testing::FixtureProject fx("vpm-mixed");
  const UnityProject project{fx.root()};
  EXPECT_TRUE(has_vpm_manifest(project));
  auto r = migrate_vpm_manifest(project);
  ASSERT_TRUE(r) << r.error().message();
  // The d.e.f package is listed as moved though it was only locked, not requested. That is why it
  // shows up below among the locks and not among the dependencies.
  EXPECT_EQ(r->moved, (std::vector<std::string>{"a.b.c", "d.e.f"}));
  EXPECT_EQ(r->kept_in_vpm, (std::vector<std::string>{"com.vrchat.base"}));
  EXPECT_FALSE(r->removed);
  // The entry left behind keeps members KIV does not know, such as note, so the rewrite must not
  // pass it through a narrower type that would lose them.
  EXPECT_EQ(read_file(fx / "Packages/vpm-manifest.json"), R"({
  "dependencies": {
    "com.vrchat.base": {
      "version": "3.5.0"
    }
  },
  "locked": {
    "com.vrchat.base": {
      "version": "3.5.0",
      "dependencies": {},
      "note": "kept as written"
    }
  }
}
)");
  auto m = load_project_manifest(project);
  ASSERT_TRUE(m);
  EXPECT_EQ(names(m->dependencies), (std::vector<std::string>{"a.b.c"}));
  EXPECT_EQ(names(m->locked), (std::vector<std::string>{"a.b.c", "d.e.f"}));
  EXPECT_EQ(m->locked.find("a.b.c")->dependencies.find("d.e.f")->c_str(), std::string("^2.0.0"));
  // A lock taken from the VPM manifest has no repository set.
  EXPECT_FALSE(m->locked.find("a.b.c")->repository);
}

// With neither entries nor other members left over, the VPM manifest is deleted instead of being
// written back empty.
TEST(kivVpmMigration, OnlyMovedEntriesDeleteTheFile) {
  testing::FixtureProject fx("vpm-only");
  auto r = migrate_vpm_manifest({fx.root()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->moved, (std::vector<std::string>{"a.b.c"}));  // requested and locked: once
  EXPECT_TRUE(r->removed);
  EXPECT_FALSE(fs::exists(fx / "Packages/vpm-manifest.json"));
}

TEST(kivVpmMigration, OtherMembersKeepTheFile) {
  testing::FixtureProject fx("vpm-extra-keys");
  auto r = migrate_vpm_manifest({fx.root()});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->removed);
  // The templateOrigin member is enough to keep the file. Both package sections stay as empty
  // objects rather than vanishing.
  EXPECT_EQ(read_file(fx / "Packages/vpm-manifest.json"), R"({
  "dependencies": {},
  "locked": {},
  "templateOrigin": {
    "id": "com.example.template",
    "at": 3
  }
}
)");
}

TEST(kivVpmMigration, ExistingRequestsAndLocksWin) {
  testing::FixtureProject fx("vpm-existing");
  auto r = migrate_vpm_manifest({fx.root()});
  ASSERT_TRUE(r);
  // The a.b.c package is reported as moved even though the request and lock that KIV already had
  // are kept, with version ^1.3.0 and the lock at 1.3.1 from main. Moved therefore does not mean
  // that the KIV manifest took over the VPM version.
  EXPECT_EQ(r->moved, (std::vector<std::string>{"a.b.c", "x.y.z"}));
  auto m = load_project_manifest({fx.root()});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dependencies.find("a.b.c")->version, "^1.3.0");
  EXPECT_EQ(m->dependencies.find("x.y.z")->version, "~0.1.0");
  EXPECT_EQ(m->locked.find("a.b.c")->version, "1.3.1");
  EXPECT_EQ(m->locked.find("a.b.c")->repository, "main");
  EXPECT_EQ(m->repositories, (std::vector<std::string>{"https://repo.example.test"}));
}

TEST(kivVpmMigration, FailureBetweenTheWritesLosesNothing) {
  testing::FixtureProject fx("vpm-mixed");
  const UnityProject project{fx.root()};
  const std::string before = read_file(fx / "Packages/vpm-manifest.json");
  // The callback runs after the KIV manifest is saved and before the VPM manifest is changed.
  // Returning an error from it imitates a full disk at that point. The order matters: with the VPM
  // manifest changed first, a failure here would leave the moved packages in neither file.
  auto r = detail::migrate_vpm_manifest(project, []() -> std::expected<void, KivError> {
    return std::unexpected(
        KivError::Io{"Packages/vpm-manifest.json", "No space left on device (os error 28)"});
  });
  ASSERT_FALSE(r);
  // Both files read, and every package is listed in at least one of them.
  EXPECT_EQ(read_file(fx / "Packages/vpm-manifest.json"), before);
  auto m = load_project_manifest(project);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->locked.contains("a.b.c"));
  EXPECT_TRUE(m->locked.contains("d.e.f"));
  // Running the migration again completes it.
  auto again = migrate_vpm_manifest(project);
  ASSERT_TRUE(again);
  // The second run reports the same names although the KIV manifest already holds them, so the
  // result reflects what leaves the VPM manifest.
  EXPECT_EQ(again->moved, (std::vector<std::string>{"a.b.c", "d.e.f"}));
}

TEST(kivVpmMigration, FailuresBeforeAnyWrite) {
  TempDir dir;
  const auto none = migrate_vpm_manifest({dir.path()});
  ASSERT_FALSE(none);
  ASSERT_TRUE(none.error().is<KivError::Missing>());
  EXPECT_EQ(none.error().message(),
            dir.path().string() + " has no Packages/vpm-manifest.json; nothing to migrate");
  write_file(dir / "Packages/vpm-manifest.json", R"({"locked": {"a.b": {}}})");
  const auto bad = migrate_vpm_manifest({dir.path()});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().message().starts_with("Packages/vpm-manifest.json: missing field `version`"));
  // The VPM manifest must be valid here, otherwise the migration would stop on it and the broken
  // KIV manifest would not be the error reported.
  write_file(dir / "Packages/vpm-manifest.json", R"({"dependencies": {"a.b": {"version": "1"}}})");
  write_file(dir / "Packages/kiv-manifest.json", "{oops");
  const auto bad_kiv = migrate_vpm_manifest({dir.path()});
  ASSERT_FALSE(bad_kiv);
  EXPECT_TRUE(bad_kiv.error().message().starts_with("Packages/kiv-manifest.json: "));
  // The unreadable manifest keeps its bytes; the migration must not replace it with a fresh one.
  EXPECT_EQ(read_file(dir / "Packages/kiv-manifest.json"), "{oops");
}

TEST(kivProjectCheck, ProblemsInOrder) {
  testing::FixtureProject fx("check-problems");
  auto c = check_project({fx.root()});
  ASSERT_TRUE(c) << c.error().message();
  // The list goes from requests without a lock, through locks that disagree with the embedded
  // folders and double listings, to Unity version needs and external dependencies. Users see the
  // problems in this order, so a new kind of check has to take a deliberate place in it.
  const std::vector<std::string> problems = {
      "req.only is requested but not locked; run `kiv resolve`",
      "Packages/b.wrong is 2.0.1 but the lock says 2.0.0; run `kiv resolve`",
      "c.missing 1.0.0 is locked but Packages/c.missing is missing; run `kiv resolve`",
      "c.missing is both embedded by KIV and listed in Packages/manifest.json; the embedded "
      "package wins, so remove the manifest entry (`kiv resolve` does)",
      "d.unity 1.0.0 needs Unity 6000.5 or later; the project uses 6000.5.3f1",
      "a.present needs ext.none `^1.0.0` in the project; KIV does not install it (add it with its "
      "own package manager)",
      "a.present declares external dependency ext.bad `~~1`, which is not a range",
      "d.unity needs ext.upm `^3.0.0`; the project has 2.0.0",
  };
  EXPECT_EQ(c->problems, problems);
  // A file reference has no version to hold against the range, so it gives a warning and leaves
  // the problem list alone.
  EXPECT_EQ(c->warnings,
            (std::vector<std::string>{"a.present needs ext.text `^1.0.0`; the project has "
                                      "`file:../x`, which is not a version, so it is assumed to "
                                      "match"}));
}

TEST(kivProjectCheck, ConsistentProjectAndReadErrors) {
  TempDir dir;
  // An empty folder passes: absent manifests mean nothing is requested or locked, so nothing can
  // disagree.
  auto c = check_project({dir.path()});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->problems.empty());
  EXPECT_TRUE(c->warnings.empty());
  write_file(dir / "Packages/manifest.json", "[");
  // An unreadable Unity manifest makes the check itself fail. It is not turned into an entry in
  // problems.
  EXPECT_FALSE(check_project({dir.path()}));
}

}  // namespace
}  // namespace kiv
