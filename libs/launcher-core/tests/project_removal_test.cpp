// Measuring, moving to the trash and removing for good, over real folders: the desktop trash
// under a temporary data folder read back by trash-list, and drives made with tmpfs and bind
// mounts in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "launcher-core/project_delete/project_deletion.hpp"
#include "launcher-core/project_delete/tree_removal.hpp"
#include "launcher-core/project_delete/tree_stats.hpp"
#include "launcher-core/tests/project_delete_support.hpp"
#include "support/process.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
namespace core = orvane::core;
using namespace orvane::testing;
using Kind = core::ProjectDeleteFailure::Kind;

namespace {

// Set for the inner run. Finding it stops the test from starting itself again and again.
const char* const kInside = "ORVANE_TEST_IN_MOUNT_NAMESPACE";

// Runs the current test again in a mount namespace of its own, where it may mount freely. None
// inside it; outside, the run's verdict becomes the test's and the answer is empty, or why the
// namespace was refused.
std::optional<std::string> rerun_in_mount_namespace() {
  if (std::getenv(kInside) != nullptr) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::map<std::string, std::string> env{{kInside, "1"}};
  // Variables that are not set are left out of the map.
  for (const char* name : {"PATH", "HOME", "TMPDIR", "LANG"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  // Starts this same test binary, found through /proc/self/exe, with a filter that picks the
  // current test alone. Private propagation keeps the mounts made inside from appearing outside.
  const auto run =
      run_process({"/usr/bin/unshare", "-m", "--propagation", "private",
                   fs::read_symlink("/proc/self/exe").string(),
                   fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name())},
                  env, std::nullopt, std::chrono::seconds(120));
  // Tells a refused namespace, which skips the test, from a test that ran inside and failed.
  if (run.err.find("unshare failed") != std::string::npos)
    return "mount namespaces are refused here: " + run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // A skipped test also exits with 0, so the output is searched; otherwise a skip inside would
  // pass for a success.
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
  // Empty but present: the caller must return, because the test has already run elsewhere. No
  // value at all means that the caller is the inner run and goes on.
  return std::string();
}

// The rest of the test runs in a mount namespace of its own.
#define IN_OWN_MOUNT_NAMESPACE()                     \
  if (auto outside = rerun_in_mount_namespace()) {   \
    if (!outside->empty()) GTEST_SKIP() << *outside; \
    return;                                          \
  }

// These file systems have no device, so the type also serves as the source name. Mode 0755 lets
// root alone write to the top, which the read-only case relies on. A failed assertion ends this
// helper, not the test that called it.
void mount_drive(const fs::path& at, const char* type = "tmpfs") {
  fs::create_directories(at);
  ASSERT_EQ(::mount(type, at.c_str(), type, 0, "mode=0755"), 0) << std::strerror(errno);
}

// The smallest context that gets past the list check: no kept or launcher folders, so a test that
// wants those refusals adds them itself.
core::DeleteContext listing(const fs::path& project) {
  core::DeleteContext context;
  context.projects = {project.string()};
  return context;
}

// Makes one string of either result, so that a single comparison covers success, whether it was
// permanent, and the exact refusal.
std::string failure_text(const std::expected<core::DeletedProject, core::ProjectDeleteFailure>& r) {
  return r ? fmt::format("deleted, permanent {}", r->permanent) : r.error().message();
}

}  // namespace

TEST(MeasureTree, CountsEntriesWithoutFollowingLinks) {
  TempDir dir;
  const fs::path root = dir / "p";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "empty");
  write_file(root / "one", "12345");
  write_file(root / "a" / "b" / "two", std::string(1000, 'x'));
  write_file(dir / "outside", std::string(5000, 'y'));
  // The link leads back to the folder that holds the tree. Following it would count the outside
  // file and come round to the tree again.
  fs::create_directory_symlink(dir.path(), root / "a" / "up");
  const auto link_size = fs::read_symlink(root / "a" / "up").string().size();
  // The bytes are 5 + 1000 and the length of the link's target. The files are one, two and the
  // link; the folders are a, b and empty. The root itself is not counted, which is why the empty
  // folder below gives all zeros.
  EXPECT_EQ(core::measure_tree(root), (core::TreeStats{1005 + link_size, 3, 3, 0}));
  EXPECT_EQ(core::measure_tree(root / "empty"), (core::TreeStats{}));

