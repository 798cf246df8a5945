// Project changes through the dispatcher against the fake repository serving real archives: the
// approval round, the choice of repository, corrupt downloads, queued changes and the repair.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include <thread>

#include "app/app_state.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv/project_change.hpp"
#include "support/eventually.hpp"
#include "support/mount_namespace.hpp"
#include "support/process.hpp"
#include "tests/kiv/kiv_archives.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
using namespace orvane::testing;

namespace {

class KivChange : public KivTest {
 protected:
  KivChange() {
    write_tree(project,
               {{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n"},
                {"Assets/Scene.unity", "scene"},
                {"Packages/manifest.json", R"({"dependencies": {"com.unity.ugui": "1.0.0"}})"}});
  }

  std::string args(std::string_view op, std::string_view approve = "null") const {
    return fmt::format(R"({{"path": {}, "op": {}, "approve": {}}})", json_text(project.string()),
                       op, approve);
  }
  CommandAnswer change(std::string_view op, std::string_view approve = "null") {
    return call("kiv_project_change", args(op, approve));
  }
  // Repositories in config.json, in this order.
  void configure(const std::vector<std::string>& urls) {
    std::string list;
    for (const auto& u : urls)
      list += (list.empty() ? "" : ",") + fmt::format(R"({{"url": {}}})", json_text(u));
    write_file(config_file(), fmt::format(R"({{"repositories": [{}]}})", list));
  }
  std::string file(std::string_view rel) const { return read_file(project / rel); }
  std::string jq(std::string_view filter, std::string_view rel) const {
    const auto r = run_process({"/usr/bin/jq", "-c", std::string(filter), (project / rel).string()},
                               {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The repair of the project at `at` in a child of its own under the fault library, with
  // these of its settings.
  ProcessResult repair_in_child(const fs::path& at, std::map<std::string, std::string> faults) {
    faults.insert({{"PATH", "/usr/bin:/bin"},
                   {"HOME", home.path().string()},
                   {"KIV_HOME", kiv_home().string()},
                   {"TMPDIR", (home / "tmp").string()},
                   {"KIV_NO_KEYRING", "1"},
                   {"LD_PRELOAD", FAULT_POINTS_PATH},
                   {"KIV_CHILD_PROJECT", at.string()},
                   {"KIV_CHILD_URL", registry.base_url()}});
    return run_process(
        {fs::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=KivChangeChild.DISABLED_Repair", "--gtest_also_run_disabled_tests"},
        faults, std::nullopt, std::chrono::seconds(120));
  }

  fs::path project = home / "Documents" / "P";
};

// The repair the kill table below stops, run in a child of its own: the launcher's state over
// the test's home, the project and the fake repository from the environment.
TEST(KivChangeChild, DISABLED_Repair) {
  const char* at = std::getenv("KIV_CHILD_PROJECT");
  const char* url = std::getenv("KIV_CHILD_URL");
  ASSERT_TRUE(at != nullptr && url != nullptr);
  FakeApp app;
  auto state = manage_state(app, {{"PELLIX__KIV__REGISTRY_URL", url}});
  *state->settings.lock() = orvane::core::default_settings();
  const auto got = call_command(
      app, "kiv_project_change",
      fmt::format(R"({{"path": {}, "op": {{"kind": "repair"}}, "approve": null}})", json_text(at)));
  std::printf("repair: %s\n", got.ok ? "done" : got.json.c_str());
  std::fflush(stdout);
  ::_exit(0);
}

TEST_F(KivChange, AThirdPartyAddAsksOnceForItsRepositoryThenInstalls) {
  // Configured with a trailing "/", served at that very path.
  const std::string third = registry.url("/third/");
  publish_archives(
      registry, "third.json",
      {{"com.third.tool",
        "1.2.0",
        R"("dependencies": {"com.unity.mathematics": "1.2.0"}, "kivDependencies": {"com.third.lib": "^1.0.0"},)",
        {{"Runtime/big.bin", noise(300000)}}},
       {"com.third.lib", "1.0.1"}});
  KivReply listing;
  listing.body = read_file(repo_root / "third.json");
  registry.always("/third/", listing);
  configure({third});
  const std::string before = tree_hash(project);

  // Both packages come from the one repository: one approval item.
  const auto asked = change(R"({"kind": "add", "name": "com.third.tool"})");
  ASSERT_TRUE(asked.ok) << asked.json;
  EXPECT_EQ(
      asked.json,
      fmt::format(
          R"({{"status":"needsApproval","items":[{{"name":"com.third.tool","origin":"third-party","who":"{0}","key":"repo:{0}"}}],"install":[["com.third.tool","1.2.0"],["com.third.lib","1.0.1"]]}})",
          third));
  EXPECT_EQ(tree_hash(project), before);

  // The approval comes back in the URL's other trailing-"/" form: it is the same approval, kept
  // in one form, and the change goes ahead without asking again.
  const std::string normal = third.substr(0, third.size() - 1);
  registry.clear_requests();
  const auto applied =
      change(R"({"kind": "add", "name": "com.third.tool"})", fmt::format(R"(["repo:{}"])", normal));
  ASSERT_TRUE(applied.ok) << applied.json;
  // The listing read to choose the version is the one the install resolves against.
  const auto requests = registry.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path == "/third/"; }),
            1);
  EXPECT_EQ(
      applied.json,
      R"({"status":"applied","installed":[["com.third.tool","1.2.0"],["com.third.lib","1.0.1"]],"removed":[],"unchanged":0,"upmSet":[["com.unity.mathematics","1.2.0"]],"upmRemoved":[],"legacyRemoved":[],"warnings":[]})");
  EXPECT_TRUE(fs::is_regular_file(project / "Packages/com.third.tool/package.json"));
  EXPECT_EQ(
      jq("[.dependencies, .locked[\"com.third.tool\"].version, "
         ".locked[\"com.third.tool\"].repository]",
         "Packages/kiv-manifest.json"),
      fmt::format(R"([{{"com.third.tool":{{"version":"^1.2.0"}}}},"1.2.0","{}"])", third) + "\n");
  EXPECT_EQ(jq(".dependencies", "Packages/manifest.json"),
            R"({"com.unity.ugui":"1.0.0","com.unity.mathematics":"1.2.0"})"
            "\n");
  EXPECT_EQ(config().approvals.repositories, std::vector<std::string>{normal});

  // The download's progress: at most total/step + 2 events, from 0 to the total.
  std::vector<std::uint64_t> done;
  std::uint64_t total = 0;
  for (const auto& p : app.payloads("kiv-progress")) {
    auto v = orvane::platform::json::parse(p).value();
    if (v.find("name")->as_string() != "com.third.tool") continue;
    done.push_back(v.find("done")->as_uint());
    total = v.find("total")->as_uint();
  }
  ASSERT_GE(done.size(), 2u);
  EXPECT_LE(done.size(), total / (total / 100) + 2);
  EXPECT_EQ(done.front(), 0u);
  EXPECT_EQ(done.back(), total);
}

TEST_F(KivChange, TwoOfferingRepositoriesAskWhichAndAPinInstallsFromIt) {
  const std::string a = registry.url("/a.json");
  const std::string b = registry.url("/b.json");
  publish_archives(registry, "a.json", {{"com.shared.pkg", "1.0.0"}});
  publish_archives(registry, "b.json", {{"com.shared.pkg", "1.1.0"}});
  configure({a, b});
  const std::string before = tree_hash(project);

  const auto asked = change(R"({"kind": "add", "name": "com.shared.pkg", "range": "not a range"})");
  ASSERT_TRUE(asked.ok) << asked.json;
  EXPECT_EQ(
      asked.json,
      fmt::format(
          R"({{"status":"chooseRepository","name":"com.shared.pkg","repositories":["{}","{}"]}})",
          a, b));
  EXPECT_EQ(tree_hash(project), before);

  const auto refused =
      change(fmt::format(R"({{"kind": "add", "name": "com.shared.pkg", "repository": "{} "}})", b));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, json_text(fmt::format("{} does not offer com.shared.pkg", b + " ")));

  // Pinned but not approved: the placeholder lock entry never reaches the file.
  const std::string pin =
      fmt::format(R"({{"kind": "add", "name": "com.shared.pkg", "repository": "{}/"}})", b);
  const auto unapproved = change(pin);
  EXPECT_NE(unapproved.json.find(R"("status":"needsApproval")"), std::string::npos)
      << unapproved.json;
  EXPECT_EQ(tree_hash(project), before);

  const auto applied = change(pin, fmt::format(R"(["repo:{}"])", b));
  ASSERT_TRUE(applied.ok) << applied.json;
  EXPECT_EQ(
      jq(R"(.locked["com.shared.pkg"] | [.version, .repository])", "Packages/kiv-manifest.json"),
      fmt::format(R"(["1.1.0","{}"])", b) + "\n");

  // A corrupt archive fails the add and leaves both manifests byte for byte.
  publish_archives(registry, "kiv.json", {{"com.bad.pkg", "1.0.0", "", {}, true}});
  const std::string lock = file("Packages/kiv-manifest.json");
  const std::string upm = file("Packages/manifest.json");
  const auto corrupt = change(R"({"kind": "add", "name": "com.bad.pkg"})");
  EXPECT_FALSE(corrupt.ok);
  EXPECT_TRUE(corrupt.json.starts_with("\"SHA-256 mismatch for ")) << corrupt.json;
  EXPECT_EQ(file("Packages/kiv-manifest.json"), lock);
  EXPECT_EQ(file("Packages/manifest.json"), upm);
}

TEST_F(KivChange, TwoChangesOfOneProjectRunOneAfterTheOther) {
  publish_archives(
      registry, "kiv.json",
      {{"com.slow.pkg", "1.0.0", "", {{"big.bin", noise(200000)}}}, {"com.quick.pkg", "1.0.0"}});
  KivReply slow;
  slow.piece_size = 20000;
  slow.piece_pause = std::chrono::milliseconds(250);  // 2.5 s in all
  registry.always("/zips/com.slow.pkg_1.0.0.zip", slow);

  std::optional<CommandAnswer> first;
  std::thread t([&] { first = change(R"({"kind": "add", "name": "com.slow.pkg"})"); });
  ASSERT_TRUE(eventually([&] { return requests_for("/zips/com.slow.pkg_1.0.0.zip") > 0; }));
  std::optional<CommandAnswer> second;
  std::thread u([&] { second = change(R"({"kind": "add", "name": "com.quick.pkg"})"); });
  EXPECT_TRUE(eventually([&] { return state->project_op_lock.waiting() == 1; }));
  t.join();
  u.join();
  ASSERT_TRUE(first && first->ok) << (first ? first->json : "");
  ASSERT_TRUE(second && second->ok) << (second ? second->json : "");
  // The second saw what the first installed, and neither change was lost.
  EXPECT_NE(
      second->json.find(R"("installed":[["com.quick.pkg","1.0.0"]],"removed":[],"unchanged":1)"),
      std::string::npos)
      << second->json;
  EXPECT_EQ(jq(".locked | keys", "Packages/kiv-manifest.json"),
            R"(["com.quick.pkg","com.slow.pkg"])"
            "\n");
}

TEST_F(KivChange, ARepairBringsBackWhatItCouldAndRefusesALinkedStagingFolder) {
  publish_archives(registry, "kiv.json",
                   {{"com.a.pkg",
                     "1.0.0",
                     R"("dependencies": {"com.unity.mathematics": "1.2.0"},)",
                     {{"a.txt", "a"}}},
                    {"com.b.pkg", "1.0.0", "", {{"b.txt", "b"}}}});
  ASSERT_TRUE(change(R"({"kind": "add", "name": "com.a.pkg"})").ok);
  ASSERT_TRUE(change(R"({"kind": "add", "name": "com.b.pkg"})").ok);
  // A locked package nothing asks for any more: the repair's install drops it.
  write_tree(project, {{"Packages/com.old.pkg/package.json",
                        R"({"name": "com.old.pkg", "version": "1.0.0"})"}});
  const std::string lock = file("Packages/kiv-manifest.json");
  write_file(project / "Packages/kiv-manifest.json",
             lock.substr(0, lock.rfind('}', lock.rfind('}') - 1)) +
                 R"(, "com.old.pkg": {"version": "1.0.0", "dependencies": {}}}})"
                 "\n");
  ASSERT_EQ(jq(".locked | keys", "Packages/kiv-manifest.json"),
            R"(["com.a.pkg","com.b.pkg","com.old.pkg"])"
            "\n");
  write_file(project / "Packages/com.a.pkg/a.txt", "damaged");

  // Packages/manifest.json, which must take com.a.pkg's pin again, cannot be written: the install
  // fails once the folders are swapped.
  const std::string upm = file("Packages/manifest.json");
  fs::remove(project / "Packages/manifest.json");
  write_file(project / "Packages/manifest.json/blocker", "");
  const auto failed = change(R"({"kind": "repair"})");
  EXPECT_FALSE(failed.ok) << failed.json;
  EXPECT_EQ(file("Packages/com.a.pkg/a.txt"), "a");
  EXPECT_EQ(read_file(project / "Packages/.kiv/repair-com.a.pkg/a.txt"), "damaged");
  EXPECT_TRUE(fs::exists(project / "Packages/.kiv/repair-com.b.pkg/b.txt"));
  EXPECT_TRUE(fs::exists(project / "Packages/com.old.pkg/package.json"));
  EXPECT_FALSE(fs::exists(project / "Packages/.kiv/repair-com.old.pkg"));

  fs::remove_all(project / "Packages/manifest.json");
  write_file(project / "Packages/manifest.json", upm);
  registry.clear_requests();
  const auto repaired = change(R"({"kind": "repair"})");
  ASSERT_TRUE(repaired.ok) << repaired.json;
  // One resolution: the listing is read once.
  const auto requests = registry.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path == "/kiv.json"; }),
            1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(project / "Packages/.kiv"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(file("Packages/com.a.pkg/a.txt"), "a");

  // A Packages/.kiv that leads out of the project is refused before anything moves.
  TempDir outside;
  write_file(outside.path() / "keep.txt", "mine");
  fs::remove_all(project / "Packages/.kiv");
  fs::create_directory_symlink(outside.path(), project / "Packages/.kiv");
  const std::string project_before = tree_hash(project);
  const std::string outside_before = tree_hash(outside.path());
  const auto refused = change(R"({"kind": "repair"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            json_text((project / "Packages/.kiv").string() +
                      " is not a folder (a link or a file); move it away before repairing"));
  EXPECT_EQ(tree_hash(project), project_before);
  EXPECT_EQ(tree_hash(outside.path()), outside_before);
}

