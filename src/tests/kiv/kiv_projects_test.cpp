// The projects list and a project's detail, over Unity projects made in a temporary home, with
// Unity Hub files naming a script as the editor.
#include <sys/stat.h>

#include <mutex>

#include "kiv/launcher_prefs.hpp"
#include "kiv/projects.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "support/eventually.hpp"
#include "tests/command_runner.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

using KivProjects = KivTest;

constexpr std::string_view kVersion =
    "m_EditorVersion: 6000.5.9f1\nm_EditorVersionWithRevision: 6000.5.9f1 (abc123def)\n";

// The result carries its own quotes, so the format strings below put it in without any.
std::string quoted(const fs::path& p) {
  return json_text(p.string());
}

}  // namespace

TEST_F(KivProjects, SamePathInItsSpellings) {
  // The comparison works on the spelling: trailing slashes are dropped and a backslash equals a
  // slash, but case counts and a "." step is not resolved. The root loses its one slash and so
  // equals the empty path.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/P", "/home/u/P/", true},
      {"/home/u/P", "\\home\\u\\P", true},
      {"/home/u/P//", "/home/u/P", true},
      {"/home/u/P", "/home/u/p", false},
      {"/", "", true},
      {"/home/u/P", "/home/u/./P", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kv::same_project_path(c.a, c.b), c.same) << c.a << " " << c.b;
  // The newest entry goes first, so after two calls Q stands before P. The third call finds P
  // already listed under another spelling and moves it to the front instead of adding it twice.
  ASSERT_TRUE(kv::remember_project("/home/u/P/"));
  ASSERT_TRUE(kv::remember_project("/home/u/Q"));
  ASSERT_TRUE(kv::remember_project("/home/u/P"));
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects,
            (std::vector<std::string>{"/home/u/P", "/home/u/Q"}));
  ASSERT_TRUE(kv::forget_project("\\home\\u\\P"));
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects, (std::vector<std::string>{"/home/u/Q"}));
  // Forgetting a path that is not listed is no error.
  EXPECT_EQ(ok("kiv_project_forget", R"({"path":"/never/listed"})"), "null");
}