  // A folder another user may not list counts once; what is in it is not seen.
  write_file(root / "a" / "b" / "hidden", "zz");
  ::chmod((root / "a" / "b").c_str(), 0700);
  ::chmod(dir.path().c_str(), 0755);
  // The way down to b has to stay open to the other user, so that b is the one folder that cannot
  // be listed.
  fs::permissions(root, fs::perms::all);
  fs::permissions(root / "a", fs::perms::all);
  const int code = run_unprivileged([&] {
    const auto s = core::measure_tree(root);
    // Against the first measurement, the 1000 bytes and the file two are missing. Folder b is
    // still among the three folders, and the last number records that it could not be read.
    return s == core::TreeStats{5 + link_size, 2, 3, 1} ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// A real project folder and real removal for good, with a trash whose check and move each test
// scripts. This allows trash outcomes that would be hard to bring about with the desktop's own.
class ScriptedDeletion : public ::testing::Test {
 protected:
  ScriptedDeletion() { make_unity_project(project); }
  std::expected<core::DeletedProject, core::ProjectDeleteFailure> run(
      bool permanent, const std::string& confirm = "Demo") {
    return core::delete_project(project.string(), confirm, permanent, listing(project), quiet,
                                trash);
  }
  TempDir dir;
  // Declared after dir, whose path it needs when it is initialised.
  fs::path project = fs::canonical(dir.path()) / "Demo";
  QuietProbe quiet;
  ScriptedTrash trash;
};

TEST_F(ScriptedDeletion, ConfirmationMustMatchByteForByte) {
  // A wrong confirmation has to be refused before the trash is asked to move anything, so a call
  // here fails the test.
  trash.move = [](const fs::path&) -> core::TrashMove {
    ADD_FAILURE();
    return {};
  };
  // The entries differ from Demo in case, in a trailing space, in a leading space and by being
  // empty; nothing is trimmed or folded.
  for (const std::string typed : {"demo", "Demo ", " Demo", ""}) {
    EXPECT_EQ(failure_text(run(false, typed)), "Type the folder name, Demo, exactly to confirm.");
  }
  EXPECT_TRUE(fs::exists(project / "Assets"));
}

TEST_F(ScriptedDeletion, EachMoveOutcomeJudgedByWhatIsLeft) {
  const fs::path trash_dir = dir / "trash";
  // What the trash reports is weighed against what is on disk afterwards, and the text follows
  // from both. The last member says whether the project must come out with the same tree hash.
  struct Case {
    std::string label;
    std::function<core::TrashMove(const fs::path&)> move;
    std::string text;
    bool untouched;
  } cases[] = {
      {"claims a move, moved nothing",
       [](const fs::path&) {
         // A claimed move is not believed while the folder is still there: the answer is a partial
         // deletion, with the leftover folder given as the reason.
         return core::TrashMove{core::TrashMove::Kind::Moved, {}};
       },
       fmt::format("The project was only partly deleted. Some of it is in the Trash and the rest "
                   "is still in {}. Restore it from the Trash to put it back together. The folder "
                   "is still there after the move.",
                   project.string()),
       true},
      {"fails, moved nothing",
       [](const fs::path&) {
         return core::TrashMove{core::TrashMove::Kind::Failed, "disk on fire"};
       },
       "Nothing was deleted: the move to the Trash failed. disk on fire", true},
      {"fails after moving some",
       [&](const fs::path& p) {
         // Takes one real piece out of the project, so the same reported failure now has to read
         // as a partial deletion.
         fs::rename(p / "Assets", trash_dir / "Assets");
         return core::TrashMove{core::TrashMove::Kind::Failed, "disk on fire"};
       },
       fmt::format(
           "The project was only partly deleted. Some of it is in the Trash and the rest "
           "is still in {}. Restore it from the Trash to put it back together. disk on fire",
           project.string()),
       false},
      {"not taken",
       [](const fs::path&) {
         return core::TrashMove{core::TrashMove::Kind::NotTaken, "no room"};
       },
       "Nothing was deleted: the Trash cannot take this project, so deleting it would be "
       "permanent. no room",
       true},
      {"fails, but the folder is gone",
       [&](const fs::path& p) {
         // The folder is gone although an error is reported, so the text sends the user to the
         // Trash and does not say that nothing was deleted.
         fs::rename(p, trash_dir / "Demo");
         return core::TrashMove{core::TrashMove::Kind::Failed, "info file not written"};
       },
       fmt::format("The move to the Trash reported an error, but {} is gone. Look for the project "
                   "in the Trash. info file not written",
                   project.string()),
       false},
  };
  for (const auto& c : cases) {
    // Earlier cases leave pieces missing or moved, so both folders are rebuilt each time. The
    // trash folder must be emptied as well, because a rename onto a folder with content fails.
    fs::remove_all(project);
    fs::remove_all(trash_dir);
    fs::create_directories(trash_dir);
    make_unity_project(project);
    const std::string before = tree_hash(project);
    trash.move = c.move;
    EXPECT_EQ(failure_text(run(false)), c.text) << c.label;
    if (c.untouched) {
      EXPECT_EQ(tree_hash(project), before) << c.label;
    }
  }
}

TEST_F(ScriptedDeletion, TrashReasonAsksForPermanentThenRemovesForGood) {
  trash.reason = "It is on another drive with no Trash of its own (/mnt cannot be written).";
  // The wording is shorter than the reason above. The answer below carries the longer one, so it
  // comes from the check and not from the move.
  trash.move = [](const fs::path&) {
    return core::TrashMove{core::TrashMove::Kind::NotTaken, "It is on another drive"};
  };
  const std::string before = tree_hash(project);
  EXPECT_EQ(failure_text(run(false)),
            "Nothing was deleted: the Trash cannot take this project, so deleting it would be "
            "permanent. It is on another drive with no Trash of its own (/mnt cannot be written).");
  EXPECT_EQ(tree_hash(project), before);

  write_file(dir / "outside", "kept");
  fs::create_symlink(dir / "outside", project / "Assets" / "link");
  // This link leads to the folder that holds the project itself. Removal has to delete the links
  // and leave alone what they point to.
  fs::create_directory_symlink(dir.path(), project / "Assets" / "dirlink");
  // The same trash reason is still set, but asking for permanent deletion goes ahead.
  EXPECT_EQ(failure_text(run(true)), "deleted, permanent true");
  // Asks about the path itself without following links, so a broken link left in its place would
  // be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
  EXPECT_EQ(read_file(dir / "outside"), "kept");
}

TEST_F(ScriptedDeletion, UndeletableSubfolderIsPartlyRemoved) {
  trash.move = [](const fs::path&) {
    return core::TrashMove{core::TrashMove::Kind::NotTaken, "not supported"};
  };
  fs::create_directories(project / "Library" / "Locked");
  write_file(project / "Library" / "Locked" / "cache", "x");
  ::chmod(dir.path().c_str(), 0755);
  // Gives the project to user 65534 and only the Locked folder back to root. Deleting a file takes
  // write permission on its folder, so cache stays out of reach even though the file itself
  // belongs to that user.
  ASSERT_EQ(std::system(fmt::format("chown -R 65534:65534 '{}' && chown 0:0 '{}'", project.string(),
                                    (project / "Library" / "Locked").string())
                            .c_str()),
            0);
  const int code = run_unprivileged([&] {
    const auto got = run(true);
    const std::string text = failure_text(got);
    const std::string start = fmt::format(
        "The project was only partly deleted. What was removed is gone for good; the rest is "
        "still in {}. ",
        project.string());
    // The answer must name the file that could not be removed, not just say that something is
    // left.
    return text.starts_with(start) && text.find("cache") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(project / "Library" / "Locked" / "cache"));
  // Being stopped at Locked does not undo or prevent the removal of what could go.
  EXPECT_FALSE(fs::exists(project / "Assets"));
}

TEST(DesktopTrash, MovesIntoTheHomeTrashAsTrashListShows) {
  TempDir dir;
  const fs::path data = fs::canonical(dir.path()) / "data";
  fs::create_directories(data);
  // Points the home trash into the temporary folder, so the project does not land in the real one.
  // It is in place before the trash is used.
  ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  // The space in the name has to survive the move, the info file and the listing.
  const fs::path project = make_unity_project(fs::canonical(dir.path()) / "My Project");
  const core::DesktopTrash trash;
  EXPECT_EQ(trash.check(project, 0), std::nullopt);

  const QuietProbe quiet;
  const auto got =
      core::delete_project(project.string(), "My Project", false, listing(project), quiet, trash);
  ASSERT_EQ(failure_text(got), "deleted, permanent false");
  EXPECT_FALSE(fs::exists(project));
  // The desktop trash layout keeps content under files and a matching .trashinfo under info; both
  // have to be there for other tools to list and restore the project.
  EXPECT_TRUE(
      fs::exists(data / "Trash" / "files" / "My Project" / "Assets" / "Scenes" / "Main.unity"));
  EXPECT_TRUE(fs::exists(data / "Trash" / "info" / "My Project.trashinfo"));
  const auto listed = run_process({"/usr/bin/trash-list"}, {{"PATH", std::getenv("PATH")},
                                                            {"XDG_DATA_HOME", data.string()},
                                                            {"HOME", dir.path().string()}});
  // The space before and the line break after make the whole original path match, not just a part
  // of a longer one.
  EXPECT_NE(listed.out.find(" " + project.string() + "\n"), std::string::npos)
      << listed.out << listed.err;
}

TEST(DriveCases, WritableTopTakesTheProjectIntoItsOwnTrash) {
  // Comes before anything is mounted. In the outer run it starts the inner one and then returns or
  // skips, so the rest of the body runs inside the namespace alone.
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").c_str());
  const QuietProbe quiet;
  const core::DesktopTrash trash;

  // The desktop trash declines a tmpfs as a system drive: nothing moves, and the answer asks
  // for a permanent deletion instead of claiming a failed move.
  const fs::path scratch = fs::canonical(dir.path()) / "scratch";
  mount_drive(scratch, "tmpfs");
  const fs::path kept = make_unity_project(scratch / "Demo");
  const std::string before = tree_hash(kept);
  EXPECT_EQ(trash.check(kept, 0),
            fmt::format("It is on a system drive ({}), which the Trash does not take files from.",
                        scratch.string()));
  // The move gives the same answer as the check when it is called directly, so a declined drive is
  // not reported as a failure.
  EXPECT_EQ(trash.move_to_trash(kept).kind, core::TrashMove::Kind::NotTaken);
  const auto declined =
      core::delete_project(kept.string(), "Demo", false, listing(kept), quiet, trash);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().kind, Kind::TrashUnavailable) << declined.error().message();
  EXPECT_EQ(tree_hash(kept), before);

  const fs::path drive = fs::canonical(dir.path()) / "drive";
  // Unlike tmpfs, a ramfs is accepted, so it can play the part of an ordinary second drive.
  mount_drive(drive, "ramfs");
  const fs::path project = make_unity_project(drive / "Demo");
  const auto got =
      core::delete_project(project.string(), "Demo", false, listing(project), quiet, trash);
  ASSERT_EQ(failure_text(got), "deleted, permanent false");
  // A drive's own trash is named after the user id, and 0 is root, as whom this test runs.
  EXPECT_TRUE(fs::exists(drive / ".Trash-0" / "files" / "Demo" / "Assets"));
  const auto listed =
      run_process({"/usr/bin/trash-list"}, {{"PATH", std::getenv("PATH")},
                                            {"XDG_DATA_HOME", (dir / "data").string()},
                                            {"HOME", dir.path().string()}});
  EXPECT_NE(listed.out.find(" " + project.string() + "\n"), std::string::npos) << listed.out;
}

TEST(DriveCases, ReadOnlyTopNeedsPermanentAsNobody) {
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path drive = fs::canonical(dir.path()) / "drive";
  mount_drive(drive);
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").c_str());
  // The drive's top is root's; the folder that holds the project is nobody's.
  const fs::path project = make_unity_project(drive / "Work" / "Demo");
  // Removing Demo takes write permission on Work, so Work is handed over too. The drive's top
  // stays with root, which leaves no place for a trash folder there.
  ASSERT_EQ(
      std::system(fmt::format("chown -R 65534:65534 '{}'", (drive / "Work").string()).c_str()), 0);
  const std::string before = tree_hash(project);
  const std::string reason = fmt::format(
      "It is on another drive with no Trash of its own ({} cannot be written).", drive.string());

  // Each step has its own exit code, so a failure shows where it happened: 1 the check, 2 the
  // first answer, 3 a changed tree, 4 the permanent deletion.
  const int code = run_unprivileged([&] {
    const QuietProbe quiet;
    const core::DesktopTrash trash;
    if (trash.check(project, 0) != reason) return 1;
    const auto first =
        core::delete_project(project.string(), "Demo", false, listing(project), quiet, trash);
    // The error's text is the bare reason, without the sentence that message() puts in front of
    // it.
    if (first || first.error().kind != Kind::TrashUnavailable || first.error().text != reason)
      return 2;
    if (tree_hash(project) != before) return 3;
    const auto second =
        core::delete_project(project.string(), "Demo", true, listing(project), quiet, trash);
    return second && second->permanent && !fs::exists(project) ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(project));
}

TEST(DriveCases, DriveMountedInsideStopsEverything) {
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path project = make_unity_project(base / "Demo");
  mount_drive(project / "Library" / "Drive");
  // Written after the mount, so the file lies on the mounted drive and not in the folder
  // underneath.
  write_file(project / "Library" / "Drive" / "big", "on another drive");
  ScopedEnv data_home("XDG_DATA_HOME", (base / "data").c_str());
  const std::string before = tree_hash(project);
  const std::string text = fmt::format(
      "Another drive is mounted inside the project at {}/Library/Drive, and its files would go "
      "too. Unmount it first.",
      project.string());

  // Removal for good refuses by itself, without relying on checks made before it.
  EXPECT_EQ(core::remove_tree_for_good(project), std::unexpected(text));
  const QuietProbe quiet;
  // The move to the trash stops for the same reason, and the answer puts its own opening in front
  // of the shared text.
  EXPECT_EQ(failure_text(core::delete_project(project.string(), "Demo", false, listing(project),
                                              quiet, core::DesktopTrash())),
            "Nothing was deleted: the move to the Trash failed. " + text);
  EXPECT_EQ(tree_hash(project), before);
}

TEST(DriveCases, BindMountedOutsideFolderKeepsEveryFile) {
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path project = make_unity_project(base / "Demo");
  const fs::path outside = base / "Outside";
  write_file(outside / "keep" / "me", "precious");
  fs::create_directories(project / "Assets" / "Shared");
  // The outside folder now also appears inside the project, so deleting through it would destroy
  // the real files. Both sides have the same device number, so a change of device alone would not
  // reveal this mount.
  ASSERT_EQ(
      ::mount(outside.c_str(), (project / "Assets" / "Shared").c_str(), nullptr, MS_BIND, nullptr),
      0);
  const std::string before = tree_hash(outside);
  ScriptedTrash trash;
  trash.move = [](const fs::path&) {
    return core::TrashMove{core::TrashMove::Kind::NotTaken, "not supported"};
  };
  const QuietProbe quiet;
  const auto got =
      core::delete_project(project.string(), "Demo", true, listing(project), quiet, trash);
  // A permanent deletion was asked for, and the mount is found before anything is removed, so the
  // answer can say that nothing was deleted.
  EXPECT_EQ(failure_text(got),
            fmt::format("Nothing was deleted. Another drive is mounted inside the project at "
                        "{}/Assets/Shared, and its files would go too. Unmount it first.",
                        project.string()));
  EXPECT_EQ(tree_hash(outside), before);
  EXPECT_TRUE(fs::exists(project / "ProjectSettings" / "ProjectVersion.txt"));
}

TEST(DriveCases, MountPointIsTheTopOfADrive) {
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  const fs::path project = fs::canonical(dir.path()) / "Demo";
  mount_drive(project);
  // Made after the mount, so that the drive's top is itself a complete, listed project and being a
  // mount point is all that speaks against it.
  make_unity_project(project);
  const QuietProbe quiet;
  const auto got = core::check_project_deletable(project.string(), listing(project), quiet);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "This is the top of a drive or share, which is never deleted.");

  // A bind mount of a folder of the same drive is a mount point too.
  const fs::path twin = make_unity_project(fs::canonical(dir.path()) / "Twin");
  // Mounted onto itself, the folder keeps its path, content and device number; it is a mount point
  // all the same.
  ASSERT_EQ(::mount(twin.c_str(), twin.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(core::check_project_deletable(twin.string(), listing(twin), quiet).error().kind,
            core::ProjectDeleteError::Kind::DriveTop);
}

// A folder reached through a bind mount is that folder: a listed project that is, by identity,
// a folder the launcher uses or the user keeps is refused as that folder, though no path shows
// it.
TEST(DriveCases, AFolderReachedThroughABindMountIsThatFolder) {
  IN_OWN_MOUNT_NAMESPACE();
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path data = make_unity_project(base / "home/.local/share/Orvane Launcher");
  write_file(data / "settings.json", "{}");
  fs::create_directories(base / "alias");
  // Resolving links does not undo a bind mount, so the two paths stay different although they lead
  // to the same folders.
  ASSERT_EQ(
      ::mount((base / "home/.local").c_str(), (base / "alias").c_str(), nullptr, MS_BIND, nullptr),
      0);
  // This folder lies below the mount point and is not one itself, so it is not refused as the top
  // of a drive.
  const fs::path through = base / "alias/share/Orvane Launcher";
  const QuietProbe quiet;
  auto used = listing(through);
  used.launcher_dirs = {data.string()};
  auto got = core::check_project_deletable(through.string(), used, quiet);
  ASSERT_FALSE(got);
  // The text names the folder as the launcher knows it, not by the path that was asked for.
  EXPECT_EQ(got.error().message(), "This folder overlaps " + data.string() +
                                       ", which the launcher uses, so it is never deleted.");

  auto kept = listing(base / "alias/share");
  kept.kept_dirs = {(base / "home/.local/share").string()};
  // Makes the kept folder look like a Unity project, so that missing project files cannot be the
  // reason for the refusal. The files show up under the alias as well.
  make_unity_project(base / "home/.local/share");
  got = core::check_project_deletable((base / "alias/share").string(), kept, quiet);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "This folder is or holds " +
                                       (base / "home/.local/share").string() +
                                       ", which is never deleted.");
  EXPECT_TRUE(fs::exists(data / "settings.json"));
}
