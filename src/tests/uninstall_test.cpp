// Uninstalling games: the running-game refusal against a real process, the removal, and the
// folders that are never removed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <future>

#include "apps/uninstall.hpp"
#include "game/process_scan.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "state/launcher_state.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/mount_namespace.hpp"
#include "tests/command_runner.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
using orvane::testing::BackgroundProcess;
using orvane::testing::eventually;
using orvane::testing::LibraryTest;
using orvane::testing::TempDir;

namespace {

// Fixture for the uninstall tests, which reach the removal either through the command dispatcher
// or by calling apps::uninstall_app on the fixture's state. Its two helpers keep the live registry
// apart from the saved one, because a removal must reach both, while a refusal must leave the live
// entry in place.
class Uninstall : public LibraryTest {
 protected:
  // The lock is a temporary that lasts until the lookup is done. A test that locks the registry
  // itself closes that block before it calls this.
  bool registered(const std::string& id) {
    return state->launcher_state.lock()->installed_apps.contains(id);
  }
  // Loads the state from disk again, so an entry dropped only in memory would still show up here.
  bool saved_registered(const std::string& id) {
    return orvane::state::load_launcher_state().installed_apps.contains(id);
  }
};

}  // namespace

TEST_F(Uninstall, RefusesWhileTheGameRunsThenRemovesIt) {
  const auto dir = install("game-1", "Test Game", {{"data/level.pak", "level"}});
  fs::create_directories(dir / "bin");
  // A copy of sleep inside the game's folder gives a real process whose program file lies under
  // it, and the copy's name is the one the refusal has to quote.
  fs::copy_file("/bin/sleep", dir / "bin/game-bin");
  auto game = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{(dir / "bin/game-bin").string(), "60"});
  // The new process is not found under the folder until it has started the copied program. An
  // uninstall asked for before that could see nothing running and delete the folder.
  ASSERT_TRUE(eventually([&] { return !orvane::game::find_processes_in_dir(dir).empty(); }));

  // The answer keeps only the ids that have a running process, so "other" drops out of it.
  EXPECT_EQ(call("running_games", R"({"gameIds":["other","game-1"]})").json, R"(["game-1"])");
  auto refused = call("uninstall_app", R"({"appId":"game-1"})");
  EXPECT_FALSE(refused.ok);
  // An error arrives as a JSON string, so the expected text is encoded the same way before the two
  // are compared.
  EXPECT_EQ(refused.json, orvane::testing::json_text(fmt::format(
                              "Test Game is still running (game-bin, PID {}). Close it, or end it "
                              "in your system monitor if it has stopped responding, then try "
                              "again.",
                              game->pid())));
  EXPECT_TRUE(fs::exists(dir / "data/level.pak"));
  EXPECT_TRUE(registered("game-1"));

  // Destroying the object ends the process. The scan must come back empty before the second
  // attempt, or that one would be refused as well.
  game.reset();
  ASSERT_TRUE(eventually([&] { return orvane::game::find_processes_in_dir(dir).empty(); }));
  EXPECT_EQ(call("running_games", R"({"gameIds":["game-1"]})").json, "[]");
  auto done = call("uninstall_app", R"({"appId":"game-1"})");
  EXPECT_TRUE(done.ok) << done.json;
  // A successful uninstall answers with the games that are left, and game-1 was the only one.
  EXPECT_EQ(done.json, "[]");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(library())) << "the library folder stays";
  EXPECT_FALSE(saved_registered("game-1"));
}

TEST_F(Uninstall, AGameWithoutItsFolderOrEntryIsDroppedQuietly) {
  const auto dir = install("gone", "Gone");
  install("kept", "Kept");
  // The folder vanishes without the launcher's doing, which leaves the uninstall only an entry to
  // drop.
  fs::remove_all(dir);
  auto rows = apps::uninstall_app(*state, "gone");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].app_id, "kept");
  EXPECT_FALSE(saved_registered("gone"));

  // An id never installed: its would-be folder is composed and nothing is there.
  fs::remove(orvane::state::state_path());
  // The state file was deleted just before, so finding it afterwards shows that this call wrote
  // it. The one row returned is "kept", which still stands in the live registry.
  auto unknown = apps::uninstall_app(*state, "never installed");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->size(), 1u);
  EXPECT_TRUE(fs::exists(orvane::state::state_path())) << "state.json is saved anyway";
}

TEST_F(Uninstall, NeverRemovesAFolderThatHoldsMoreThanTheGame) {
  const auto outside = home / "documents";
  fs::create_directories(outside);
  orvane::testing::write_file(outside / "notes.txt", "mine");
  // The relative path normally names nothing under the working directory. For such a case the
  // refusal is not checked, only that the notes and the library survive.
  const fs::path cases[] = {home.path(), library(), library().parent_path(), "/", "relative/dir"};
  for (const auto& dir : cases) {
    SCOPED_TRACE(dir.string());
    {
      // The block gives the lock back before the uninstall and registered() need the registry.
      // Each round registers "odd" again with the next folder.
      auto registry = state->launcher_state.lock();
      ASSERT_TRUE(apps::register_app(*registry, "odd", "Odd", dir, std::nullopt));
    }
    auto refused = apps::uninstall_app(*state, "odd");
    // "/" is refused earlier still: every process runs from under it.
    if (fs::exists(dir)) {
      EXPECT_FALSE(refused);
      EXPECT_TRUE(registered("odd"));
    }
    EXPECT_TRUE(fs::exists(outside / "notes.txt"));
    EXPECT_TRUE(fs::exists(library()));
  }
}

