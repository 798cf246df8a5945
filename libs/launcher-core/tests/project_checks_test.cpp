// The refusals that stand between a delete request and the disk, over real folders, and the
// system probe against real lock holders and editor stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launcher-core/project_delete/deletable_project.hpp"
#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/tests/project_delete_support.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
namespace core = orvane::core;
using namespace orvane::testing;

namespace {

// Folds both outcomes into one string, so that a table row can expect either. The prefix keeps an
// allowed project from looking like a refusal.
std::string refusal(const std::string& path, const core::DeleteContext& context,
                    const core::ProjectProbe& probe) {
  auto got = core::check_project_deletable(path, context, probe);
  return got ? std::string("deletable: ") + got->name : got.error().message();
}

}  // namespace

TEST(FolderPaths, ResolveLenientlyAndCompareByComponent) {
  TempDir dir;
  // The temporary folder may itself be reached through a link; without resolving it the expected
  // paths below could differ from the results.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "a" / "b");
  fs::create_directory_symlink(real / "a", real / "link");

  EXPECT_EQ(core::canonicalize_lenient(real / "link" / "b"), real / "a" / "b");
  // The part that exists is resolved, link to a, and the missing rest is appended as it stands.
  EXPECT_EQ(core::canonicalize_lenient(real / "link" / "gone" / "deeper"),
            real / "a" / "gone" / "deeper");
  // Nothing of this path exists, so it comes back unchanged and is not made absolute.
  EXPECT_EQ(core::canonicalize_lenient("no/such/relative"), fs::path("no/such/relative"));

  // Here within means that a is b or lies below it. Links are resolved and trailing slashes
  // ignored before comparing. Whole components are compared, so ab is not inside a, and case
  // counts.
  struct Case {
    std::string a, b;
    bool same, within;
  } cases[] = {
      {(real / "a/").string(), (real / "a").string(), true, true},
      {(real / "link").string(), (real / "a").string(), true, true},
      {(real / "a" / "b").string(), (real / "link").string(), false, true},
      {(real / "a").string(), (real / "a" / "b").string(), false, false},
      {(real / "ab").string(), (real / "a").string(), false, false},
      {(real / "A").string(), (real / "a").string(), false, false},
      {"/", "", true, true},
      {(real / "a").string(), "", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::same_folder(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(core::folder_within(c.a, c.b), c.within) << c.a << " | " << c.b;
  }
  // The root loses its one slash and becomes the empty string, which is why the rows above treat
  // both as one folder that holds every absolute path.
  EXPECT_EQ(core::normalise_folder("/"), "");
}

TEST(ProjectPathArgument, FirstSwitchInAnyCaseDecides) {
  // No value and an empty value differ: an equals sign with nothing after it gives an empty
  // folder, a missing or empty next argument gives none. The first real switch ends the search, so
  // /q is not found after an empty value. A longer name such as -projectPathX is not the switch,
  // and the search goes on past it.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
  } cases[] = {
      {{"Unity", "-projectPath", "/p"}, "/p"},
      {{"Unity", "-PROJECTPATH", "/p"}, "/p"},
      {{"Unity", "-projectpath=/p"}, "/p"},
      {{"Unity", "-projectPath="}, ""},
      {{"Unity", "-projectPath"}, std::nullopt},
      {{"Unity", "-projectPath", ""}, std::nullopt},
      {{"Unity", "-projectPath", "", "-projectPath", "/q"}, std::nullopt},
      {{"Unity", "-projectPathX", "/p", "-projectPath", "/q"}, "/q"},
      {{"Unity", "--projectPath", "/p"}, std::nullopt},
      {{"Unity", "-projectPat", "/p"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::project_path_argument(c.args), c.folder)
        << fmt::format("{}", fmt::join(c.args, " "));
  }
}

// Lays out a home folder with sound projects, damaged ones, a link, kept folders and launcher
// folders, all below one temporary folder. Tests may extend the context before they ask.
class DeletionChecks : public ::testing::Test {
 protected:
  DeletionChecks() {
    fs::create_directories(home / "Documents" / "Orvane Projects");
    fs::create_directories(data_root);
    make_unity_project(project);
    make_unity_project(outer / "Inner");
    // The outer folder is a complete project too, so that the project inside it is the one reason
    // to refuse it.
    make_unity_project(outer);
    make_unity_project(home / "Real");
    // The link leads to a complete project, so a refusal can come from the link alone.
    fs::create_directory_symlink(home / "Real", home / "Linked");
    make_unity_project(no_version);
    // A whole project is made first and one piece taken out, which leaves a single thing wrong
    // with it; the same goes for the one without Assets.
    fs::remove(no_version / "ProjectSettings" / "ProjectVersion.txt");
    make_unity_project(no_assets);
    fs::remove_all(no_assets / "Assets");
    write_file(home / "file.txt", "x");
    // A project may lie inside a kept folder, as Demo does; it may not be one or contain one.
    context.kept_dirs = {home.string(), (home / "Documents").string(),
                         (home / "Documents" / "Orvane Projects").string()};
    // These are stricter than the kept folders: a project may not lie inside one either. The
    // second one does not exist on disk.
    context.launcher_dirs = {data_root.string(), (home / "kiv").string()};
    // Being listed is the first check, so each folder that should reach a later check has to be
    // here. Demo is listed with a trailing slash and asked for without one, which must still
    // match.
    context.projects = {project.string() + "/",
                        home.string(),
                        (home / "Documents").string(),
                        (home / "Documents" / "Orvane Projects").string(),
                        outer.string(),
                        (outer / "Inner").string(),
                        (home / "Linked").string(),
                        data_root.string(),
                        home.string() + "/gone",
                        (home / "file.txt").string(),
                        "/",
                        no_version.string(),
                        no_assets.string(),
                        home.string() + "/Tools"};
  }

  TempDir dir;
  // Members are initialised in the order they are declared: home needs dir, and the paths below
  // need home. All of them are ready when the constructor body starts to create folders.
  fs::path home = fs::canonical(dir.path());
  fs::path project = home / "Documents" / "Orvane Projects" / "Demo";
  fs::path outer = home / "Documents" / "Outer";
  fs::path data_root = home / ".local" / "share" / "Orvane Launcher";
  fs::path no_version = home / "Documents" / "NoVersion";
  fs::path no_assets = home / "Documents" / "NoAssets";
  core::DeleteContext context;
  QuietProbe quiet;
};

TEST_F(DeletionChecks, EachRefusalInItsOrderWithItsText) {
  // Tools is already in the projects list. With a launcher folder below it, it shows that holding
  // such a folder counts as an overlap, not just being one.
  fs::create_directories(home / "Tools" / "kiv");
  context.launcher_dirs.push_back((home / "Tools" / "kiv").string());
  const std::string before = tree_hash(home);
  // Several folders have more than one thing wrong, and the text shows which check comes first.
  // Orvane Projects holds the listed project Demo and has no Unity files, yet it is refused as a
  // kept folder. The launcher's data folder has no Unity files either, but the overlap is what
  // gets reported.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {(home / "Elsewhere").string(), "Only a project in the projects list can be deleted."},
      {home.string() + "/gone",
       "The folder is not there any more. Use Remove from list to take it off the list."},
      {(home / "Linked").string(),
       "The project path is a link to another folder. Delete the link yourself if you no longer "
       "want it."},
      {(home / "file.txt").string(), "The project path is not a folder."},
      {"/", "This is the top of a drive or share, which is never deleted."},
      {home.string(),
       fmt::format("This folder is or holds {}, which is never deleted.", home.string())},
      {(home / "Documents").string() + "/",
       fmt::format("This folder is or holds {}/Documents, which is never deleted.", home.string())},
      {(home / "Documents" / "Orvane Projects").string(),
       fmt::format("This folder is or holds {}/Documents/Orvane Projects, which is never deleted.",
                   home.string())},
      {outer.string(),
       fmt::format("This folder holds another project in the list, {}/Inner. Delete or remove that "
                   "one first.",
                   outer.string())},
      {data_root.string(),
       fmt::format("This folder overlaps {}, which the launcher uses, so it is never deleted.",
                   data_root.string())},
      {home.string() + "/Tools",
       fmt::format("This folder overlaps {}/Tools/kiv, which the launcher uses, so it is never "
                   "deleted.",
                   home.string())},
      {no_version.string(),
       "This is not a Unity project folder: it has no ProjectSettings/ProjectVersion.txt."},
      {no_assets.string(), "This is not a Unity project folder: it has no Assets folder."},
      {project.string(), "deletable: Demo"},
      {(outer / "Inner").string(), "deletable: Inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path, context, quiet), c.text) << c.path;
  // The checks may read the folders but must leave them as they were, also for the projects they
  // allow.
  EXPECT_EQ(tree_hash(home), before);

  // An empty launcher folder (an unset setting) holds every absolute folder.
  context.launcher_dirs.insert(context.launcher_dirs.begin(), "");
  // The gap before the comma is the empty folder name.
  EXPECT_EQ(refusal(project.string(), context, quiet),
            "This folder overlaps , which the launcher uses, so it is never deleted.");
}

// With the fixture's entry, Demo is now listed under three spellings. They are all the same
// folder, so none of them counts as another project held inside it.
TEST_F(DeletionChecks, ProjectListedTwiceIsNoOtherProject) {
  context.projects.push_back(project.string());
  context.projects.push_back(project.string() + "//");
  EXPECT_EQ(refusal(project.string(), context, quiet), "deletable: Demo");
}

TEST_F(DeletionChecks, LockHoldersAndOwnerOnlyLockfile) {
  const fs::path lockfile = project / "Temp" / "UnityLockfile";
  fs::create_directories(lockfile.parent_path());
  write_file(lockfile, "");
  const core::SystemProjectProbe probe;
  EXPECT_FALSE(probe.lockfile_in_use(project / "Temp" / "Missing"));
  // A lockfile that merely exists, with nobody holding a lock on it, does not block a deletion.
  EXPECT_FALSE(probe.lockfile_in_use(lockfile));

  const std::string in_use =
      "The project is open in Unity (Temp/UnityLockfile is in use). Close the editor and try "
      "again.";
  {
    FlockHolder holder(lockfile);
    // The holder takes its lock some time after it starts and prints nothing, so the test has to
    // ask repeatedly.
    EXPECT_TRUE(eventually([&] { return probe.lockfile_in_use(lockfile); }));
    EXPECT_EQ(refusal(project.string(), context, probe), in_use);
  }
  {
    // Takes a lock with fcntl, which Linux keeps apart from flock locks on local files; the probe
    // has to notice both kinds. The file is opened for writing because an exclusive fcntl lock
    // demands it.
    BackgroundProcess holder(
        {"/usr/bin/python3", "-c",
         "import fcntl, sys, time\nf = open(sys.argv[1], 'r+')\nfcntl.lockf(f, fcntl.LOCK_EX)\n"
         "print('held', flush=True)\ntime.sleep(60)",
         lockfile.string()});
    // The word is printed after the lock is taken, so no repeated asking is needed here.
    ASSERT_EQ(holder.first_line(), "held");
    EXPECT_EQ(refusal(project.string(), context, probe), in_use);
  }
  EXPECT_TRUE(eventually([&] { return !probe.lockfile_in_use(lockfile); }));

  // Another user may not open it: that reads as in use, never as free.
  ::chmod(lockfile.c_str(), 0600);
  ::chmod(dir.path().c_str(), 0755);
  // The temporary folder is opened up so that the other user can reach the lockfile and fails at
  // the file itself. The answer comes back as an exit code, 0 for in use.
  const int got = run_unprivileged([&] { return probe.lockfile_in_use(lockfile) ? 0 : 1; });
  EXPECT_EQ(got, 0);
}

TEST_F(DeletionChecks, EditorStandInsNamingTheProject) {
  const core::SystemProjectProbe probe;
  // Python leaves arguments after the -c script to the script, so the switches stay on the command
  // line without being acted on.
  const std::string sleeper = "import time; time.sleep(60)";
  // An editor blocks the deletion if its folder is the project, lies inside it or holds it. A
  // relative or empty value is resolved against the working folder of the process, so those rows
  // change folder in a shell first; exec then keeps the process id. Mentioning the project without
  // the switch does not count, nor does Demo2, which only shares its first letters.
  struct Case {
    std::string label;
    std::vector<std::string> argv;
    bool open;
  } cases[] = {
      {"plain", {"/usr/bin/python3", "-c", sleeper, "-projectPath", project.string()}, true},
      {"capitals", {"/usr/bin/python3", "-c", sleeper, "-PROJECTPATH", project.string()}, true},
      {"equals", {"/usr/bin/python3", "-c", sleeper, "-projectPath=" + project.string()}, true},
      {"subfolder",
       {"/usr/bin/python3", "-c", sleeper, "-projectPath", (project / "Assets").string()},
       true},
      {"holder",
       {"/usr/bin/python3", "-c", sleeper, "-projectPath", project.parent_path().string()},
       true},
      {"relative",
       {"sh", "-c", "cd \"$1\" && exec /usr/bin/python3 -c \"$2\" -projectPath Demo", "sh",
        project.parent_path().string(), sleeper},
       true},
      {"equals empty, own folder",
       {"sh", "-c", "cd \"$1\" && exec /usr/bin/python3 -c \"$2\" -projectPath=", "sh",
        project.string(), sleeper},
       true},
      {"no value", {"/usr/bin/python3", "-c", sleeper, project.string(), "-projectPath"}, false},
      {"sibling",
       {"/usr/bin/python3", "-c", sleeper, "-projectPath", project.string() + "2"},
       false},
  };
  for (const auto& c : cases) {
    BackgroundProcess editor(c.argv);
    const auto pid = static_cast<std::uint32_t>(editor.pid());
    // Seen once exec'd: the stand-in names itself in the table.
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : probe.running_editors()) {
        if (e.pid == pid && e.name == "python3") return true;
      }
      return !c.open && read_file(fmt::format("/proc/{}/comm", pid)) == "python3\n";
    })) << c.label;
    const std::string expected =
        c.open ? fmt::format("The project is open in python3 (process {}). Close it and try again.",
                             pid)
               : "deletable: Demo";
    // The text holds the process id, so another process cannot satisfy the row.
    EXPECT_EQ(refusal(project.string(), context, probe), expected) << c.label;
  }
}
