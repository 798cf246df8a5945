// The launcher preference commands of the settings and game pages: bandwidth cap, per-game
// branch and profile, pause during gameplay, the UGC cache folder and the switches.
#include <gtest/gtest.h>

#include "apps/preference_commands.hpp"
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
  for (const char* low : {"16383", "0"}) {
    auto refused = call("set_bandwidth_cap", std::string(R"({"bytesPerSec":)") + low + "}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              json_text("Bandwidth cap must be at least 16 KiB/s; pass null for unlimited"));
    EXPECT_FALSE(state->rate_limiter.snapshot().limiter) << low;
  }
  auto set = call("set_bandwidth_cap", R"({"bytesPerSec":16384})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_NE(set.json.find(R"("bandwidth_cap_bytes_per_sec":16384)"), std::string::npos);
  EXPECT_EQ(core::load_settings().bandwidth_cap_bytes_per_sec, 16384u);
  EXPECT_TRUE(state->rate_limiter.snapshot().limiter);

  for (const char* unlimited : {R"({"bytesPerSec":null})", "{}"}) {
    ASSERT_TRUE(apps::set_bandwidth_cap(*state, 1 << 20));
    ASSERT_TRUE(call("set_bandwidth_cap", unlimited).ok);
    EXPECT_EQ(core::load_settings().bandwidth_cap_bytes_per_sec, std::nullopt);
    EXPECT_FALSE(state->rate_limiter.snapshot().limiter) << unlimited;
  }
  EXPECT_FALSE(call("set_bandwidth_cap", R"({"bytesPerSec":-1})").ok);
}

TEST_F(Preferences, BranchAndProfilePerGame) {
  EXPECT_EQ(call("get_selected_branch", R"({"appId":"g"})").json, R"("main")");
  EXPECT_EQ(call("get_selected_profile", R"({"appId":"g"})").json, "null");
  EXPECT_EQ(call("set_selected_branch", R"({"appId":"g","branch":"  beta \t"})").json, R"("beta")");
  EXPECT_EQ(call("set_selected_profile", R"({"appId":"g","profileId":" vr "})").json, R"("vr")");
  EXPECT_EQ(call("get_selected_branch", R"({"appId":"g"})").json, R"("beta")");
  EXPECT_EQ(call("get_selected_profile", R"({"appId":"g"})").json, R"("vr")");
  EXPECT_EQ(core::load_settings().selected_branches.at("g"), "beta");
  EXPECT_EQ(core::load_settings().selected_profiles.at("g"), "vr");
  EXPECT_EQ(call("set_selected_branch", R"({"appId":"g","branch":" "})").json,
            json_text("Branch cannot be empty"));
  EXPECT_EQ(call("set_selected_profile", R"({"appId":"g","profileId":""})").json,
            json_text("Launch profile cannot be empty"));
  EXPECT_EQ(core::load_settings().selected_branches.at("g"), "beta");
}

TEST_F(Preferences, SwitchesAreSavedEveryTime) {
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
    for (bool on : {false, false, true}) {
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
  fs::create_directory_symlink(home.path(), outside / "home-link");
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
  EXPECT_EQ(apps::set_ugc_cache_dir(*state, "cache").error(), "cache is not an absolute path");
  EXPECT_EQ(apps::set_ugc_cache_dir(*state, "  ").error(), "UGC cache directory cannot be empty");
  write_file(home / "file", "x");
  auto on_file = apps::set_ugc_cache_dir(*state, (home / "file").string());
  ASSERT_FALSE(on_file);
  EXPECT_TRUE(on_file.error().starts_with("Could not create " + (home / "file").string() + ": "));
  EXPECT_EQ(state->settings.lock()->ugc_cache_dir, core::resolve_ugc_cache_dir());

  // A cache folder edited into settings.json by hand is refused when cleared, too.
  state->settings.lock()->ugc_cache_dir = home.path();
  auto clear = apps::clear_ugc_cache(*state);
  ASSERT_FALSE(clear);
  EXPECT_TRUE(clear.error().starts_with("Could not clear " + home.path().string() + ": "));
  EXPECT_TRUE(fs::exists(home / "file"));
}

// Clearing the cache deletes its folder: one inside the library or a game's install, or one
// that holds a game's install, is refused when it is set and again when it is cleared.
TEST_F(Preferences, TheUgcCacheMayNotShareAFolderWithInstalledGames) {
  const auto game = install("game-1", "Game One", {{"data.pak", "installed"}});
  const fs::path elsewhere = home / "Games/other";
  {
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(apps::register_app(*registry, "other", "Other Game", elsewhere, "1"));
  }
  write_file(elsewhere / "other.pak", "installed too");
  const std::pair<fs::path, std::string> refused[] = {
      {library() / "UGC", "it lies inside the library " + library().string()},
      {elsewhere / "cache", "it lies inside the install folder of Other Game"},
      {home / "Games", "it holds the install folder of Other Game"},
  };
  for (const auto& [path, why] : refused) {
    auto got = apps::set_ugc_cache_dir(*state, path.string());
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), path.string() + " cannot hold the UGC cache: " + why);
    state->settings.lock()->ugc_cache_dir = path;
    auto clear = apps::clear_ugc_cache(*state);
    ASSERT_FALSE(clear) << path;
    EXPECT_EQ(clear.error(), "Could not clear " + path.string() + ": " + path.string() +
                                 " cannot hold the UGC cache: " + why);
  }
  EXPECT_EQ(orvane::testing::read_file(game / "data.pak"), "installed");
  EXPECT_EQ(orvane::testing::read_file(elsewhere / "other.pak"), "installed too");
  ASSERT_TRUE(apps::set_ugc_cache_dir(*state, (home / "Cache").string()));
}

TEST_F(Preferences, ClearingTheUgcCacheStaysInsideIt) {
  TempDir elsewhere;
  write_file(elsewhere / "keep.txt", "keep");
  const auto cache = home / "games-ugc";
  auto view = apps::set_ugc_cache_dir(*state, " " + cache.string() + " ");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->ugc_cache_dir, cache.string());
  EXPECT_EQ(view->ugc_cache_size_bytes, 0u);
  write_file(cache / "a/blob", "12345");
  fs::create_directory_symlink(elsewhere.path(), cache / "a/out");
  fs::create_symlink(elsewhere / "keep.txt", cache / "file-link");

  auto cleared = apps::clear_ugc_cache(*state);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->ugc_cache_size_bytes, 0u);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(orvane::testing::read_file(elsewhere / "keep.txt"), "keep");

  // The cache folder itself a link: the link goes, a folder takes its place.
  fs::remove_all(cache);
  fs::create_directory_symlink(elsewhere.path(), cache);
  ASSERT_TRUE(apps::clear_ugc_cache(*state));
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));

  fs::remove_all(cache);
  ASSERT_TRUE(apps::clear_ugc_cache(*state)) << "a missing cache is created";
  EXPECT_TRUE(fs::is_directory(cache));
}