// A game installed inside another game's folder: uninstalling the outer one would delete the
// inner one's files and leave it registered with nothing on disk, so it is refused by name.
TEST_F(Uninstall, NeverRemovesAnotherGamesFiles) {
  const auto outer = install("outer", "Outer Game", {{"outer.bin", "o"}});
  {
    auto registry = state->launcher_state.lock();
    // Registered by hand so that its folder lies below the outer game's; the file written next
    // gives it something on disk to lose.
    ASSERT_TRUE(apps::register_app(*registry, "inner", "Inner Game", outer / "mods/inner", "1"));
  }
  orvane::testing::write_file(outer / "mods/inner/inner.bin", "i");
  auto refused = apps::uninstall_app(*state, "outer");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Could not remove {}: it also holds Inner Game, installed "
                                         "in {}. Uninstall that game first.",
                                         outer.string(), (outer / "mods/inner").string()));
  EXPECT_TRUE(fs::exists(outer / "outer.bin"));
  EXPECT_TRUE(fs::exists(outer / "mods/inner/inner.bin"));
  EXPECT_TRUE(registered("outer"));

  // The inner game goes on its own; then the outer one may go too.
  ASSERT_TRUE(apps::uninstall_app(*state, "inner"));
  EXPECT_TRUE(fs::exists(outer / "outer.bin"));
  // The same call that was refused above now succeeds, since no other entry has its folder inside
  // this one.
  ASSERT_TRUE(apps::uninstall_app(*state, "outer"));
  EXPECT_FALSE(fs::exists(outer));
}

TEST_F(Uninstall, RemovesLinksWithoutFollowingThem) {
  TempDir elsewhere;
  orvane::testing::write_file(elsewhere / "keep.txt", "keep");
  const auto dir = install("linked", "Linked", {{"a.txt", "a"}});
  // A removal that went through this link would empty the other temporary folder, so keep.txt
  // still having its text covers both the folder link and the file link.
  fs::create_directory_symlink(elsewhere.path(), dir / "shared");
  fs::create_symlink(elsewhere / "keep.txt", dir / "file-link");
  ASSERT_TRUE(apps::uninstall_app(*state, "linked"));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(orvane::testing::read_file(elsewhere / "keep.txt"), "keep");
}

TEST_F(Uninstall, WaitsForNoOtherOperationOnTheFolder) {
  const auto dir = install("busy", "Busy", {{"a.txt", "a"}});
  // The claim lasts until the test ends, and its description opens the error message, capitalised.
  // Unlike the brief claims further down, this kind is not waited for: the uninstall returns its
  // refusal while the claim is still held.
  auto claim = quarn::claim_install_dir(dir, "an install");
  ASSERT_TRUE(claim);
  auto refused = apps::uninstall_app(*state, "busy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("An install is already in progress in {}. Wait for it "
                                         "to finish, then try again.",
                                         quarn::claim_key(dir).string()));
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
}

