// The launcher preference commands of the settings and game pages: bandwidth cap, per-game
// branch and profile, pause during gameplay, the UGC cache folder and the switches.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "apps/install_locations.hpp"
#include "apps/preference_commands.hpp"
#include "config/app_config.hpp"
#include "state/launcher_state.hpp"
#include "support/log_capture.hpp"
#include "support/mount_namespace.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
using orvane::testing::json_text;
using orvane::testing::LibraryTest;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {
using Preferences = LibraryTest;
}

TEST_F(Preferences, BandwidthCapHasAFloorAndReachesTheLimiter) {
  // 16 KiB is 16384 bytes, so 16383 is the highest value refused. 0 is refused as well and does
  // not mean unlimited; null does.
  for (const char* low : {"16383", "0"}) {
    auto refused = call("set_bandwidth_cap", std::string(R"({"bytesPerSec":)") + low + "}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              json_text("Bandwidth cap must be at least 16 KiB/s; pass null for unlimited"));
    // A refused cap must not reach the running limiter either.
    EXPECT_FALSE(state->rate_limiter.snapshot().limiter) << low;
  }
  // The floor itself is accepted. The cap then has to show up in three places: the reply, the
  // saved file and the limiter that downloads use.
  auto set = call("set_bandwidth_cap", R"({"bytesPerSec":16384})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_NE(set.json.find(R"("bandwidth_cap_bytes_per_sec":16384)"), std::string::npos);
  EXPECT_EQ(core::load_settings().bandwidth_cap_bytes_per_sec, 16384u);
  EXPECT_TRUE(state->rate_limiter.snapshot().limiter);

  // A missing bytesPerSec counts as null, so both lift the cap.
  for (const char* unlimited : {R"({"bytesPerSec":null})", "{}"}) {
    // A cap of 1 MiB is put back before each round, as otherwise the second round would start
    // without one and prove nothing.
    ASSERT_TRUE(apps::set_bandwidth_cap(*state, 1 << 20));
    ASSERT_TRUE(call("set_bandwidth_cap", unlimited).ok);
    EXPECT_EQ(core::load_settings().bandwidth_cap_bytes_per_sec, std::nullopt);
    EXPECT_FALSE(state->rate_limiter.snapshot().limiter) << unlimited;
  }
  EXPECT_FALSE(call("set_bandwidth_cap", R"({"bytesPerSec":-1})").ok);
}

TEST_F(Preferences, BranchAndProfilePerGame) {
  // A game nobody has chosen for answers with the branch main but with no profile at all.
  EXPECT_EQ(call("get_selected_branch", R"({"appId":"g"})").json, R"("main")");
  EXPECT_EQ(call("get_selected_profile", R"({"appId":"g"})").json, "null");
  // Spaces and tabs around the name are cut off before it is stored, and the reply is the stored
  // value, not the text sent.
  EXPECT_EQ(call("set_selected_branch", R"({"appId":"g","branch":"  beta \t"})").json, R"("beta")");
  EXPECT_EQ(call("set_selected_profile", R"({"appId":"g","profileId":" vr "})").json, R"("vr")");
  EXPECT_EQ(call("get_selected_branch", R"({"appId":"g"})").json, R"("beta")");
  EXPECT_EQ(call("get_selected_profile", R"({"appId":"g"})").json, R"("vr")");
  EXPECT_EQ(core::load_settings().selected_branches.at("g"), "beta");
  EXPECT_EQ(core::load_settings().selected_profiles.at("g"), "vr");
  // The check for an empty name comes after the trimming, so a single space is refused like an
  // empty text.
  EXPECT_EQ(call("set_selected_branch", R"({"appId":"g","branch":" "})").json,
            json_text("Branch cannot be empty"));
  EXPECT_EQ(call("set_selected_profile", R"({"appId":"g","profileId":""})").json,
            json_text("Launch profile cannot be empty"));
  // The refused call leaves the earlier choice on disk.
  EXPECT_EQ(core::load_settings().selected_branches.at("g"), "beta");
}

TEST_F(Preferences, SwitchesAreSavedEveryTime) {
  // Pairs a command with the setting it must change, so that a command wired to the wrong switch
  // fails.
  struct Case {
    const char* command;
    bool core::Settings::*field;
  } cases[] = {
      {"set_pause_during_gameplay", &core::Settings::pause_during_gameplay},
      {"set_steamvr_library", &core::Settings::steamvr_library},
      {"set_desktop_shortcuts", &core::Settings::desktop_shortcuts},
      {"set_start_menu_shortcuts", &core::Settings::start_menu_shortcuts},
  };
  for (const auto& c : cases) {
    // The second false changes nothing in memory and must still be written: a command that skips
    // the save when the value is unchanged would leave no file.
    for (bool on : {false, false, true}) {
      // Without the file a load gives the default, so whichever of false and true differs from the
      // default can only be read back if this very call saved it.
      fs::remove(core::resolve_settings_path());
      auto got = call(c.command, std::string(R"({"enabled":)") + (on ? "true" : "false") + "}");
      ASSERT_TRUE(got.ok) << c.command << got.json;
      EXPECT_EQ(core::load_settings().*c.field, on) << c.command;
    }
  }
}

TEST_F(Preferences, TheUgcCacheMayNotHoldTheHomeOrTheLibrary) {
  fs::create_directories(library());
  TempDir outside;
  // The link stands outside the home folder, so comparing path texts would not show where it
  // leads.
  fs::create_directory_symlink(home.path(), outside / "home-link");
  // The same few folders reached in several ways: directly, as a parent, through a dot-dot step
  // and through a link. The refusal has to follow the folder meant, while its message repeats the
  // path as typed.
  const std::string refused[] = {home.path().string(),
                                 "/",
                                 library().string(),
                                 library().parent_path().string(),
                                 (home.path() / "sub/..").string(),
                                 (outside / "home-link").string()};
  for (const auto& path : refused) {
    auto got = apps::set_ugc_cache_dir(*state, path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), path +
                               " cannot hold the UGC cache: it is the root or home folder, or "
                               "holds the launcher's library");
  }
  // Each of these stops at an earlier step than the folder checks: a relative path, a blank one,
  // and below a path where a file stands so no folder can be made.
  EXPECT_EQ(apps::set_ugc_cache_dir(*state, "cache").error(), "cache is not an absolute path");
  EXPECT_EQ(apps::set_ugc_cache_dir(*state, "  ").error(), "UGC cache directory cannot be empty");
  write_file(home / "file", "x");
  auto on_file = apps::set_ugc_cache_dir(*state, (home / "file").string());
  ASSERT_FALSE(on_file);
  EXPECT_TRUE(on_file.error().starts_with("Could not create " + (home / "file").string() + ": "));
  // After all these refusals the default cache folder is still the one in force.
  EXPECT_EQ(state->settings.lock()->ugc_cache_dir, core::resolve_ugc_cache_dir());

  // A cache folder edited into settings.json by hand is refused when cleared, too.
  state->settings.lock()->ugc_cache_dir = home.path();
  // Clearing judges the folder again and does not rely on the check made when it was set, since
  // the value may have come from the file.
  auto clear = apps::clear_ugc_cache(*state);
  ASSERT_FALSE(clear);
  EXPECT_TRUE(clear.error().starts_with("Could not clear " + home.path().string() + ": "));
  // The refusal comes before anything is deleted.
  EXPECT_TRUE(fs::exists(home / "file"));
}

// Clearing the cache deletes its folder: one inside the library or a game's install, or one
// that holds a game's install, is refused when it is set and again when it is cleared.
TEST_F(Preferences, TheUgcCacheMayNotShareAFolderWithInstalledGames) {
  // Two games cover both places an install can be: this one in the library, the next in a folder
  // registered on its own.
  const auto game = install("game-1", "Game One", {{"data.pak", "installed"}});
  const fs::path elsewhere = home / "Games/other";
  {
    // The inner block gives the lock back before the commands below run, as they too look at the
    // registered installs.
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(apps::register_app(*registry, "other", "Other Game", elsewhere, "1"));
  }
  write_file(elsewhere / "other.pak", "installed too");
  // The overlap counts in both directions: a cache inside the library or an install, and a cache
  // folder with an install somewhere below it.
  const std::pair<fs::path, std::string> refused[] = {
      {library() / "UGC", "it lies inside the library " + library().string()},
      {elsewhere / "cache", "it lies inside the install folder of Other Game"},
      {home / "Games", "it holds the install folder of Other Game"},
  };
  for (const auto& [path, why] : refused) {
    auto got = apps::set_ugc_cache_dir(*state, path.string());
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), path.string() + " cannot hold the UGC cache: " + why);
    // Written straight into the settings, past the check just tested, so that the clear has to
    // find the overlap itself.
    state->settings.lock()->ugc_cache_dir = path;
    auto clear = apps::clear_ugc_cache(*state);
    ASSERT_FALSE(clear) << path;
    // The path appears twice, once from the clear and once from the reason it passes on, which is
    // the same text as when setting.
    EXPECT_EQ(clear.error(), "Could not clear " + path.string() + ": " + path.string() +
                                 " cannot hold the UGC cache: " + why);
  }
  EXPECT_EQ(orvane::testing::read_file(game / "data.pak"), "installed");
  EXPECT_EQ(orvane::testing::read_file(elsewhere / "other.pak"), "installed too");
  // A folder next to the games is accepted, so the refusals come from the overlap and not from
  // lying in the home folder.
  ASSERT_TRUE(apps::set_ugc_cache_dir(*state, (home / "Cache").string()));
}

