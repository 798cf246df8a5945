// The install transaction against the fake package repository serving archives made by our own
// zip writer: what lands in the project, what its manifests say, and each failure's disk state.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/install/install_plan.hpp"
#include "kiv-core/install/install_transaction.hpp"
#include "kiv-core/project/upm_manifest.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "platform/hash/sha256.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"
#include "support/unprivileged.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;
using orvane::platform::hash::Sha256;
using orvane::platform::hash::to_hex;

// Bytes that do not compress, so that an archive's size is what the test asks for.
std::string noise(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

std::string sh(const std::string& script) {
  const auto r = t::run_process({"/bin/sh", "-c", script}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 0) << script << "\n" << r.err;
  return r.out;
}

// One package version on the fake: its files, and what its listing entry adds.
struct Pkg {
  std::string name;
  std::string version;
  std::string listing_extra;  // more members of the version object, each followed by ","
  std::map<std::string, std::string> files;
  // Stored without compression, with "CORRUPT" in a file's data flipped after the CRC was taken:
  // the archive inspects clean (only package.json is read) and fails at extraction.
  bool bad_crc = false;
};

// A kiv home, the fake repository (the built-in index at "/kiv.json") and a project whose
// manifest.json holds an unrelated member and a Git-URL pin.
struct Harness {
  t::TempDir home, root, project_dir;
  t::FakeKivRegistry fake{root.path()};
  t::ScopedEnv no_env{"KIV_REPO_HEADERS", nullptr};
  std::vector<Pkg> packages;
  UnityProject project{project_dir.path()};

  Harness() {
    fs::create_directories(project.root / "Assets");
    fs::create_directories(project.root / "ProjectSettings");
    t::write_file(
        project.root / "Packages" / "manifest.json",
        R"({"scopedRegistries": [{"name": "x"}], "dependencies": {"com.unity.git": "https://example.invalid/x.git", "com.unity.ugui": "1.0.0"}})");
  }

  void add(Pkg p) { packages.push_back(std::move(p)); }

  // Packs every package and writes the listing; `wrong_digest` lists names whose entry lies.
  void publish(const std::set<std::string>& wrong_digest = {}) {
    std::string versions;
    std::map<std::string, std::string> by_name;
    for (const auto& p : packages) {
      const auto src = root / ("src-" + p.name + "-" + p.version);
      fs::remove_all(src);
      t::write_file(src / "package.json",
                    fmt::format(R"({{"name": "{}", "version": "{}"}})", p.name, p.version));
      t::write_file(src / "package.json.meta", "guid: 0\n");
      // Every file and folder gets the .meta Unity gives it.
      for (const auto& [n, b] : p.files) {
        t::write_file(src / n, b);
        for (fs::path part = n; !part.empty(); part = part.parent_path()) {
          if (!fs::exists(src / (part.string() + ".meta")))
            t::write_file(src / (part.string() + ".meta"), "guid: 0\n");
        }
      }
      const auto zip = root / fmt::format("{}_{}.zip", p.name, p.version);
      EXPECT_TRUE(write_package_zip(
          src, zip, [](auto) { return true; }, std::nullopt));
      if (p.bad_crc) {
        sh("cd '" + src.string() + "' && rm -f '" + zip.string() +
           "' && /usr/bin/python3 -c \"import os, sys, zipfile\n"
           "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
           "[z.write(os.path.join(d, f), os.path.relpath(os.path.join(d, f))) for d, _, fs in "
           "os.walk('.') for f in sorted(fs)]\n"
           "z.close(); b = open(sys.argv[1], 'rb').read().replace(b'CORRUPT', b'corrupt', 1); "
           "open(sys.argv[1], 'wb').write(b)\" '" +
           zip.string() + "'");
      }
      const auto bytes = t::read_file(zip);
      const auto sha =
          wrong_digest.contains(p.name) ? std::string(64, '0') : to_hex(Sha256::hash(bytes));
      auto& entry = by_name[p.name];
      if (!entry.empty()) entry += ",";
      entry += fmt::format(
          R"("{1}": {{"name": "{0}", "version": "{1}", {2} "url": "{3}", "zipSHA256": "{4}", "size": {5}, "publisher": {{"id": "p1", "handle": "acme", "verified": true}}}})",
          p.name, p.version, p.listing_extra, fake.url("/" + zip.filename().string()), sha,
          bytes.size());
    }
    for (const auto& [name, entry] : by_name) {
      if (!versions.empty()) versions += ",";
      versions += fmt::format(R"("{}": {{"versions": {{{}}}}})", name, entry);
    }
    t::write_file(root / "kiv.json",
                  fmt::format(R"({{"name": "built-in", "packages": {{{}}}}})", versions));
  }

  KivContext context() {
    KivContext ctx = new_kiv_context(home.path(), {}, fake.base_url());
    ctx.http.connect_timeout = std::chrono::milliseconds(2000);
    ctx.http.idle_timeout = std::chrono::milliseconds(5000);
    return ctx;
  }

  ProjectManifest request(const std::vector<std::pair<std::string, std::string>>& deps) {
    auto m = load_project_manifest(project);
    EXPECT_TRUE(m);
    for (const auto& [n, r] : deps) m->dependencies.set(n, DependencyRequest{r});
    return *m;
  }

  std::expected<InstallReport, KivError> install(ProjectManifest& m, ResolveOptions options = {}) {
    auto ctx = context();
    auto plan = resolve_project_install(ctx, project, m, options);
    if (!plan) return std::unexpected(plan.error());
    EXPECT_TRUE(plan->unapproved.empty());
    return install_into_project(ctx, project, m, *plan);
  }

  int archive_requests() const {
    int n = 0;
    for (const auto& r : fake.requests()) n += r.path.ends_with(".zip");
    return n;
  }
  fs::path pkg(std::string_view name) const { return project.root / "Packages" / name; }
  fs::path staging() const { return project.root / "Packages" / ".kiv"; }
  std::string tree_hash() const { return t::tree_hash(project.root / "Packages"); }
};

TEST(Install, ThreePackagesLandThenARerunChangesNothing) {
  Harness h;
  h.add(
      {"com.acme.a",
       "1.0.0",
       R"("dependencies": {"com.unity.x": "1.2.0", "com.unity.git": "2.0.0"}, "kivDependencies": {"com.acme.c": "^1.0.0"},)",
       {{"Runtime/a.cs", "class A {}"}, {"Runtime.meta", "guid: 1"}}});
  h.add({"com.acme.b", "2.0.0", R"("dependencies": {"com.unity.x": "1.1.0"},)", {{"b.txt", "b"}}});
  h.add({"com.acme.c", "1.4.0", "", {{"c.txt", "c"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "^1.0.0"}, {"com.acme.b", "2.0.0"}});
  auto report = h.install(m);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(t::read_file(h.pkg("com.acme.a") / "Runtime" / "a.cs"), "class A {}");
  EXPECT_EQ(t::read_file(h.pkg("com.acme.c") / "c.txt"), "c");
  EXPECT_FALSE(fs::exists(h.staging()));
  EXPECT_EQ(report->installed.size(), 3u);
  EXPECT_EQ(report->warnings,
            (std::vector<std::string>{
                "com.acme.b wants com.unity.x 1.1.0; using 1.2.0, which another package needs",
                "Packages/manifest.json pins com.unity.git to something other than a version; "
                "leaving it (packages want 2.0.0)"}));
  EXPECT_EQ(report->upm_set,
            (std::vector<std::pair<std::string, std::string>>{{"com.unity.x", "1.2.0"}}));

  // The lock names no repository for the built-in one and records the listing's ETag.
  const auto manifest_path = (h.project.root / "Packages/kiv-manifest.json").string();
  EXPECT_EQ(
      sh("jq -c '.locked | map_values({version, repository})' '" + manifest_path + "'"),
      R"({"com.acme.a":{"version":"1.0.0","repository":null},"com.acme.b":{"version":"2.0.0","repository":null},"com.acme.c":{"version":"1.4.0","repository":null}})"
      "\n");
  EXPECT_EQ(sh("jq -r '.kiv.resolvedAgainst | to_entries[] | \"\\(.key) \\(.value)\"' '" +
               manifest_path + "'"),
            h.fake.url("/kiv.json") + " " +
                t::FakeKivRegistry::etag_of(t::read_file(h.root / "kiv.json")) + "\n");
  EXPECT_EQ(
      sh("jq -c . '" + (h.project.root / "Packages/manifest.json").string() + "'"),
      R"({"scopedRegistries":[{"name":"x"}],"dependencies":{"com.unity.git":"https://example.invalid/x.git","com.unity.ugui":"1.0.0","com.unity.x":"1.2.0"}})"
      "\n");

  // The rerun: nothing downloaded, all unchanged, no package file touched.
  const auto before = h.tree_hash();
  h.fake.clear_requests();
  const auto stamp = h.project.root / "stamp";
  t::write_file(stamp, "");
  auto m2 = *load_project_manifest(h.project);
  auto again = h.install(m2);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(h.archive_requests(), 0);
  EXPECT_TRUE(again->installed.empty());
  EXPECT_EQ(again->unchanged.size(), 3u);
  EXPECT_EQ(h.tree_hash(), before);
  EXPECT_EQ(sh("cd '" + h.project.root.string() +
               "' && find Packages -mindepth 1 -path Packages/kiv-manifest.json -prune -o -newer "
               "stamp -print"),
            "");
}

// Four packages, each a slow stream: never more than three downloads at once.
TEST(Install, AtMostThreeDownloadsAtOnce) {
  Harness h;
  for (int i = 0; i < 4; ++i)
    h.add({fmt::format("com.acme.p{}", i),
           "1.0.0",
           "",
           {{"f.bin", noise(200'000, static_cast<unsigned>(i))}}});
  h.publish();
  t::KivReply slow;
  slow.piece_size = 16 << 10;
  slow.piece_pause = std::chrono::milliseconds(15);
  for (int i = 0; i < 4; ++i) h.fake.always(fmt::format("/com.acme.p{}_1.0.0.zip", i), slow);
  auto m = h.request(
      {{"com.acme.p0", "*"}, {"com.acme.p1", "*"}, {"com.acme.p2", "*"}, {"com.acme.p3", "*"}});
  auto report = h.install(m);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->installed.size(), 4u);
  EXPECT_EQ(h.fake.peak_in_flight(), 3);
}

std::string utc_stamp_in(int seconds) {
  const std::time_t now = std::time(nullptr) + seconds;
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

// A folder kiv did not install goes to a backup of its own, even when one of that second exists;
// a user's folder that a listing's legacyPackages names is kept the same way, not deleted.
TEST(Install, FoldersKivDidNotInstallAreKept) {
  Harness h;
  h.add(
      {"com.acme.a",
       "1.0.0",
       R"("legacyPackages": ["com.user.old", "../x"], "legacyFolders": {"Assets/Old": ""}, "legacyFiles": {"ProjectSettings/x": "", "Assets/Gone.cs": null, "ProjectSettings/y": null},)",
       {{"a.txt", "new"}}});
  h.publish();
  t::write_file(h.project.root / "Assets" / "Old" / "f.cs", "old");
  t::write_file(h.project.root / "Assets" / "Old.meta", "guid: 9");
  // Entries whose GUID is null are cleaned up, or refused, by their paths like the others.
  t::write_file(h.project.root / "Assets" / "Gone.cs", "old");
  t::write_file(h.project.root / "Assets" / "Gone.cs.meta", "guid: 8");
  t::write_file(h.pkg("com.acme.a") / "mine.txt", "the user's");
  t::write_file(h.pkg("com.user.old") / "package.json",
                R"({"name": "com.user.old", "version": "0.1.0"})");
  // Backups of this second and the next are there already.
  for (int s = 0; s < 2; ++s)
    t::write_file(h.staging() / ("replaced-com.acme.a-" + utc_stamp_in(s)) / "x", "earlier");
  auto m = h.request({{"com.acme.a", "1.0.0"}});
  auto report = h.install(m);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(t::read_file(h.pkg("com.acme.a") / "a.txt"), "new");
  ASSERT_EQ(report->warnings.size(), 5u);
  EXPECT_EQ(report->warnings[1],
            "com.acme.a: legacy ProjectSettings/x: not a path under Assets/ or Packages/");
  EXPECT_EQ(report->warnings[2],
            "com.acme.a: legacy ProjectSettings/y: not a path under Assets/ or Packages/");
  EXPECT_EQ(report->warnings[4],
            "com.acme.a: legacy package `../x` is not a package name; ignored");
  EXPECT_FALSE(fs::exists(h.project.root / "Assets" / "Old"));
  EXPECT_FALSE(fs::exists(h.project.root / "Assets" / "Old.meta"));
  EXPECT_FALSE(fs::exists(h.project.root / "Assets" / "Gone.cs"));
  EXPECT_FALSE(fs::exists(h.project.root / "Assets" / "Gone.cs.meta"));
  EXPECT_EQ(report->legacy_removed,
            (std::vector<fs::path>{h.project.root / "Assets" / "Old",
                                   h.project.root / "Assets" / "Gone.cs", h.pkg("com.user.old")}));
  const std::string prefix =
      "Packages/com.acme.a was not installed by kiv; the old folder is kept at ";
  ASSERT_TRUE(report->warnings[0].starts_with(prefix)) << report->warnings[0];
  const fs::path kept = report->warnings[0].substr(prefix.size());
  EXPECT_EQ(t::read_file(kept / "mine.txt"), "the user's");
  EXPECT_TRUE(kept.filename().string().ends_with("-2")) << kept;
  EXPECT_TRUE(report->warnings[3].starts_with(
      "Packages/com.user.old was not installed by kiv; the old folder is kept at "))
      << report->warnings[3];
  EXPECT_FALSE(fs::exists(h.pkg("com.user.old")));
  EXPECT_EQ(sh("cd '" + h.staging().string() +
               "' && ls | sed 's/-[0-9T]*\\(-2\\)\\{0,1\\}$//' | sort | uniq -c | tr -s ' '"),
            " 3 replaced-com.acme.a\n 1 replaced-com.user.old\n");
}

// One wrong digest among five: every download still runs, no package folder is touched, and the
// other archives wait in Packages/.kiv for the next attempt.
TEST(Install, OneWrongDigestLeavesEveryFolderAsItWas) {
  Harness h;
  for (int i = 0; i < 5; ++i) h.add({fmt::format("com.acme.p{}", i), "1.0.0", "", {{"f", "x"}}});
  h.publish({"com.acme.p2"});
  t::write_file(h.pkg("com.acme.p0") / "package.json",
                R"({"name": "com.acme.p0", "version": "0.9.0"})");
  const auto before = h.tree_hash();
  auto m = h.request({{"com.acme.p0", "*"},
                      {"com.acme.p1", "*"},
                      {"com.acme.p2", "*"},
                      {"com.acme.p3", "*"},
                      {"com.acme.p4", "*"}});
  const auto manifest_before = t::read_file(h.project.root / "Packages/manifest.json");
  auto report = h.install(m);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is<KivError::Sha256Mismatch>()) << report.error().message();
  EXPECT_EQ(h.archive_requests(), 5);
  EXPECT_EQ(t::read_file(h.pkg("com.acme.p0") / "package.json"),
            R"({"name": "com.acme.p0", "version": "0.9.0"})");
  EXPECT_FALSE(fs::exists(h.pkg("com.acme.p1")));
  EXPECT_EQ(t::read_file(h.project.root / "Packages/manifest.json"), manifest_before);
  EXPECT_FALSE(fs::exists(h.project.root / "Packages/kiv-manifest.json"));
  EXPECT_EQ(sh("cd '" + h.staging().string() + "' && ls -A | sort | tr '\\n' ' '"),
            ".kiv-com.acme.p0_1.0.0.zip.part .kiv-com.acme.p1_1.0.0.zip.part "
            ".kiv-com.acme.p3_1.0.0.zip.part .kiv-com.acme.p4_1.0.0.zip.part ");
  (void)before;
  // Mended, the next run downloads only the one that failed.
  h.publish();
  h.fake.clear_requests();
  auto m2 = h.request({{"com.acme.p0", "*"},
                       {"com.acme.p1", "*"},
                       {"com.acme.p2", "*"},
                       {"com.acme.p3", "*"},
                       {"com.acme.p4", "*"}});
  auto again = h.install(m2);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(h.archive_requests(), 1);
  EXPECT_EQ(again->installed.size(), 5u);
}

// The rows of the failure table that leave the most behind, each as a disk state.
TEST(Install, FailuresLeaveTheirDocumentedState) {
  {
    SCOPED_TRACE("manifest.json cannot be written: swaps done, lock unchanged");
    Harness h;
    h.add({"com.acme.a", "1.0.0", R"("dependencies": {"com.unity.x": "1.0.0"},)", {{"a", "a"}}});
    h.publish();
    fs::remove(h.project.root / "Packages/manifest.json");
    t::write_file(h.project.root / "Packages/manifest.json/blocker", "");
    auto m = h.request({{"com.acme.a", "*"}});
    auto report = h.install(m);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<KivError::Io>()) << report.error().message();
    EXPECT_TRUE(fs::exists(h.pkg("com.acme.a") / "a"));
    EXPECT_FALSE(fs::exists(h.project.root / "Packages/kiv-manifest.json"));
  }
  {
    SCOPED_TRACE("kiv-manifest.json cannot be written: manifest.json written, old lock");
    Harness h;
    h.add({"com.acme.a", "1.0.0", R"("dependencies": {"com.unity.x": "1.0.0"},)", {{"a", "a"}}});
    h.publish();
    auto m = h.request({{"com.acme.a", "*"}});
    t::write_file(h.project.root / "Packages/kiv-manifest.json/blocker", "");
    auto report = h.install(m);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<KivError::Io>()) << report.error().message();
    EXPECT_TRUE(fs::exists(h.project.root / "Packages/kiv-manifest.json/blocker"));
    EXPECT_NE(
        t::read_file(h.project.root / "Packages/manifest.json").find("\"com.unity.x\": \"1.0.0\""),
        std::string::npos);
    EXPECT_TRUE(m.locked.contains("com.acme.a"));
  }
  {
    SCOPED_TRACE("an archive cannot be extracted: every staged folder removed, archives stay");
    Harness h;
    h.add({"com.acme.a", "1.0.0", "", {{"a", "a"}}});
    Pkg broken{"com.acme.z", "1.0.0", "", {{"z.bin", "CORRUPT data"}}};
    broken.bad_crc = true;
    h.add(broken);
    h.publish();
    auto m = h.request({{"com.acme.a", "*"}, {"com.acme.z", "*"}});
    auto report = h.install(m);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<KivError::Io>()) << report.error().message();
    EXPECT_FALSE(fs::exists(h.pkg("com.acme.a")));
    EXPECT_EQ(sh("cd '" + h.staging().string() + "' && ls -A | tr '\\n' ' '"),
              ".kiv-com.acme.a_1.0.0.zip.part .kiv-com.acme.z_1.0.0.zip.part ");
  }
  {
    SCOPED_TRACE("Packages/.kiv is a link: refused before anything else");
    Harness h;
    h.add({"com.acme.a", "1.0.0", "", {{"a", "a"}}});
    h.publish();
    t::TempDir outside;
    t::write_file(outside / "old-x-1" / "precious", "keep");
    t::write_file(outside / "stage-y-abc" / "precious", "keep");
    fs::create_directories(h.project.root / "Packages");
    fs::create_directory_symlink(outside.path(), h.staging());
    auto m = h.request({{"com.acme.a", "*"}});
    auto report = h.install(m);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
              h.staging().string() +
                  " is not a folder (a link or a file); move it away before installing");
    EXPECT_EQ(t::read_file(outside / "old-x-1" / "precious"), "keep");
    EXPECT_EQ(t::read_file(outside / "stage-y-abc" / "precious"), "keep");
    EXPECT_EQ(h.archive_requests(), 0);
  }
}

// The folder's version when it holds exactly that version's published files, "" when there is
// no folder, "partial" for anything else.
std::string held(const Harness& h, const fs::path& dir, std::string_view name) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return "";
  const std::string hash = t::tree_hash(dir);
  for (const auto& p : h.packages) {
    if (p.name == name && hash == t::tree_hash(h.root / ("src-" + p.name + "-" + p.version)))
      return p.version;
  }
  return "partial";
}

// The folder a stopped change set `name` aside in, when there is one.
std::optional<fs::path> set_aside(const Harness& h, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(h.staging(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(fmt::format("old-{}-", name))) return it->path();
  }
  return std::nullopt;
}

void edit(ProjectManifest& m, const std::vector<std::pair<std::string, std::string>>& change) {
  for (const auto& [name, range] : change) {
    if (range.empty())
      m.dependencies.erase(name);  // an empty range drops the request
    else
      m.dependencies.set(name, DependencyRequest{range});
  }
}

}  // namespace

// The change the kill table stops, run in a child of its own under the fault library: the
// project, kiv home, repository and change ("name=range;...") come from the environment.
TEST(InstallChild, DISABLED_Change) {
  const char* project = std::getenv("KIV_CHILD_PROJECT");
  const char* home = std::getenv("KIV_CHILD_HOME");
  const char* url = std::getenv("KIV_CHILD_URL");
  const char* change = std::getenv("KIV_CHILD_CHANGE");
  ASSERT_TRUE(project && home && url && change);
  std::vector<std::pair<std::string, std::string>> edits;
  for (std::string_view rest = change; !rest.empty();) {
    const auto item = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    const auto eq = item.find('=');
    edits.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  const UnityProject p{project};
  KivContext ctx = new_kiv_context(home, {}, url);
  auto m = load_project_manifest(p);
  ASSERT_TRUE(m);
  edit(*m, edits);
  auto plan = resolve_project_install(ctx, p, *m, {});
  ASSERT_TRUE(plan) << plan.error().message();
  auto report = install_into_project(ctx, p, *m, *plan);
  std::printf("change: %s\n", report ? "done" : report.error().message().c_str());
  std::fflush(stdout);
  ::_exit(0);
}

namespace {

// The change ("name=range;...") made on the project at `project` in a child of its own under
// the fault library, with these of its settings.
t::ProcessResult run_change_in_child(const Harness& h, const fs::path& project,
                                     const std::string& change,
                                     std::map<std::string, std::string> faults) {
  faults.insert({{"PATH", "/usr/bin:/bin"},
                 {"HOME", h.home.path().string()},
                 {"LD_PRELOAD", FAULT_POINTS_PATH},
                 {"KIV_CHILD_PROJECT", project.string()},
                 {"KIV_CHILD_HOME", h.home.path().string()},
                 {"KIV_CHILD_URL", h.fake.base_url()},
                 {"KIV_CHILD_CHANGE", change}});
  return t::run_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=InstallChild.DISABLED_Change",
       "--gtest_also_run_disabled_tests"},
      faults);
}

// Killed at every rename and removal a change makes in Packages, a removal and an add that
// replaces a package leave each package whole at its name or gone from it (a replaced one, stopped
// between its two renames, whole where the change set it aside). The next resolve puts back what
// the lock names without fetching it again when it is whole on disk, and the change asked again
// ends where it should, with nothing of the stopped one left.
TEST(Install, EveryKillPointLeavesEachPackageWholeOrGone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> change;
    std::map<std::string, std::string> after;  // name → version, "" for no folder
  };
  const std::vector<Case> cases{
      {"a removal", {{"com.acme.b", ""}}, {{"com.acme.a", "1.0.0"}, {"com.acme.b", ""}}},
      {"an add that replaces a package",
       {{"com.acme.a", "2.0.0"}, {"com.acme.c", "1.0.0"}},
       {{"com.acme.a", "2.0.0"}, {"com.acme.b", "1.0.0"}, {"com.acme.c", "1.0.0"}}},
  };
  Harness h;
  h.add({"com.acme.a", "1.0.0", "", {{"a", "one"}, {"Editor/x.cs", "x"}, {"Runtime/y.cs", "y"}}});
  h.add({"com.acme.a", "2.0.0", "", {{"a", "two"}, {"Runtime/z.cs", "z"}}});
  h.add({"com.acme.b",
         "1.0.0",
         "",
         {{"b", "bee"}, {"Editor/e.cs", "e"}, {"Runtime/r.cs", "r"}, {"Runtime/Sub/s.cs", "s"}}});
  h.add({"com.acme.c", "1.0.0", "", {{"c", "sea"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "1.0.0"}, {"com.acme.b", "1.0.0"}});
  ASSERT_TRUE(h.install(m));
  const fs::path base = h.project.root;
  t::TempDir marks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string change;
    for (const auto& [name, range] : c.change) change += name + "=" + range + ";";
    int n = 1, between = 0;
    for (; n < 200; ++n) {
      const std::string context = fmt::format("{}, killed at change {}", c.what, n);
      SCOPED_TRACE(context);
      t::TempDir copy;
      fs::copy(base, copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      h.project = UnityProject{copy.path()};
      const fs::path mark = marks / fmt::format("{}-{}", i, n);
      const auto run =
          run_change_in_child(h, copy.path(), change,
                              {{"FAULT_POINTS_UNDER", (copy.path() / "Packages").string()},
                               {"FAULT_POINTS_CALLS", "rename,remove"},
                               {"FAULT_POINTS_AT", std::to_string(n)},
                               {"FAULT_POINTS_DO", "kill"},
                               {"FAULT_POINTS_MARK", mark.string()}});
      if (!fs::exists(mark)) {
        EXPECT_NE(run.out.find("change: done"), std::string::npos) << run.out << run.err;
        break;
      }
      // What the stop left, against the lock that the project still has.
      const auto lock = load_project_manifest(h.project)->locked;
      bool whole_on_disk = true;
      for (const char* name : {"com.acme.a", "com.acme.b", "com.acme.c"}) {
        SCOPED_TRACE(name);
        const std::string at_name = held(h, h.pkg(name), name);
        EXPECT_NE(at_name, "partial");
        const LockedPackage* locked = lock.find(name);
        if (!locked || at_name == locked->version) continue;
        const auto aside = set_aside(h, name);
        const std::string waiting = aside ? held(h, *aside, name) : "";
        const auto after = c.after.find(name);
        if (at_name.empty() && waiting == locked->version && after != c.after.end() &&
            !after->second.empty()) {
          ++between;  // a replaced package stopped between its two renames
        } else {
          whole_on_disk = false;
        }
      }
      h.fake.clear_requests();
      auto resolved = *load_project_manifest(h.project);
      auto report = h.install(resolved);
      ASSERT_TRUE(report) << report.error().message();
      for (const auto& [name, locked] : resolved.locked)
        EXPECT_EQ(held(h, h.pkg(name), name), locked.version) << name;
      if (whole_on_disk) {
        EXPECT_EQ(h.archive_requests(), 0);
      }
      EXPECT_FALSE(fs::exists(h.staging()));

      auto again = *load_project_manifest(h.project);
      edit(again, c.change);
      report = h.install(again);
      ASSERT_TRUE(report) << report.error().message();
      for (const auto& [name, version] : c.after) EXPECT_EQ(held(h, h.pkg(name), name), version);
      EXPECT_FALSE(fs::exists(h.staging()));
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(n, 5) << c.what << ": the change makes fewer renames and removals than expected";
    EXPECT_LT(n, 200) << c.what;
    if (c.after.contains("com.acme.c")) {
      EXPECT_GT(between, 0) << c.what;
    }
  }
}

// Every file and folder of a staged package, and the record of the change, are flushed before
// the rename that puts the package in place: a flush of any of them that fails ends the change
// naming it, the package it was to replace whole at its name.
TEST(Install, AFailedFlushOfAStagedFileEndsTheChangeNamingItBeforeTheSwap) {
  Harness h;
  h.add({"com.acme.a", "1.0.0", "", {{"a", "one"}}});
  h.add({"com.acme.a", "2.0.0", "", {{"a", "two"}, {"Runtime/z.cs", "z"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "1.0.0"}});
  ASSERT_TRUE(h.install(m));
  const fs::path base = h.project.root;
  const std::string change = "com.acme.a=2.0.0;";
  const auto flushes = [&](const fs::path& project, std::map<std::string, std::string> more) {
    more.insert({{"FAULT_POINTS_UNDER", (project / "Packages/.kiv").string()},
                 {"FAULT_POINTS_CALLS", "flush"}});
    return run_change_in_child(h, project, change, std::move(more));
  };
  // What each failed flush named, within the staged folder ("" for the folder itself), until a
  // run makes fewer flushes than the point asks for.
  std::set<std::string> named;
  const std::regex staged(R"(change: .*/stage-com\.acme\.a-[^/:]+((/[^:]+)?): )");
  t::TempDir marks;
  long k = 1;
  for (; k < 200; ++k) {
    SCOPED_TRACE(fmt::format("flush {} fails", k));
    t::TempDir copy;
    fs::copy(base, copy.path(), fs::copy_options::recursive);
    h.project = UnityProject{copy.path()};
    const fs::path mark = marks / std::to_string(k);
    const auto run = flushes(copy.path(), {{"FAULT_POINTS_AT", std::to_string(k)},
                                           {"FAULT_POINTS_DO", "errno-once:5"},
                                           {"FAULT_POINTS_MARK", mark.string()}});
    if (!fs::exists(mark)) {
      EXPECT_NE(run.out.find("change: done"), std::string::npos) << run.out << run.err;
      break;
    }
    std::smatch found;
    if (std::regex_search(run.out, found, staged)) {
      named.insert(found[1]);
    } else if (run.out.find("/Packages/.kiv: ") != std::string::npos) {
      named.insert("the record's folder");
    } else {
      continue;
    }
    EXPECT_EQ(held(h, h.pkg("com.acme.a"), "com.acme.a"), "1.0.0") << run.out;
  }
  EXPECT_LT(k, 200);
  for (const char* rel : {"", "/Runtime", "/package.json", "/a", "/Runtime/z.cs", "/a.meta"})
    EXPECT_TRUE(named.contains(rel)) << "no failed flush named the staged " << rel;
  EXPECT_TRUE(named.contains("the record's folder"))
      << "the record of the change was not on the disk before its first rename";
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The record of a stopped change is followed only where it names a package and a folder the
// change makes in Packages/.kiv: the package waiting aside comes back without being fetched again,
// and entries that point elsewhere, or at folders of other kinds, move and remove nothing.
TEST(Install, ARecordOfAStoppedChangeReachesOnlyItsOwnFolders) {
  Harness h;
  h.add({"com.acme.a", "1.0.0", "", {{"a", "one"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "1.0.0"}});
  ASSERT_TRUE(h.install(m));
  fs::create_directories(h.staging());
  fs::rename(h.pkg("com.acme.a"), h.staging() / "old-com.acme.a-7");
  t::write_file(h.staging() / "notes/mine.txt", "the user's");
  t::write_file(h.project.root / "Assets/keep.txt", "kept");
  t::write_file(h.staging() / "under-way.json", R"({"underWay": [
    {"operation": "package change", "subject": "com.acme.a", "from": "1.0.0", "to": "2.0.0",
     "aside": "old-com.acme.a-7", "stage": "begun"},
    {"operation": "package change", "subject": "com.acme.b", "to": "", "aside": "notes",
     "stage": "begun"},
    {"operation": "package change", "subject": "com.acme.b", "to": "", "aside": "../../Assets",
     "stage": "begun"},
    {"operation": "package change", "subject": "../Assets", "to": "1.0.0",
     "aside": "old-com.acme.a-7", "stage": "begun"},
    {"operation": "move", "subject": "com.acme.b", "aside": "notes", "stage": "placed"}]})");
  h.fake.clear_requests();
  auto again = *load_project_manifest(h.project);
  auto report = h.install(again);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(h.archive_requests(), 0);
  EXPECT_EQ(held(h, h.pkg("com.acme.a"), "com.acme.a"), "1.0.0");
  EXPECT_EQ(t::read_file(h.staging() / "notes/mine.txt"), "the user's");
  EXPECT_EQ(t::read_file(h.project.root / "Assets/keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(h.staging() / "under-way.json"));
}

// The higher UPM version wins whichever package asks first; only a package wanting less than an
// earlier one is named. A pin above what packages want stays, without a warning.
TEST(Install, UpmWantsTakeTheHighestAndNeverLowerAPin) {
  Harness h;
  h.add({"com.acme.low",
         "1.0.0",
         R"("dependencies": {"com.unity.x": "1.1.0", "com.unity.ugui": "0.9.0"},)",
         {{"l", "l"}}});
  h.add({"com.acme.high", "1.0.0", R"("dependencies": {"com.unity.x": "1.2.0"},)", {{"h", "h"}}});
  h.publish();
  auto m = h.request({{"com.acme.low", "*"}, {"com.acme.high", "*"}});
  auto report = h.install(m);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->warnings.empty()) << report->warnings.front();
  EXPECT_EQ(report->upm_set,
            (std::vector<std::pair<std::string, std::string>>{{"com.unity.x", "1.2.0"}}));
  EXPECT_EQ(
      sh("jq -c .dependencies '" + (h.project.root / "Packages/manifest.json").string() + "'"),
      R"({"com.unity.git":"https://example.invalid/x.git","com.unity.ugui":"1.0.0","com.unity.x":"1.2.0"})"
      "\n");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Runs `body` in a forked child, as "nobody" when `as_nobody`, and gives back the text it
// returned; texts that begin with "SKIP:" say why the case could not be arranged.
std::string from_child(const std::function<std::string()>& body, bool as_nobody) {
  int fds[2];
  if (::pipe(fds) != 0) return "SKIP: no pipe";
  const auto run = [&] {
    ::close(fds[0]);
    const std::string text = body();
    const bool sent = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    return sent ? 0 : 1;
  };
  int code = 0;
  if (as_nobody) {
    code = t::run_unprivileged(run);
  } else if (const pid_t pid = ::fork(); pid == 0) {
    ::_exit(run());
  } else {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 253;
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(fds[0]);
  if (code == 255) return "SKIP: could not drop root's powers";
  if (code != 0) return fmt::format("child ended with {}", code);
  return text;
}

std::string install_outcome(Harness& h,
                            const std::vector<std::pair<std::string, std::string>>& deps) {
  if (::access(h.project.root.c_str(), W_OK) != 0 || ::access(h.home.path().c_str(), W_OK) != 0)
    return "SKIP: the temporary folders cannot be reached by this user";
  auto m = h.request({});
  for (const auto& [name, range] : deps) {
    if (range.empty())
      m.dependencies.erase(name);  // an empty range drops the request
    else
      m.dependencies.set(name, DependencyRequest{range});
  }
  auto r = h.install(m);
  if (!r) return r.error().message();
  std::string text = "installed";
  for (const auto& w : r->warnings) text += "\n" + w;
  return text;
}

// The staging folder's entries, random suffixes dropped; "-" when there is no staging folder.
std::string staging_entries(const Harness& h) {
  if (!fs::exists(h.staging())) return "-";
  return sh("cd '" + h.staging().string() +
            "' && ls -A | sed 's/-[A-Za-z0-9]*$//' | sort | tr '\\n' ' '");
}

// A package folder is whole at one version: exactly its files, "v" holding the version's digit.
void expect_whole(const Harness& h, const std::string& name, const std::string& v) {
  SCOPED_TRACE(name);
  if (v.empty()) {
    EXPECT_FALSE(fs::exists(h.pkg(name)));
    return;
  }
  EXPECT_EQ(sh("cd '" + h.pkg(name).string() + "' && ls -A | tr '\\n' ' '"),
            "package.json package.json.meta v v.meta ");
  EXPECT_EQ(t::read_file(h.pkg(name) / "v"), v);
}

struct Manifests {
  std::string upm, lock;
  explicit Manifests(const Harness& h)
      : upm(t::read_file(h.project.root / "Packages/manifest.json")),
        lock(t::read_file(h.project.root / "Packages/kiv-manifest.json")) {}
  bool operator==(const Manifests&) const = default;
};

fs::path g_seam_staging;

// Between the renames of com.acme.b, its staged folder stops being writable, so that moving it
// to another folder is refused to anyone but root.
void lock_staged_b(const std::string& name) {
  if (name != "com.acme.b") return;
  for (const auto& e : fs::directory_iterator(g_seam_staging))
    if (e.path().filename().string().starts_with("stage-com.acme.b-"))
      ::chmod(e.path().c_str(), 0555);
}

// Permission failures, made real by running the install as "nobody" over a project handed to
// that user, with single folders given back to root. Both manifests stay as they were and every
// package folder is whole at one version or the other.
TEST(Install, PermissionFailuresLeaveTheirDocumentedState) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> request;
    std::function<void(Harness&)> arrange;  // as root, after the project went to nobody
    detail::SwapSeam seam;
    std::function<std::vector<std::string>(const Harness&)> error_parts;
    std::map<std::string, std::string> versions;  // name → "1", "2", or "" for no folder
    const char* staging;
    std::function<void(const Harness&)> also = nullptr;  // what else must hold
  };
  const auto root_owned = [](const fs::path& p) {
    ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  };
  const std::vector<Case> cases{
      {"an old folder that cannot be set aside",
       {{"com.acme.a", "2.0.0"}, {"com.acme.b", "2.0.0"}},
       [&](Harness& h) { root_owned(h.pkg("com.acme.b")); },
       nullptr,
       [](const Harness& h) {
         return std::vector<std::string>{"cannot move " + h.pkg("com.acme.b").string() + " to " +
                                         (h.staging() / "old-com.acme.b-").string()};
       },
       {{"com.acme.a", "2"}, {"com.acme.b", "1"}},
       ".kiv-com.acme.a_2.0.0.zip.part .kiv-com.acme.b_2.0.0.zip.part stage-com.acme.b "},
      {"a new package's staged folder that cannot be moved in",
       {{"com.acme.a", "1.0.0"}, {"com.acme.b", "1.0.0"}, {"com.acme.c", "1.0.0"}},
       [&](Harness& h) {
         fs::create_directory(h.staging());
         ASSERT_EQ(::chown(h.staging().c_str(), 65534, 65534), 0);
         root_owned(h.project.root / "Packages");
       },
       nullptr,
       [](const Harness& h) {
         return std::vector<std::string>{(h.staging() / "stage-com.acme.c-").string(),
                                         " to " + h.pkg("com.acme.c").string() + ": "};
       },
       {{"com.acme.a", "1"}, {"com.acme.b", "1"}, {"com.acme.c", ""}},
       ".kiv-com.acme.c_1.0.0.zip.part "},
      {"a staged folder that cannot be moved in, the old one moved back",
       {{"com.acme.a", "2.0.0"}, {"com.acme.b", "2.0.0"}},
       nullptr,
       lock_staged_b,
       [](const Harness& h) {
         return std::vector<std::string>{(h.staging() / "stage-com.acme.b-").string(),
                                         " to " + h.pkg("com.acme.b").string() + ": "};
       },
       {{"com.acme.a", "2"}, {"com.acme.b", "1"}},
       ".kiv-com.acme.a_2.0.0.zip.part .kiv-com.acme.b_2.0.0.zip.part "},
      {"a dropped package's folder that cannot be removed",
       {{"com.acme.a", "2.0.0"}, {"com.acme.b", ""}},
       [&](Harness& h) {
         t::write_file(h.pkg("com.acme.b") / "Editor" / "keep", "root's");
         root_owned(h.pkg("com.acme.b") / "Editor");
       },
       nullptr,
       [](const Harness& h) { return std::vector<std::string>{h.pkg("com.acme.b").string()}; },
       {{"com.acme.a", "2"}},
       ""},
      {"a legacy package folder that cannot be kept",
       {{"com.acme.a", "2.0.0"}, {"com.acme.b", "2.0.0"}},
       [&](Harness& h) {
         t::write_file(h.pkg("com.user.old") / "package.json",
                       R"({"name": "com.user.old", "version": "0.1.0"})");
         root_owned(h.pkg("com.user.old"));
       },
       nullptr,
       [](const Harness& h) {
         return std::vector<std::string>{"cannot move " + h.pkg("com.user.old").string() + " to " +
                                         (h.staging() / "replaced-com.user.old-").string()};
       },
       {{"com.acme.a", "2"}, {"com.acme.b", "2"}},
       ""},
      {"a folder kiv did not install that cannot be kept aside",
       {{"com.acme.a", "1.0.0"}, {"com.acme.b", "1.0.0"}, {"com.acme.c", "1.0.0"}},
       [&](Harness& h) {
         t::write_file(h.pkg("com.acme.c") / "mine.txt", "the user's");
         root_owned(h.pkg("com.acme.c"));
       },
       nullptr,
       [](const Harness& h) {
         return std::vector<std::string>{"cannot move " + h.pkg("com.acme.c").string() + " to " +
                                         (h.staging() / "replaced-com.acme.c-").string()};
       },
       {{"com.acme.a", "1"}, {"com.acme.b", "1"}},
       ".kiv-com.acme.c_1.0.0.zip.part stage-com.acme.c ",
       [](const Harness& h) {
         EXPECT_EQ(t::read_file(h.pkg("com.acme.c") / "mine.txt"), "the user's");
         EXPECT_FALSE(fs::exists(h.pkg("com.acme.c") / "package.json"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    for (const char* n : {"com.acme.a", "com.acme.b", "com.acme.c"}) {
      h.add({n, "1.0.0", "", {{"v", "1"}}});
      h.add({n, "2.0.0", R"("legacyPackages": ["com.user.old"],)", {{"v", "2"}}});
    }
    h.publish();
    auto m = h.request({{"com.acme.a", "1.0.0"}, {"com.acme.b", "1.0.0"}});
    ASSERT_TRUE(h.install(m));
    const Manifests before(h);
    sh("chown -R 65534:65534 '" + h.project.root.string() + "' '" + h.home.path().string() + "'");
    if (c.arrange) c.arrange(h);
    g_seam_staging = h.staging();
    const auto outcome = from_child(
        [&] {
          detail::set_swap_seam(c.seam);
          return install_outcome(h, c.request);
        },
        true);
    if (outcome.starts_with("SKIP:")) GTEST_SKIP() << outcome.substr(5);
    for (const auto& part : c.error_parts(h))
      EXPECT_NE(outcome.find(part), std::string::npos) << outcome << "\nlacks: " << part;
    EXPECT_TRUE(Manifests(h) == before);
    for (const auto& [name, v] : c.versions) expect_whole(h, name, v);
    EXPECT_EQ(staging_entries(h), c.staging);
    if (c.also) c.also(h);
  }
}

// A legacy folder that the unprivileged install cannot delete costs only a warning: the install
// completes and the lock moves on.
TEST(Install, LegacyFolderThatCannotBeRemovedCostsAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  Harness h;
  h.add({"com.acme.a", "1.0.0", "", {{"v", "1"}}});
  h.add({"com.acme.a", "2.0.0", R"("legacyFolders": {"Assets/Old": ""},)", {{"v", "2"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "1.0.0"}});
  ASSERT_TRUE(h.install(m));
  t::write_file(h.project.root / "Assets" / "Old" / "Sub" / "f.cs", "root's");
  sh("chown -R 65534:65534 '" + h.project.root.string() + "' '" + h.home.path().string() + "'");
  ASSERT_EQ(::chown((h.project.root / "Assets" / "Old" / "Sub").c_str(), 0, 0), 0);
  const auto outcome = from_child(
      [&] {
        return install_outcome(h, {{"com.acme.a", "2.0.0"}});
      },
      true);
  if (outcome.starts_with("SKIP:")) GTEST_SKIP() << outcome.substr(5);
  EXPECT_TRUE(outcome.starts_with("installed\ncom.acme.a: legacy Assets/Old: ")) << outcome;
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), '\n'), 1) << outcome;
  EXPECT_EQ(t::read_file(h.project.root / "Assets" / "Old" / "Sub" / "f.cs"), "root's");
  expect_whole(h, "com.acme.a", "2");
  EXPECT_EQ(load_project_manifest(h.project)->locked.find("com.acme.a")->version, "2.0.0");
  EXPECT_EQ(staging_entries(h), "-");
}

// Installing under a file-size limit (SIGXFSZ ignored, so writes fail with EFBIG): an archive
// larger than the limit fails its download, a file larger than the limit fails extraction. The
// package folder stays whole at its old version and only the part file is left.
TEST(Install, FileSizeLimitLeavesTheOldFolder) {
  struct Case {
    const char* what;
    std::string big;
  };
  const std::vector<Case> cases{
      {"the archive is larger than the limit", noise(1 << 20, 7)},
      {"a file inside is larger than the limit", std::string(1 << 20, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.add({"com.acme.a", "1.0.0", "", {{"v", "1"}}});
    h.add({"com.acme.a", "2.0.0", "", {{"v", "2"}, {"big.bin", c.big}}});
    h.publish();
    auto m = h.request({{"com.acme.a", "1.0.0"}});
    ASSERT_TRUE(h.install(m));
    const Manifests before(h);
    const auto outcome = from_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{256 << 10, 256 << 10};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("SKIP: no setrlimit");
          return install_outcome(h, {{"com.acme.a", "2.0.0"}});
        },
        false);
    if (outcome.starts_with("SKIP:")) GTEST_SKIP() << outcome.substr(5);
    EXPECT_NE(outcome.find("File too large"), std::string::npos) << outcome;
    EXPECT_TRUE(Manifests(h) == before);
    expect_whole(h, "com.acme.a", "1");
    EXPECT_EQ(staging_entries(h), ".kiv-com.acme.a_2.0.0.zip.part ");
  }
}

// A Unity version in the options wins over ProjectSettings/ProjectVersion.txt, which is read only
// when the options carry none; 2.0.0 needs Unity 2022.3, and the refusal names the version used.
TEST(Install, OptionsUnityVersionOverridesTheProjectFile) {
  struct Case {
    const char* file;
    const char* option;  // nullptr: none
    const char* used;    // the version the refusal names; nullptr: 2.0.0 installs
  };
  const Case cases[] = {{"2019.4.1f1", nullptr, "2019.4.1f1"},
                        {"2022.3.5f1", nullptr, nullptr},
                        {"2019.4.1f1", "2022.3.5f1", nullptr},
                        {"2022.3.5f1", "2020.1.0f1", "2020.1.0f1"},
                        {"not a version", "2022.3.5f1", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.file, c.option ? c.option : "-"));
    Harness h;
    h.add({"com.acme.a", "2.0.0", R"("unity": "2022.3",)", {{"v", "2"}}});
    h.publish();
    t::write_file(h.project.root / "ProjectSettings" / "ProjectVersion.txt",
                  fmt::format("m_EditorVersion: {}\n", c.file));
    ResolveOptions options;
    if (c.option) options.unity_version = parse_unity_version(c.option);
    auto m = h.request({{"com.acme.a", "2.0.0"}});
    auto report = h.install(m, options);
    if (c.used) {
      ASSERT_FALSE(report);
      EXPECT_EQ(
          report.error().message().substr(0, report.error().message().find('\n')),
          fmt::format("com.acme.a 2.0.0 needs Unity 2022.3 or later; the project uses {}", c.used));
      EXPECT_FALSE(fs::exists(h.pkg("com.acme.a")));
    } else {
      ASSERT_TRUE(report) << report.error().message();
      expect_whole(h, "com.acme.a", "2");
    }
  }
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// What changes killed part-way leave (temporary files of manifest writes, an emptied package
// folder, archives of packages no change installs any more) is swept by the next change of that
// project; an archive this change installs is still reused.
TEST(Install, TheNextChangeSweepsWhatStoppedChangesLeft) {
  Harness h;
  h.add({"com.acme.a", "1.0.0", "", {{"a", "one"}}});
  h.add({"com.acme.b", "1.0.0", "", {{"b", "bee"}}});
  h.publish();
  auto m = h.request({{"com.acme.a", "1.0.0"}, {"com.acme.b", "1.0.0"}});
  ASSERT_TRUE(h.install(m));
  const fs::path packages = h.project.root / "Packages";
  t::write_file(packages / ".kiv-write-Ab12Cd", "{\"half\":");
  t::write_file(h.staging() / ".kiv-write-Xy34Zw", "half");
  t::write_file(h.staging() / ".kiv-com.acme.gone_3.0.0.zip.part", "an archive nothing wants");
  // The folder of a package the change drops, emptied by a removal that was stopped.
  fs::remove_all(h.pkg("com.acme.b"));
  fs::create_directories(h.pkg("com.acme.b"));
  // A folder that is not a package's, and a user's file: not the sweep's.
  t::write_file(packages / "notes.kiv-write", "mine");
  fs::create_directories(packages / "MyEmptyFolder");

  auto m2 = *load_project_manifest(h.project);
  m2.dependencies.erase("com.acme.b");
  auto report = h.install(m2);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(fs::exists(packages / ".kiv-write-Ab12Cd"));
  EXPECT_FALSE(fs::exists(h.pkg("com.acme.b")));
  EXPECT_FALSE(fs::exists(h.staging())) << "nothing of the stopped changes is left in it";
  EXPECT_EQ(t::read_file(packages / "notes.kiv-write"), "mine");
  EXPECT_TRUE(fs::is_directory(packages / "MyEmptyFolder"));
  EXPECT_EQ(t::read_file(h.pkg("com.acme.a") / "a"), "one");
}

}  // namespace
}  // namespace kiv