TEST_F(KivProjects, TheListShowsEachKindOfFolder) {
  const fs::path base = home / "Documents" / "p";
  // The two locked packages give the packageCount of 2 expected below.
  write_tree(base / "valid",
             {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)},
              {"Packages/kiv-manifest.json",
               R"({"locked": {"com.a": {"version": "1.0.0"}, "com.b": {"version": "2.0.0"}}})"}});
  // A manifest that does not parse still makes the project a managed one. The list shows it with
  // no packages and an error.
  write_tree(base / "badjson", {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)},
                                {"Packages/kiv-manifest.json", "{not json"}});
  // There is no version file here, yet the vpm manifest beside Assets is enough to show the folder
  // as one that needs migration, without an error.
  write_tree(base / "vcc", {{"Assets/.keep", ""}, {"Packages/vpm-manifest.json", "{}"}});
  write_tree(base / "notunity", {{"readme.txt", "x"}});
  write_file(base / "afile", "x");
  // A sparse manifest of 64 GiB: refused by its size, and the project listed with that error.
  write_tree(base / "huge", {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)},
                             {"Packages/kiv-manifest.json", ""}});
  // Growing the file leaves a hole instead of written data, so the test needs little disk space.
  // 64 shifted left by 30 is the 68719476736 bytes named in the error.
  fs::resize_file(base / "huge/Packages/kiv-manifest.json", std::uint64_t{64} << 30);
  // Each call puts its path in front, so the names run backwards: valid, remembered last, is
  // listed first, then vcc, then badjson.
  for (const char* name : {"huge", "missing", "afile", "notunity", "badjson", "vcc", "valid"})
    ASSERT_TRUE(kv::remember_project(base / name));
  const std::string got = ok("kiv_projects");
  const std::string p = (base).string();
  // The text stops where the error of badjson begins, since its wording is not fixed here. That is
  // why the answer is compared by its opening part.
  const std::string expected = fmt::format(
      R"({{"projectsDir":{},"projects":[)"
      R"({{"path":"{}/valid","name":"valid","exists":true,"unityVersion":"6000.5.9f1","managed":true,"needsMigration":false,"packageCount":2,"error":null}},)"
      R"({{"path":"{}/vcc","name":"vcc","exists":true,"unityVersion":null,"managed":false,"needsMigration":true,"packageCount":0,"error":null}},)"
      R"({{"path":"{}/badjson","name":"badjson","exists":true,"unityVersion":"6000.5.9f1","managed":true,"needsMigration":false,"packageCount":0,"error":)",
      quoted(home / "Documents" / "Orvane Projects"), p, p, p);
  EXPECT_EQ(got.substr(0, expected.size()), expected) << got;
  EXPECT_NE(
      got.find(fmt::format(
          R"x({{"path":"{0}/notunity","name":"notunity","exists":true,"unityVersion":null,"managed":false,"needsMigration":false,"packageCount":0,"error":"{0}/notunity is not a Unity project (no ProjectSettings/ProjectVersion.txt)"}})x",
          p)),
      std::string::npos)
      << got;
  EXPECT_NE(
      got.find(fmt::format(
          R"({{"path":"{0}/huge","name":"huge","exists":true,"unityVersion":"6000.5.9f1","managed":true,"needsMigration":false,"packageCount":0,"error":"{0}/huge/Packages/kiv-manifest.json: the file is 68719476736 bytes, more than the 4.00 MiB allowed"}})",
          p)),
      std::string::npos)
      << got;
  // A plain file counts as a project that no longer exists, just like a missing folder, and
  // neither carries an error.
  for (const char* gone : {"afile", "missing"}) {
    EXPECT_NE(
        got.find(fmt::format(
            R"({{"path":"{0}/{1}","name":"{1}","exists":false,"unityVersion":null,"managed":false,"needsMigration":false,"packageCount":0,"error":null}})",
            p, gone)),
        std::string::npos)
        << gone;
  }
  // The list tolerates the broken manifest, but the detail has nothing to show without it and
  // fails with the name of the file.
  auto bad = call("kiv_project", fmt::format(R"({{"path":"{}/badjson"}})", p));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("Packages/kiv-manifest.json"), std::string::npos) << bad.json;
}

TEST_F(KivProjects, RelativePathsAreRefused) {
  write_tree(home / "rel", {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)}});
  // From this working directory "rel" would lead to a real project, so the refusal is for the
  // relative form and not for a missing folder.
  fs::current_path(home.path());
  for (const char* command : {"kiv_project_add", "kiv_project", "kiv_open_in_unity"}) {
    auto got = call(command, R"({"path":"rel"})");
    EXPECT_FALSE(got.ok) << command;
    EXPECT_EQ(got.json, json_text("rel is not an absolute path; name a project by its full path"))
        << command;
  }
  EXPECT_TRUE(kv::load_launcher_prefs(config()).projects.empty());
}