// The repair's removals (an old set-aside folder before a move, the set-aside folders once the
// install has succeeded) leave a folder with another folder bind-mounted inside whole, and the
// mounted files where they are; a plain folder goes, and a link goes as a link.
TEST_F(KivChange, TheRepairsRemovalsLeaveAFolderWithAMountInsideWhole) {
  TempDir outside;
  write_file(outside.path() / "keep.txt", "another folder's");
  const fs::path aside = project / "Packages/.kiv";
  write_tree(project, {{"Packages/com.a.pkg/a.txt", "a"},
                       {"Packages/.kiv/repair-com.a.pkg/Shared/.keep", ""},
                       {"Packages/.kiv/repair-com.b.pkg/Shared/.keep", ""},
                       {"Packages/.kiv/repair-com.c.pkg/c.txt", "c"}});
  fs::create_directory_symlink(outside.path(), aside / "repair-com.d.pkg");
  const int status = in_mount_namespace([&] {
    for (const char* name : {"repair-com.a.pkg", "repair-com.b.pkg"}) {
      if (::mount(outside.path().c_str(), (aside / name / "Shared").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
        return kNoNamespace;
    }
    auto opened = ::kiv::open_unity_project(project.string());
    if (!opened) return 8;
    ::kiv::ProjectManifest manifest;
    manifest.locked.set("com.a.pkg", ::kiv::LockedPackage{"1.0.0", {}, std::nullopt});
    auto moved = orvane::kiv::set_aside_for_repair(*opened, manifest);
    int failed = 0;
    if (moved || !moved.error().starts_with("could not move ")) failed |= 1;
    orvane::kiv::clear_set_aside({{project / "Packages/com.b.pkg", aside / "repair-com.b.pkg"},
                                  {project / "Packages/com.c.pkg", aside / "repair-com.c.pkg"},
                                  {project / "Packages/com.d.pkg", aside / "repair-com.d.pkg"}});
    return failed;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "1: the package folder took the place of the one with a mount inside";
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "another folder's");
  EXPECT_EQ(file("Packages/com.a.pkg/a.txt"), "a");
  for (const char* name : {"repair-com.a.pkg", "repair-com.b.pkg"})
    EXPECT_TRUE(fs::exists(aside / name / "Shared/.keep")) << name;
  EXPECT_FALSE(fs::exists(aside / "repair-com.c.pkg"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(aside / "repair-com.d.pkg")));
}

// The packages of the repair tests below.
const std::vector<ArchivedPackage> kRepaired{
    {"com.a.pkg", "1.0.0", "", {{"a.txt", "a"}}},
    {"com.b.pkg", "1.0.0", "", {{"b.txt", "b"}}},
    {"com.c.pkg", "1.0.0", "", {{"c.txt", "c"}}},
};

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Killed at every rename and removal a repair makes in Packages (its record, the folders set
// aside, the new ones put in place, the set-aside copies cleared), the next change of the project,
// a resolve or another repair, finds every package whole at its name, a resolve without fetching
// any again, the locked package nothing asks for any more gone as the repair's install drops it,
// and nothing of the stopped repair left in Packages/.kiv.
TEST_F(KivChange, ARepairStoppedAnywhereIsSettledByTheNextChange) {
  auto published = kRepaired;
  published.push_back({"com.gone.pkg", "1.0.0", "", {{"gone.txt", "g"}}});
  publish_archives(registry, "kiv.json", published);
  std::map<std::string, std::string> whole;
  for (const auto& p : published) {
    ASSERT_TRUE(change(fmt::format(R"({{"kind": "add", "name": "{}"}})", p.name)).ok);
    whole[p.name] = tree_hash(project / "Packages" / p.name);
  }
  // Locked, and no longer asked for.
  const std::string unrequested =
      jq(R"(del(.dependencies["com.gone.pkg"]))", "Packages/kiv-manifest.json");
  write_file(project / "Packages/kiv-manifest.json", unrequested);
  const fs::path base = project;
  TempDir marks;
  {
    // On a disk where only a flush of a file or folder reaches it (a FUSE disk), the record is
    // there, and so is the folder that holds it, before the first folder moves aside.
    TempDir copy;
    fs::copy(base, copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path report = marks.path() / "would-lose";
    const auto run =
        repair_in_child(copy.path(), {{"FAULT_POINTS_UNDER", (copy.path() / "Packages").string()},
                                      {"FAULT_POINTS_DURABLE", report.string()},
                                      {"FAULT_POINTS_COMMIT", "repair-com.a.pkg"}});
    EXPECT_NE(run.out.find("repair: done"), std::string::npos) << run.out << run.err;
    const std::string lost = fs::exists(report) ? read_file(report) : std::string();
    EXPECT_EQ(lost.find("unflushed at commit"), std::string::npos) << lost;
  }
  int n = 1, some_aside = 0, all_aside = 0, some_placed = 0;
  for (; n < 200; ++n) {
    SCOPED_TRACE(fmt::format("killed at change {}", n));
    TempDir copy;
    fs::copy(base, copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    project = copy.path();
    const fs::path mark = marks.path() / std::to_string(n);
    const auto run =
        repair_in_child(project, {{"FAULT_POINTS_UNDER", (project / "Packages").string()},
                                  {"FAULT_POINTS_CALLS", "rename,remove"},
                                  {"FAULT_POINTS_AT", std::to_string(n)},
                                  {"FAULT_POINTS_DO", "kill"},
                                  {"FAULT_POINTS_MARK", mark.string()}});
    if (!fs::exists(mark)) {
      EXPECT_NE(run.out.find("repair: done"), std::string::npos) << run.out << run.err;
      break;
    }
    // Where the kill fell: folders waiting aside with none at their names, or beside new copies.
    int missing = 0, placed = 0;
    for (const auto& p : kRepaired) {
      const bool aside =
          fs::exists(fs::symlink_status(project / "Packages/.kiv" / ("repair-" + p.name)));
      const bool at_name = fs::exists(project / "Packages" / p.name);
      missing += aside && !at_name ? 1 : 0;
      placed +=
          aside && at_name && fs::exists(project / "Packages" / p.name / "package.json") ? 1 : 0;
    }
    const int count = static_cast<int>(kRepaired.size());
    some_aside += missing > 0 && missing < count && placed == 0 ? 1 : 0;
    all_aside += missing == count ? 1 : 0;
    some_placed += placed > 0 && missing > 0 ? 1 : 0;

    const bool resolve = n % 2 == 1;
    registry.clear_requests();
    const auto next = change(resolve ? R"({"kind": "resolve"})" : R"({"kind": "repair"})");
    ASSERT_TRUE(next.ok) << next.json;
    for (const auto& p : kRepaired)
      EXPECT_EQ(tree_hash(project / "Packages" / p.name), whole[p.name]) << p.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(project / "Packages/com.gone.pkg")));
    if (resolve) {
      for (const auto& p : kRepaired)
        EXPECT_EQ(requests_for(fmt::format("/zips/{}_1.0.0.zip", p.name)), 0u) << p.name;
    }
    EXPECT_EQ(entries_of(project / "Packages/.kiv"), std::vector<std::string>{});
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LT(n, 200);
  EXPECT_GT(some_aside, 0) << "no kill fell with some folders set aside";
  EXPECT_GT(all_aside, 0) << "no kill fell with every folder set aside";
  EXPECT_GT(some_placed, 0) << "no kill fell once the install had placed some new folders";
}

// The record of a stopped repair is followed only where the disk agrees with it: a folder at a
// set-aside name that is no longer the one the repair moved there stays where it is, and entries
// that lead out of Packages/.kiv or name no package reach nothing.
TEST_F(KivChange, AStoppedRepairsRecordIsFollowedOnlyWhereTheDiskAgrees) {
  publish_archives(registry, "kiv.json", kRepaired);
  for (const auto& p : kRepaired)
    ASSERT_TRUE(change(fmt::format(R"({{"kind": "add", "name": "{}"}})", p.name)).ok);
  const fs::path aside = project / "Packages/.kiv";
  fs::create_directories(aside);
  const auto identity = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return fmt::format(R"({{"device": {}, "inode": {}}})", st.st_dev, st.st_ino);
  };
  // com.a.pkg set aside by the stopped repair; com.b.pkg's set-aside folder gone since, another
  // of the user's at its name (made while the first still stands, so that it cannot take its
  // inode); com.c.pkg in place.
  fs::rename(project / "Packages/com.a.pkg", aside / "repair-com.a.pkg");
  const std::string a = identity(aside / "repair-com.a.pkg");
  const std::string b = identity(project / "Packages/com.b.pkg");
  write_tree(project, {{"Packages/.kiv/repair-com.b.pkg/mine.txt", "the user's"},
                       {"Assets/keep.txt", "kept"}});
  fs::remove_all(project / "Packages/com.b.pkg");
  const std::string assets = identity(project / "Assets");
  const std::string c = identity(project / "Packages/com.c.pkg");
  const auto entry = [](std::string_view from, std::string_view to_aside, const std::string& id) {
    return fmt::format(
        R"({{"operation": "repair", "subject": "P", "from": "{0}", "to": "{0}", "aside": "{1}", "stage": "begun", "asideIdentity": {2}}})",
        from, to_aside, id);
  };
  write_file(aside / "repair.json",
             fmt::format(R"({{"underWay": [{}, {}, {}, {}, {}]}})",
                         entry("Packages/com.a.pkg", "repair-com.a.pkg", a),
                         entry("Packages/com.b.pkg", "repair-com.b.pkg", b),
                         entry("Packages/Assets", "../../Assets", assets),
                         entry("Packages/com.c.pkg", "../com.c.pkg", c),
                         entry("Packages/com.c.pkg", "repair-com.c.pkg/..", c)));
  registry.clear_requests();
  const auto resolved = change(R"({"kind": "resolve"})");
  ASSERT_TRUE(resolved.ok) << resolved.json;
  // com.a.pkg came back from aside; com.b.pkg, its copy gone, came from its archive.
  EXPECT_EQ(requests_for("/zips/com.a.pkg_1.0.0.zip"), 0u);
  EXPECT_EQ(requests_for("/zips/com.b.pkg_1.0.0.zip"), 1u);
  EXPECT_EQ(file("Packages/com.a.pkg/a.txt"), "a");
  EXPECT_EQ(file("Packages/com.b.pkg/b.txt"), "b");
  EXPECT_EQ(file("Packages/com.c.pkg/c.txt"), "c");
  EXPECT_EQ(file("Packages/.kiv/repair-com.b.pkg/mine.txt"), "the user's");
  EXPECT_EQ(file("Assets/keep.txt"), "kept");
  EXPECT_EQ(entries_of(aside), std::vector<std::string>{"repair-com.b.pkg"});
}

TEST_F(KivChange, RefusalsBeforeAndAfterTheApprovalsAreRecorded) {
  write_tree(project, {{"Packages/vpm-manifest.json", R"({"dependencies": {}, "locked": {}})"}});
  struct Case {
    const char* op;
    const char* approve;
    std::string error;
    bool recorded;
  } cases[] = {
      {R"({"kind": "resolve"})", R"(["publisher:p9"])",
       "this project was set up with VCC; migrate it first", false},
      {R"({"kind": "add", "name": "com.a", "alongsideVcc": true})", R"(["publisher:p9", "nope"])",
       "`nope` is not an approval", false},
      {R"({"kind": "add", "name": "../x", "alongsideVcc": true})", R"(["publisher:p9"])",
       "`../x` is not a package name", true},
      {R"({"kind": "add", "name": "com.none", "alongsideVcc": true})", R"(["publisher:p9"])",
       "no repository offers com.none", true},
  };
  for (const auto& c : cases) {
    fs::remove(config_file());
    const auto got = change(c.op, c.approve);
    EXPECT_FALSE(got.ok) << c.op;
    EXPECT_EQ(got.json, json_text(c.error)) << c.op;
    EXPECT_EQ(fs::exists(config_file()) && !config().approvals.publishers.empty(), c.recorded)
        << c.op;
  }
  // Beside the VCC file, an add that asks to go alongside it installs and starts kiv's manifest.
  publish_archives(registry, "kiv.json", {{"com.beside.pkg", "1.0.0"}});
  const auto beside = change(R"({"kind": "add", "name": "com.beside.pkg", "alongsideVcc": true})");
  ASSERT_TRUE(beside.ok) << beside.json;
  EXPECT_EQ(jq(".dependencies", "Packages/kiv-manifest.json"),
            R"({"com.beside.pkg":{"version":"^1.0.0"}})"
            "\n");
  EXPECT_EQ(file("Packages/vpm-manifest.json"), R"({"dependencies": {}, "locked": {}})");

  const auto bad = call("kiv_project_change", args(R"({"kind": "move"})"));
  EXPECT_EQ(bad.json,
            json_text("invalid args `op` for command `kiv_project_change`: unknown variant `move`, "
                      "expected one of `add`, `remove`, `upgrade`, `resolve`, `repair`"));
}

}  // namespace