// The home folder bind-mounted where a game's folder is registered is still the home folder,
// and a game's folder with another folder mounted inside it holds more than the game: neither
// is emptied.
TEST(UninstallBindMounts, TheFolderAMountShowsIsJudgedAsItself) {
  orvane::testing::ScopedHome home;
  TempDir elsewhere, outside;
  orvane::testing::write_file(home / "Documents/letter.txt", "dear");
  orvane::testing::write_file(outside / "photo.jpg", "mine");
  const fs::path alias = elsewhere / "alias";
  const fs::path game = orvane::core::resolve_library_dir() / "g";
  fs::create_directories(alias);
  orvane::testing::write_file(game / "game.bin", "g");
  fs::create_directories(game / "shared");
  {
    // The entries go to disk rather than into a live state, because the state is created only
    // inside the mount namespace and starts from this file.
    orvane::state::LauncherState registry;
    const auto now = orvane::platform::time::now_utc();
    registry.installed_apps["home"] = {"Home Game", alias, "1", now, now};
    registry.installed_apps["g"] = {"Game", game, "1", now, now};
    ASSERT_TRUE(orvane::state::save_launcher_state(registry));
  }
  const int status = orvane::testing::in_mount_namespace([&] {
    // After these mounts the alias shows the home folder and the game's "shared" shows the outside
    // folder. If either mount fails, the test is skipped, not failed.
    if (::mount(home.path().c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(outside.path().c_str(), (game / "shared").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return orvane::testing::kNoNamespace;
    orvane::testing::FakeApp app;
    auto state = orvane::testing::manage_started_state(app);
    // The outcome comes back as a single integer, so each check sets a bit of its own: a status of
    // 5 is 1 + 4, the home folder not refused and its letter lost.
    int failed = 0;
    auto refused = apps::uninstall_app(*state, "home");
    // error() is read only when there is no result, which the order of the || ensures. The message
    // names the alias as registered, although the folder was judged as the home folder.
    if (refused || refused.error() != "Could not remove " + alias.string() +
                                          ": it holds the library, the launcher's data or the "
                                          "home folder, not just this game")
      failed |= 1;
    auto held = apps::uninstall_app(*state, "g");
    if (held || held.error() != "Could not remove " + game.string() + ": it holds " +
                                    (game / "shared").string() +
                                    ", a mount point (a drive, or a folder mounted there), which "
                                    "the launcher never empties.")
      failed |= 2;
    if (!fs::exists(home / "Documents/letter.txt")) failed |= 4;
    if (!fs::exists(outside / "photo.jpg") || !fs::exists(game / "game.bin")) failed |= 8;
    if (!state->launcher_state.lock()->installed_apps.contains("home")) failed |= 16;
    return failed;
  });
  if (status == orvane::testing::kNoNamespace)
    GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "1: the home folder's bind mount was not refused as it, 2: a folder "
                          "holding a mount was not refused, 4: the home folder lost files, 8: the "
                          "mounted folder or the game lost files, 16: the entry went";
}

// Removing and moving a game is file work of the blocking lane: while both wait for their
// folders (held here by an update check's brief claim), the light commands of the quick lane,
// whose two threads they would otherwise hold, still answer.
TEST_F(Uninstall, UninstallAndRelocationHoldNoThreadOfTheQuickLane) {
  const auto removed = install("gone", "Gone", {{"a.bin", "a"}});
  const auto moved = install("moved", "Moved", {{"b.bin", "b"}});
  // A brief claim makes the commands wait instead of refusing them, which keeps both of them
  // pending for as long as the test wants.
  auto held_removed = quarn::claim_install_dir(removed, "an update check", quarn::ClaimSpan::brief);
  auto held_moved = quarn::claim_install_dir(moved, "an update check", quarn::ClaimSpan::brief);
  ASSERT_TRUE(held_removed && held_moved);
  auto uninstalling = orvane::testing::start_command(app, "uninstall_app", R"({"appId":"gone"})");
  auto relocating = orvane::testing::start_command(
      app, "relocate_installed_app",
      fmt::format(R"({{"appId":"moved","parentDir":{}}})",
                  orvane::testing::json_text((home / "Elsewhere").string())));
  // If the two waiting commands ran in the quick lane, they would take both of its threads and
  // this call could not be answered until the claims were released.
  const auto light = call("list_custom_games");
  EXPECT_TRUE(light.ok) << light.json;
  // A wait of zero seconds only polls. Both commands must still be pending here, or the answer
  // above would prove nothing about the lanes.
  EXPECT_NE(uninstalling.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NE(relocating.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  held_removed->release();
  held_moved->release();
  // The 90 seconds only bound a hang; a command that finishes sooner ends the wait at once.
  ASSERT_EQ(uninstalling.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  ASSERT_EQ(relocating.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  EXPECT_TRUE(uninstalling.get().first);
  EXPECT_TRUE(relocating.get().first);
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_FALSE(fs::exists(moved));
}

// Choosing and emptying the UGC cache folder are file work of the blocking lane too: while both
// wait (here for the registry, which their folder checks read, in place of a cache of many files
// or a file system that does not answer), the light commands of the quick lane still answer.
TEST_F(Uninstall, ChoosingAndClearingTheUgcCacheHoldNoThreadOfTheQuickLane) {
  const auto cache = home / "Cache";
  orvane::testing::write_file(cache / "blob", "cached");
  state->settings.lock()->ugc_cache_dir = cache;
  // Declared outside the block so that the futures outlive the registry lock. Waiting for them
  // inside it would never end, as both commands need that lock.
  std::future<std::pair<bool, std::string>> choosing, clearing;
  {
    auto registry = state->launcher_state.lock();
    // The path chosen is the one already set, so whichever command gets the registry first, the
    // clearing works on the same folder.
    choosing = orvane::testing::start_command(
        app, "set_ugc_cache_dir",
        fmt::format(R"({{"path":{}}})", orvane::testing::json_text(cache.string())));
    clearing = orvane::testing::start_command(app, "clear_ugc_cache", "{}");
    const auto light = call("list_custom_games");
    EXPECT_TRUE(light.ok) << light.json;
    EXPECT_NE(choosing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NE(clearing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  ASSERT_EQ(choosing.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  ASSERT_EQ(clearing.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  // get() may be called only once on a future, so the results are kept for both the check and its
  // failure text.
  const auto chosen = choosing.get();
  const auto cleared = clearing.get();
  EXPECT_TRUE(chosen.first) << chosen.second;
  EXPECT_TRUE(cleared.first) << cleared.second;
  // Clearing takes the contents but leaves the cache folder itself.
  EXPECT_FALSE(fs::exists(cache / "blob"));
  EXPECT_TRUE(fs::is_directory(cache));
}