TEST_F(KivProjects, TheDetailComesFromTheCacheAndPutsTheProjectFirst) {
  // The newer com.a is what the update expected below comes from. com.want is left out of the
  // listing, so its display name stays null.
  write_file(repo_root / "kiv.json",
             listing_json("Orvane", {{"com.a", "1.0.0", R"("displayName": "Listed A")"},
                                     {"com.a", "1.1.0", R"("displayName": "Listed A")"},
                                     {"com.dep", "0.2.0", R"("displayName": "Dep")"}}));
  const fs::path project = home / "Documents" / "Proj";
  write_tree(
      project,
      {{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.10f1\n"},
       {"Packages/kiv-manifest.json",
        R"({"repositories": ["https://extra.invalid/x.json"], "dependencies": {"com.a": {"version": "^1.0.0"}, "com.want": {"version": "^3.0.0"}},
                   "locked": {"com.a": {"version": "1.0.0"}, "com.dep": {"version": "0.2.0", "repository": "https://r.test/x.json"}}})"},
       {"Packages/com.a/package.json", R"({"name": "com.a", "version": "1.0.0"})"},
       {"Packages/folder-x/package.json",
        R"({"name": "com.local", "version": "0.0.1", "displayName": "Local"})"}});
  // Another project is listed first, so that asking for the detail visibly moves this one ahead of
  // it.
  ASSERT_TRUE(kv::remember_project("/elsewhere/Other"));
  ok("kiv_repositories", R"({"refresh":true})");  // fills the cache
  // Forgets the requests made while filling the cache, so the check after the next command counts
  // that command alone.
  registry.clear_requests();
  const std::string got = ok("kiv_project", fmt::format(R"({{"path":{}}})", quoted(project)));
  EXPECT_TRUE(registry.requests().empty());
  const std::string p = project.string();
  // The version file has no line with a revision, so there is no revision to build an install link
  // from.
  EXPECT_NE(
      got.find(
          R"("editor":{"version":"2022.3.10f1","revision":null,"installed":null,"hubInstallUrl":null})"),
      std::string::npos)
      << got;
  // Requested packages come first, then those that are locked without being requested. com.dep has
  // a locked version but no folder under Packages, so its installed version is null.
  EXPECT_NE(
      got.find(
          R"("packages":[{"name":"com.a","displayName":"Listed A","requested":"^1.0.0","locked":"1.0.0","installed":"1.0.0","repository":null},)"
          R"({"name":"com.want","displayName":null,"requested":"^3.0.0","locked":null,"installed":null,"repository":null},)"
          R"({"name":"com.dep","displayName":"Dep","requested":null,"locked":"0.2.0","installed":null,"repository":"https://r.test/x.json"}])"),
      std::string::npos)
      << got;
  EXPECT_NE(
      got.find(fmt::format(
          R"("localPackages":[{{"name":"com.local","version":"0.0.1","displayName":"Local","dir":"{}/Packages/com.local"}}])",
          p)),
      std::string::npos)
      << got;
  // The range ^1.0.0 admits 1.1.0, which is also the newest version listed, so wanted and latest
  // agree.
  EXPECT_NE(
      got.find(
          R"("updates":[{"name":"com.a","installed":"1.0.0","wanted":"1.1.0","latest":"1.1.0"}])"),
      std::string::npos)
      << got;
  // The text ends after the first problem without closing the list, so further problems may follow
  // it.
  EXPECT_NE(
      got.find(
          R"("repositories":["https://extra.invalid/x.json"],"problems":["com.want is requested but not locked; run `kiv resolve`")"),
      std::string::npos)
      << got;
  // The manifest names a repository that was never fetched. The detail works from the cache, so
  // this becomes a warning and the rest is still answered.
  EXPECT_NE(
      got.find(
          R"("warnings":["https://extra.invalid/x.json: unavailable: https://extra.invalid/x.json: offline and no cached listing"])"),
      std::string::npos)
      << got;
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects,
            (std::vector<std::string>{p, "/elsewhere/Other"}));
}

TEST_F(KivProjects, OpeningInUnityStartsTheEditorOfTheProjectsVersion) {
  const fs::path editor = home / "Unity" / "6000.5.9f1" / "Editor" / "Unity";
  const fs::path argv_file = home / "argv.txt";
  write_file(editor,
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{}.part' && mv '{}.part' '{}'\n",
                         argv_file.string(), argv_file.string(), argv_file.string()));
  fs::permissions(editor, fs::perms::owner_all);
  // This file ties the version to the script's path, which is how the command finds the editor to
  // start.
  write_file(
      home / ".config" / "UnityHub" / "editors-v2.json",
      fmt::format(R"({{"data":[{{"version":"6000.5.9f1","location":[{}]}}]}})", quoted(editor)));
  const fs::path project = home / "Documents" / "Game";
  write_tree(project,
             {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)}, {"Assets/.keep", ""}});

  const std::string got = ok("kiv_open_in_unity", fmt::format(R"({{"path":{}}})", quoted(project)));
  EXPECT_EQ(
      got,
      fmt::format(
          R"({{"version":"6000.5.9f1","revision":"abc123def","installed":{},"hubInstallUrl":"unityhub://6000.5.9f1/abc123def"}})",
          quoted(editor)));
  // The editor is a process of its own and may write after the command has answered, so the test
  // waits for the file.
  ASSERT_TRUE(eventually([&] { return fs::exists(argv_file); }, 10s));
  EXPECT_EQ(read_file(argv_file), "-projectPath\n" + project.string() + "\n");
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects,
            (std::vector<std::string>{project.string()}));

  // No editor is installed for these versions, so the answer at most offers an install link. It
  // takes a full version such as 2021.1.1f1 and a revision of hexadecimal digits in either case:
  // 0fA9 gives a link, while abc/../x, the short 2021.1 and a missing revision give null.
  struct Case {
    std::string version_file;
    std::string answer;
  } cases[] = {
      {"m_EditorVersion: 2021.1.1f1\nm_EditorVersionWithRevision: 2021.1.1f1 (abc/../x)\n",
       R"({"version":"2021.1.1f1","revision":"abc/../x","installed":null,"hubInstallUrl":null})"},
      {"m_EditorVersion: 2021.1\nm_EditorVersionWithRevision: 2021.1 (abc)\n",
       R"({"version":"2021.1","revision":"abc","installed":null,"hubInstallUrl":null})"},
      {"m_EditorVersion: 2021.1.1f1\nm_EditorVersionWithRevision: 2021.1.1f1 (0fA9)\n",
       R"({"version":"2021.1.1f1","revision":"0fA9","installed":null,"hubInstallUrl":"unityhub://2021.1.1f1/0fA9"})"},
      {"m_EditorVersion: 2021.1.1f1\n",
       R"({"version":"2021.1.1f1","revision":null,"installed":null,"hubInstallUrl":null})"},
  };
  const fs::path other = home / "Documents" / "Other";
  for (const auto& c : cases) {
    write_tree(other, {{"ProjectSettings/ProjectVersion.txt", c.version_file}});
    EXPECT_EQ(ok("kiv_open_in_unity", fmt::format(R"({{"path":{}}})", quoted(other))), c.answer);
  }
  // Asking for a project whose editor is not installed succeeds but does not put it on the list,
  // which still holds the one opened before.
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects,
            (std::vector<std::string>{project.string()}));
}

