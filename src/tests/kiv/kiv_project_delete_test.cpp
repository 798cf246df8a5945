// Deleting a listed project through the commands, over a temporary home whose desktop trash is
// read back by trash-list.
#include <sys/resource.h>

#include <csignal>

#include <fmt/format.h>

#include "kiv/launcher_prefs.hpp"
#include "launcher-core/tests/project_delete_support.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;

namespace {

// The constructor makes the project on disk but does not list it, so a test calls list() before
// asking for a deletion. The members are initialised before the constructor body runs, which is
// why it can already use project.
class KivProjectDelete : public KivTest {
 protected:
  KivProjectDelete() { make_unity_project(project); }

  // Replaces the whole saved list. A failed ASSERT here returns from this helper and not from the
  // test that called it.
  void list(const std::vector<std::string>& paths) {
    ASSERT_TRUE(kv::change_launcher_prefs(
        [&](kv::LauncherPrefs& prefs) -> std::expected<void, std::string> {
          prefs.projects = paths;
          return {};
        }));
  }
  // Loads the preferences again, so a test compares what was saved and not what a command
  // answered.
  std::vector<std::string> listed() const { return kv::load_launcher_prefs(config()).projects; }
  // Both texts go through json_text, which supplies the quotes, and the bool prints as true or
  // false, which is valid JSON as it stands. Doubled braces are literal braces to fmt.
  std::string delete_args(const std::string& path, const std::string& confirm, bool permanent) {
    return fmt::format(R"({{"path":{},"confirmName":{},"permanent":{}}})", json_text(path),
                       json_text(confirm), permanent);
  }
  // The failure text of a deletion that must fail.
  std::string refused(const std::string& path, const std::string& confirm) {
    // A function that returns a value cannot use ASSERT, so a deletion that wrongly succeeds is
    // recorded and its answer is still returned. That answer is JSON, so callers compare it with
    // json_text of the message.
    auto got = call("kiv_project_delete", delete_args(path, confirm, false));
    EXPECT_FALSE(got.ok) << path << ": " << got.json;
    return got.json;
  }

  // Made canonical so that the paths built from it match those in the answers even if the
  // temporary folder is reached through a link. It must stay declared before project, whose
  // initialiser reads it.
  fs::path base = fs::canonical(home.path());
  fs::path project = base / "Documents" / "Orvane Projects" / "Demo";
};

}  // namespace

TEST_F(KivProjectDelete, ListedProjectGoesToTheTrashAndOffTheList) {
  const std::string other = (base / "Documents" / "Other").string();
  // The same project is listed in two spellings, with and without the trailing slash. One deletion
  // has to drop both and leave the other path.
  list({project.string() + "/", other, project.string()});
  // The byte and file counts follow from the tree make_unity_project writes, so a change to that
  // helper changes them here.
  EXPECT_EQ(ok("kiv_project_delete_preview",
               fmt::format(R"({{"path":{}}})", json_text(project.string()))),
            fmt::format(R"({{"path":{},"name":"Demo","bytes":39,"files":2,"unreadable":0,)"
                        R"("trash":"Trash","trashProblem":null}})",
                        json_text(project.string())));

  // The request ends in a slash while the answer gives the path without it.
  EXPECT_EQ(ok("kiv_project_delete", delete_args(project.string() + "/", "Demo", false)),
            fmt::format(R"({{"path":{},"trash":"Trash","permanent":false,"needsPermanent":null,)"
                        R"("listError":null}})",
                        json_text(project.string())));
  EXPECT_FALSE(fs::exists(project));
  EXPECT_TRUE(
      fs::exists(base / ".local/share/Trash/files/Demo/ProjectSettings/ProjectVersion.txt"));
  EXPECT_EQ(listed(), std::vector<std::string>{other});
  const auto trashed = run_process({"/usr/bin/trash-list"},
                                   {{"PATH", std::getenv("PATH")}, {"HOME", base.string()}});
  // The leading space and the line end bound the path, so a longer path that merely starts with
  // this one does not match.
  EXPECT_NE(trashed.out.find(" " + project.string() + "\n"), std::string::npos)
      << trashed.out << trashed.err;

  EXPECT_EQ(refused(project.string(), "Demo"),
            json_text("Only a project in the projects list can be deleted."));
}

