/*
 * Checks how settings are resolved, looked up, pruned, turned into JSON and kept on disk. Tests
 * that depend on folders set up a scoped home or scoped variables first, because the resolved
 * paths, and with them the settings file, hang on HOME and the XDG variables. The lookup, prune
 * and JSON tests work on a Settings value built in memory and touch no file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_json.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace core = orvane::core;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

TEST(Folders, FollowXdgAndHome) {
  orvane::testing::ScopedHome home;
  EXPECT_EQ(core::resolve_data_root(), home / ".local/share/Orvane Launcher");
  EXPECT_EQ(core::resolve_settings_path(), home / ".local/share/Orvane Launcher/settings.json");
  EXPECT_EQ(core::resolve_library_dir(), home / ".local/share/Orvane Launcher/library");
  EXPECT_EQ(core::resolve_log_dir(), home / ".config/Orvane/logs");
  EXPECT_EQ(core::resolve_ugc_cache_dir(), home / ".config/Orvane/UGC");
  {
    // A relative XDG_DATA_HOME is ignored and the data root falls back to the home folder, while
    // the absolute XDG_CONFIG_HOME takes the place of ~/.config.
    ScopedEnv rel("XDG_DATA_HOME", "relative/dir");
    ScopedEnv abs("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(core::resolve_data_root(), home / ".local/share/Orvane Launcher");
    EXPECT_EQ(core::resolve_product_dir(), std::filesystem::path("/xdg/config/Orvane"));
  }
}

TEST(Folders, WithoutAnyHome) {
  // An empty HOME counts as unset, and a user without an account entry has no home at all.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account";
  // All three variables have to be out of the way, or a value from the caller's environment could
  // supply a folder and the fallbacks to the current directory would go untested.
  ScopedEnv h("HOME", "");
  ScopedEnv d("XDG_DATA_HOME", nullptr);
  ScopedEnv c("XDG_CONFIG_HOME", nullptr);
  // Each check returns its own number, so a failing comparison below tells which one broke first:
  // 6, for instance, means that the empty install folder was accepted or was refused with another
  // text.
  const int code = orvane::testing::run_unprivileged(
      [] {
        if (core::home_dir()) return 2;
        if (core::resolve_data_root() != std::filesystem::path("./Orvane Launcher")) return 3;
        if (core::resolve_product_dir() != std::filesystem::path("./.orvane")) return 4;
        // No default install folder relative to wherever the launcher runs (often "/"), and
        // nothing is composed until one is chosen.
        const core::Settings s = core::default_settings();
        if (!s.default_install_dir.empty()) return 5;
        auto dir = core::compose_install_dir(s.default_install_dir, "game");
        if (dir || dir.error() != core::kNoInstallFolderText) return 6;
        // A relative root is refused just as an empty one is.
        if (core::compose_install_dir("relative/lib", "game")) return 7;
        return 0;
      },
      54321);
  EXPECT_EQ(code, 0);
}

// The folder is appended unless the path already ends in it. The match is case-sensitive, so
// /games/orvanelibrary gets a second folder below it.
TEST(InstallFolders, AppendLibraryFolder) {
  struct Case {
    const char* root;
    const char* out;
  } cases[] = {
      {"/games", "/games/OrvaneLibrary"},
      {"/games/OrvaneLibrary", "/games/OrvaneLibrary"},
      {"/games/OrvaneLibrary/", "/games/OrvaneLibrary/"},
      {"/games/orvanelibrary", "/games/orvanelibrary/OrvaneLibrary"},
      {"/", "/OrvaneLibrary"},
  };
  for (const auto& c : cases) {
    // Path equality tells a trailing slash apart, so the third case also checks that the slash is
    // kept.
    EXPECT_EQ(core::append_library_folder(c.root), std::filesystem::path(c.out)) << c.root;
  }
}

// One underscore stands for each replaced character, not for each byte: the two-byte Ü and the
// four-byte emoji give one each, while a colon and a space give two. Dots and slashes are replaced
// as well, so "../.." turns into five underscores and stays a single folder below /lib.
TEST(InstallFolders, ComposeInstallDir) {
  struct Case {
    const char* name;
    const char* out;
  } cases[] = {
      {"My Game: Deluxe!", "/lib/My_Game__Deluxe_"},
      {"Ünïcode Game", "/lib/_n_code_Game"},
      {"../..", "/lib/_____"},
      {"a/b_c-d", "/lib/a_b_c-d"},
      {"\xF0\x9F\x8E\xAE", "/lib/_"},
  };
  for (const auto& c : cases) {
    auto dir = core::compose_install_dir("/lib", c.name);
    // Has to end the test on failure, since the next line dereferences the result and there is no
    // path in it when composing failed.
    ASSERT_TRUE(dir) << c.name;
    EXPECT_EQ(*dir, std::filesystem::path(c.out)) << c.name;
  }
  // Never the library folder itself: uninstalling that would delete every game.
  auto empty = core::compose_install_dir("/lib", "");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("no name"), std::string::npos);
}

TEST(Lookups, AnswerDefaultsForUnknownApps) {
  core::Settings s;
  s.selected_branches["a"] = "beta";
  s.selected_profiles["a"] = "vr";
  // Overrides are keyed by app and then by profile. The empty profile name is a key like any
  // other, so app "a" counts one override below.
  s.launch_overrides["a"][""].args = {"-x"};
  s.custom_games.push_back({"c1", "First", "/bin/true", {}, {}, {}});
  s.custom_games.push_back({"c1", "Second", "/bin/false", {}, {}, {}});
  EXPECT_EQ(core::lookup_selected_branch(s, "a", "main"), "beta");
  EXPECT_EQ(core::lookup_selected_branch(s, "b", "main"), "main");
  EXPECT_EQ(core::lookup_selected_profile(s, "a"), "vr");
  EXPECT_FALSE(core::lookup_selected_profile(s, "b"));
  EXPECT_EQ(core::lookup_launch_overrides(s, "a").size(), 1u);
  EXPECT_TRUE(core::lookup_launch_overrides(s, "b").empty());
  // Two games share the id "c1" and the first in list order is found. Ids are matched
  // case-sensitively, so "C1" finds nothing.
  EXPECT_EQ(core::find_custom_game(s, "c1")->name, "First");
  EXPECT_FALSE(core::find_custom_game(s, "C1"));
}

TEST(Prune, KeepsEmptyCustomAndOfferedProfiles) {
  core::Settings s;
  // Four overrides go in while only "default" is offered. "custom" and the empty name stay without
  // being offered, so "vr" alone is removed and three are left.
  for (const char* p : {"default", "custom", "", "vr"}) s.launch_overrides["app"][p].args = {p};
  s.launch_overrides["other"]["vr"].args = {"x"};
  s.selected_profiles["app"] = "vr";
  const std::set<std::string, std::less<>> offered{"default"};
  EXPECT_TRUE(core::prune_launch_overrides(s, "app", offered));
  EXPECT_EQ(s.launch_overrides["app"].size(), 3u);
  EXPECT_FALSE(s.launch_overrides["app"].contains("vr"));
  // The selection named the removed profile and is dropped with it.
  EXPECT_FALSE(s.selected_profiles.contains("app"));
  EXPECT_TRUE(s.launch_overrides["other"].contains("vr"));
  // The result tells whether anything changed, so a second pass over the same settings returns
  // false.
  EXPECT_FALSE(core::prune_launch_overrides(s, "app", offered));

  s.selected_profiles["app"] = "custom";
  EXPECT_FALSE(core::prune_launch_overrides(s, "app", offered));
  EXPECT_EQ(s.selected_profiles["app"], "custom");

  core::Settings lone;
  lone.launch_overrides["app"]["vr"] = {};
  EXPECT_TRUE(core::prune_launch_overrides(lone, "app", offered));
  // Removing an app's last override removes the app's entry too. The check uses contains(),
  // because operator[] would insert the very key it looks for.
  EXPECT_FALSE(lone.launch_overrides.contains("app"));
}

// A field counts as covered only when it is given a value other than its default here; a field
// lost on the way would otherwise still compare equal. Give each new field of Settings such a
// value.
TEST(SettingsJson, EveryFieldSurvivesARoundTrip) {
  core::Settings s;
  s.schema_version = 7;
  s.default_install_dir = "/games";
  s.ugc_cache_dir = "/ugc";
  s.bandwidth_cap_bytes_per_sec = 5000000;
  s.pause_during_gameplay = true;
  // Listed with "b" first, so that the order check on the text below cannot pass by insertion
  // order alone.
  s.selected_branches = {{"b", "beta"}, {"a", "main"}};
  s.selected_profiles = {{"a", "vr"}};
  s.launch_overrides["a"]["vr"] = {{"--fast"}, {{"K", "V"}}, "/wd", "/exe"};
  s.custom_games.push_back({"id1", "Name", "/bin/game", {"-a"}, "/work", {{"E", "1"}}});
  s.notifications = {false, true};
  s.log_level = "debug";
  s.dev_mode = true;
  s.dev_api_base_url = "http://127.0.0.1:9";
  s.session_channel_enabled = false;
  // The two nullopt members take absent optional values through the round trip beside the present
  // ones.
  s.allowed_projects.push_back({"/p", "Proj", "signer", std::nullopt, 10, 20, std::nullopt});
  s.steamvr_library = false;
  s.game_shortcuts["a"] = {{core::ShortcutChoice::Kind::placed, "/d/a.desktop"},
                           {core::ShortcutChoice::Kind::deleted, {}}};
  auto doc = core::settings_to_json(s);
  ASSERT_TRUE(doc);
  const std::string text = orvane::platform::json::to_pretty(*doc);
  auto back = core::settings_from_json(*orvane::platform::json::parse(text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  // Map keys in byte order, the placed shortcut in its object form.
  EXPECT_LT(text.find("\"a\": \"main\""), text.find("\"b\": \"beta\""));
  // The match includes line breaks and indentation, so a change in the layout to_pretty() produces
  // fails here just as a changed key or order does.
  EXPECT_NE(text.find("\"desktop\": {\n        \"placed\": {\n          \"path\": \"/d/a.desktop\"\n"
                      "        }\n      },\n      \"start_menu\": \"deleted\""),
            std::string::npos)
      << text;
}

TEST(SettingsJson, APathThatIsNotUtf8CannotBeWritten) {
  core::Settings s;
  // The byte 0xFF never occurs in UTF-8, yet a Linux file name may hold it. Saving such a path has
  // to fail with an error, not store a different path.
  s.default_install_dir = "/games/\xff";
  auto doc = core::settings_to_json(s);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "path contains invalid UTF-8 characters");
}

// Reading alone writes nothing: a missing file is told as unsaved defaults, a stored one is not.
TEST(SettingsStore, ReadingWritesNothing) {
  orvane::testing::ScopedHome home;
  const core::StoredSettings fresh = core::read_settings();
  EXPECT_TRUE(fresh.unsaved);
  EXPECT_EQ(fresh.settings, core::default_settings());
  // This sets read_settings() apart from load_settings(), which writes the defaults when the file
  // is missing.
  EXPECT_FALSE(std::filesystem::exists(core::resolve_settings_path()));
  core::Settings s = fresh.settings;
  s.pause_during_gameplay = true;
  ASSERT_TRUE(core::save_settings(s));
  const core::StoredSettings kept = core::read_settings();
  EXPECT_FALSE(kept.unsaved);
  EXPECT_EQ(kept.settings, s);
}

TEST(SettingsStore, SaveThenLoad) {
  orvane::testing::ScopedHome home;
  core::Settings s = core::load_settings();  // no file: defaults, written
  EXPECT_EQ(s, core::default_settings());
  ASSERT_TRUE(std::filesystem::exists(core::resolve_settings_path()));
  s.pause_during_gameplay = true;
  ASSERT_TRUE(core::save_settings(s));
  EXPECT_EQ(core::load_settings(), s);
}