// Adding and forgetting a project rewrite config.json behind kiv_config_lock (held here, in place
// of a file system that does not answer): the work goes on on the blocking lane, the quick lane's
// only thread waits its bounded while and answers, and the light commands answer after it.
TEST_F(KivProjects, TheProjectListsChangesHoldTheQuickLaneOnlyABoundedWhile) {
  const fs::path kept = home / "Documents" / "Kept";
  const fs::path added = home / "Documents" / "Added";
  for (const auto& p : {kept, added})
    write_tree(p, {{"ProjectSettings/ProjectVersion.txt", std::string(kVersion)}});
  // Done before the lock is taken below, since changing the list needs that same lock.
  ASSERT_TRUE(kv::remember_project(kept));
  auto limits = orvane::platform::runtime::Runtime::kDefaultLimits;
  limits.quick = {1, 1, std::chrono::seconds(30)};
  // How long the quick lane waits for the blocking job before it answers that the job is still
  // running. The 60 seconds given to the commands leave ample room for it.
  limits.quick_wait = 2s;
  FakeApp narrow(limits);
  manage_state(narrow, {{"PELLIX__KIV__REGISTRY_URL", registry.base_url()}});
  const std::pair<bool, std::string> still_running{
      false, json_text(orvane::platform::runtime::kBlockingJobStillRunning)};
  {
    // Held through both commands, so neither job can finish before its answer. Releasing it at the
    // closing brace lets the jobs go on.
    const std::lock_guard config_file(kv::kiv_config_lock());
    for (const auto& [command, project] :
         {std::pair{"kiv_project_add", added}, std::pair{"kiv_project_forget", kept}}) {
      EXPECT_EQ(run_command(narrow, command, fmt::format(R"({{"path":{}}})", quoted(project)), 60s),
                still_running)
          << command;
      // With a single quick thread this can be answered only once the command before it has given
      // the thread back.
      EXPECT_EQ(run_command(narrow, "list_custom_games", "{}", 60s),
                (std::pair<bool, std::string>{true, "[]"}))
          << command;
    }
  }
  // An answer of "still running" does not cancel the work. Once the lock is free, both jobs
  // finish, and the result is the same in either order: the added project is listed and the kept
  // one is gone.
  EXPECT_TRUE(eventually(
      [&] {
        return kv::load_launcher_prefs(config()).projects ==
               std::vector<std::string>{added.string()};
      },
      60s));
}