TEST_F(KivProjectDelete, RefusalsTouchNothing) {
  const fs::path data_root = base / ".local" / "share" / "Orvane Launcher";
  fs::create_directories(data_root);
  make_unity_project(base / "Documents" / "Outer" / "Inner");
  make_unity_project(base / "Documents" / "Outer");
  make_unity_project(base / "Documents" / "Real");
  fs::create_directory_symlink(base / "Documents" / "Real", base / "Documents" / "Linked");
  // Each folder tried below is in the list, so its refusal comes from the check on the folder
  // itself and not from the one for unlisted paths.
  list({base.string(), (base / "Documents").string(),
        (base / "Documents" / "Orvane Projects").string(), data_root.string(),
        (base / "Documents" / "Outer").string(), (base / "Documents" / "Outer" / "Inner").string(),
        (base / "Documents" / "Linked").string(), "/", project.string()});
  // Taken once the folders and the list are in place, so a later difference can come only from the
  // refused deletions.
  const std::string before = tree_hash(base);
  const auto kept = [](const fs::path& p) {
    return fmt::format("This folder is or holds {}, which is never deleted.", p.string());
  };
  // The name typed matches the folder except in the last row, so the name check cannot hide the
  // refusal under test. The root has no folder name, hence its empty text. The last row differs
  // from Demo in case alone.
  struct Case {
    std::string path, confirm, text;
  } cases[] = {
      {base.string(), base.filename().string(), kept(base)},
      {(base / "Documents").string(), "Documents", kept(base / "Documents")},
      {(base / "Documents" / "Orvane Projects").string(), "Orvane Projects",
       kept(base / "Documents" / "Orvane Projects")},
      {data_root.string(), "Orvane Launcher",
       fmt::format("This folder overlaps {}, which the launcher uses, so it is never deleted.",
                   data_root.string())},
      {(base / "Documents" / "Outer").string(), "Outer",
       fmt::format("This folder holds another project in the list, {}. Delete or remove that one "
                   "first.",
                   (base / "Documents" / "Outer" / "Inner").string())},
      {(base / "Documents" / "Linked").string(), "Linked",
       "The project path is a link to another folder. Delete the link yourself if you no longer "
       "want it."},
      {"/", "", "This is the top of a drive or share, which is never deleted."},
      {project.string(), "demo", "Type the folder name, Demo, exactly to confirm."},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.path, c.confirm), json_text(c.text)) << c.path;
  EXPECT_EQ(tree_hash(base), before);

  // A folder that holds the kiv home.
  const fs::path work = base / "Work";
  make_unity_project(work);
  // Set before list(), so that listing and deleting both run with the home inside the project
  // folder.
  ScopedEnv inner_home("KIV_HOME", (work / "kiv").c_str());
  list({work.string()});
  EXPECT_EQ(refused(work.string(), "Work"),
            json_text(fmt::format(
                "This folder overlaps {}, which the launcher uses, so it is never deleted.",
                (work / "kiv").string())));
  EXPECT_TRUE(fs::exists(work / "Assets"));
}

TEST_F(KivProjectDelete, OpenProjectsAreRefused) {
  list({project.string()});
  const fs::path lockfile = project / "Temp" / "UnityLockfile";
  write_file(lockfile, "");
  const orvane::core::SystemProjectProbe probe;
  // The right name is typed: only the refusal stands between the request and the disk, so the
  // holders are seen by the probe before anything is asked.
  {
    // The lock lasts until the closing brace. The empty file stays behind after that, and the wait
    // below expects it to count as not in use: the lock matters, not the file.
    FlockHolder holder(lockfile);
    ASSERT_TRUE(eventually([&] { return probe.lockfile_in_use(lockfile); }));
    EXPECT_EQ(refused(project.string(), "Demo"),
              json_text("The project is open in Unity (Temp/UnityLockfile is in use). Close the "
                        "editor and try again."));
  }
  ASSERT_TRUE(eventually([&] { return !probe.lockfile_in_use(lockfile); }));
  // Python hands the arguments after the script to the script, which ignores them, but they stay
  // on the command line as an editor's would. The sleep keeps the process alive while the deletion
  // is refused.
  BackgroundProcess editor(
      {"/usr/bin/python3", "-c", "import time; time.sleep(60)", "-projectPath", project.string()});
  // The pid is compared as well as the name, so another python3 on the machine does not end the
  // wait early.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : probe.running_editors()) {
      if (e.pid == static_cast<std::uint32_t>(editor.pid()) && e.name == "python3") return true;
    }
    return false;
  }));
  EXPECT_EQ(
      refused(project.string(), "Demo"),
      json_text(fmt::format("The project is open in python3 (process {}). Close it and try again.",
                            editor.pid())));
  EXPECT_TRUE(fs::exists(project / "Assets"));
  EXPECT_EQ(listed(), std::vector<std::string>{project.string()});
}

// The file-size limit lets the move to the trash through (a rename) but not the rewrite of the
// projects list: the answer says where the project went and how to take it
// off the list.
TEST_F(KivProjectDelete, AListThatCannotBeSavedIsSaidAfterTheDeletion) {
  list({project.string()});
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with the error 27 expected below.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowering the soft limit alone keeps the hard limit where it was, so the old value can be set
  // again without privileges.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto got = call("kiv_project_delete", delete_args(project.string(), "Demo", false));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The handler comes back after the limit, and both before the first ASSERT, which could
  // otherwise leave the test with the tiny limit still in force.
  std::signal(SIGXFSZ, previous);
  // The command succeeds although the list was not saved, because the project is already gone from
  // its place. The trouble is told in listError.
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_FALSE(fs::exists(project));
  EXPECT_NE(got.json.find(R"("listError":"The project is in the Trash, but it could not be taken )"
                          R"(off the list: )"),
            std::string::npos)
      << got.json;
  EXPECT_NE(got.json.find(R"(File too large (os error 27))"), std::string::npos) << got.json;
  EXPECT_NE(got.json.find(R"(. Use Remove from list."})"), std::string::npos) << got.json;
  EXPECT_EQ(listed(), std::vector<std::string>{project.string()});
}