TEST_F(Preferences, ClearingTheUgcCacheStaysInsideIt) {
  TempDir elsewhere;
  write_file(elsewhere / "keep.txt", "keep");
  const auto cache = home / "games-ugc";
  // Spaces around the path are cut off, and the folder is created at once, so the view reports it
  // with a size of 0.
  auto view = apps::set_ugc_cache_dir(*state, " " + cache.string() + " ");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->ugc_cache_dir, cache.string());
  EXPECT_EQ(view->ugc_cache_size_bytes, 0u);
  write_file(cache / "a/blob", "12345");
  // One link to a folder deep in the cache and one to a file at its top. A delete that followed
  // either would take keep.txt with it.
  fs::create_directory_symlink(elsewhere.path(), cache / "a/out");
  fs::create_symlink(elsewhere / "keep.txt", cache / "file-link");

  auto cleared = apps::clear_ugc_cache(*state);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->ugc_cache_size_bytes, 0u);
  // The contents go but the folder itself is there afterwards, ready for use.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(orvane::testing::read_file(elsewhere / "keep.txt"), "keep");

  // The cache folder itself a link: the link goes, a folder takes its place.
  fs::remove_all(cache);
  fs::create_directory_symlink(elsewhere.path(), cache);
  ASSERT_TRUE(apps::clear_ugc_cache(*state));
  // Emptying through the link would have deleted another folder's files, so the link is removed
  // and not followed.
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));

  fs::remove_all(cache);
  ASSERT_TRUE(apps::clear_ugc_cache(*state)) << "a missing cache is created";
  EXPECT_TRUE(fs::is_directory(cache));
}

// A failed save leaves the old value in force: the cache folder the user was told was not
// taken is not the one a clear empties, and a following save does not write it either.
TEST_F(Preferences, AValueWhoseSaveFailedIsNotInForce) {
  orvane::testing::LogCapture logs("info");
  const auto cache = home / "Cache";
  // These values are saved while saving still works; they are the ones that must stay in force
  // later.
  ASSERT_TRUE(apps::set_ugc_cache_dir(*state, cache.string()));
  write_file(cache / "blob", "cached");
  const auto chosen = home / "Chosen";
  write_file(chosen / "keep.txt", "mine");
  ASSERT_TRUE(apps::set_bandwidth_cap(*state, 1 << 20));

  // settings.json cannot be replaced while a folder stands at its name.
  const auto settings_file = core::resolve_settings_path();
  fs::remove(settings_file);
  // Writing a file below settings.json makes a folder of that name. It is not empty, so a rename
  // cannot replace it and every save fails.
  write_file(settings_file / "in-the-way", "x");
  // Several setters are tried because each one has to undo or hold back its own change when the
  // save fails.
  EXPECT_FALSE(apps::set_ugc_cache_dir(*state, chosen.string()));
  EXPECT_FALSE(apps::set_bandwidth_cap(*state, 2 << 20));
  EXPECT_FALSE(apps::set_pause_during_gameplay(*state, true));
  EXPECT_FALSE(apps::set_selected_branch(*state, "g", "beta"));
  EXPECT_FALSE(apps::set_default_install_dir(*state, (home / "Games").string()));
  EXPECT_FALSE(apps::set_log_level(*state, "debug"));
  // The values in memory are checked as well as the replies, since the rest of the launcher acts
  // on those.
  EXPECT_EQ(state->settings.lock()->ugc_cache_dir, cache);
  EXPECT_EQ(state->settings.lock()->bandwidth_cap_bytes_per_sec, 1u << 20);
  EXPECT_FALSE(state->settings.lock()->pause_during_gameplay);
  EXPECT_FALSE(state->settings.lock()->selected_branches.contains("g"));
  EXPECT_EQ(state->settings.lock()->default_install_dir, library());
  EXPECT_EQ(state->settings.lock()->log_level, "info");
  // The log level also lives in the running filter, which must not switch to debug when the
  // setting was not kept.
  EXPECT_EQ(state->log_filter_reload.current(), "info");

  fs::remove_all(settings_file);
  // With the obstacle gone the clear empties the old cache folder and leaves the chosen one alone.
  ASSERT_TRUE(apps::clear_ugc_cache(*state));
  EXPECT_EQ(orvane::testing::read_file(chosen / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(cache / "blob"));
  // Saving an unrelated setting writes the others along with it, so a refused value still
  // lingering in memory would reach the disk here.
  ASSERT_TRUE(apps::set_notification_settings(*state, true, false));
  EXPECT_EQ(core::load_settings().ugc_cache_dir, cache);
  EXPECT_EQ(core::load_settings().bandwidth_cap_bytes_per_sec, 1u << 20);
  EXPECT_EQ(core::load_settings().log_level, "info");
}

// The home folder bind-mounted elsewhere is still the home folder, and a folder holding such a
// mount holds more than a cache: neither is taken for the cache, nor emptied by a clear.
TEST(UgcCacheBindMounts, TheFolderAMountShowsIsJudgedAsItself) {
  orvane::testing::ScopedHome home;
  TempDir elsewhere;
  write_file(home / "Documents/letter.txt", "dear");
  const fs::path alias = elsewhere / "alias";
  fs::create_directories(alias);
  // The callback reports by number and not by assertion: 0 is success and each failed check adds
  // its own bit, so 5 means that checks 1 and 4 both failed.
  const int status = orvane::testing::in_mount_namespace([&] {
    // A bind mount shows the same folder under a second path without being a link, so resolving
    // links does not reveal it. If mounting is not permitted, the test is skipped, not failed.
    if (::mount(home.path().c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return orvane::testing::kNoNamespace;
    orvane::testing::FakeApp app;
    auto state = orvane::testing::manage_started_state(app);
    int failed = 0;
    auto as_home = apps::set_ugc_cache_dir(*state, alias.string());
    // Counts as failed when the folder is accepted and also when it is refused for another reason,
    // as only the exact message shows that the home folder was recognised.
    if (as_home || as_home.error() != alias.string() +
                                          " cannot hold the UGC cache: it is the root or home "
                                          "folder, or holds the launcher's library")
      failed |= 1;
    // The parent is an ordinary folder, but deleting its contents would go down through the mount
    // into the home folder.
    auto holding = apps::set_ugc_cache_dir(*state, elsewhere.path().string());
    if (holding || holding.error() != elsewhere.path().string() +
                                          " cannot hold the UGC cache: it holds " + alias.string() +
                                          ", a mount point (a drive, or a folder mounted there), "
                                          "which the launcher never empties.")
      failed |= 2;
    for (const fs::path& edited : {alias, elsewhere.path()}) {
      // Puts each folder in force without the check, as a hand-edited file would, so the clear is
      // tested alone.
      state->settings.lock()->ugc_cache_dir = edited;
      auto clear = apps::clear_ugc_cache(*state);
      if (clear || !clear.error().starts_with("Could not clear " + edited.string() + ": "))
        failed |= 4;
    }
    // Read through the real home path: files deleted through the alias would be missing here too,
    // since both show the same folder.
    if (!fs::exists(home / "Documents/letter.txt")) failed |= 8;
    return failed;
  });
  if (status == orvane::testing::kNoNamespace)
    GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "1: the home folder's bind mount was taken, 2: a folder holding it was "
                          "taken, 4: a clear of either went ahead, 8: the home folder lost files";
}
