// The installed-apps registry and where games go: registering again, the composed folder of a
// game not yet installed, and changing the default install folder.
#include <gtest/gtest.h>

#include "apps/install_locations.hpp"
#include "apps/installed_registry.hpp"
#include "state/launcher_state.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
using orvane::testing::LibraryTest;

namespace {
using InstallLocations = LibraryTest;
}

TEST_F(InstallLocations, RegisteringAgainKeepsTheFirstInstallAndAGivenVersion) {
  // The guard lives to the end of the test, so every register and unregister call below works on
  // the same locked registry.
  auto registry = state->launcher_state.lock();
  ASSERT_TRUE(apps::register_app(*registry, "g", "Old name", "/games/g", "1.0"));
  // A copy, not a reference: the second registration changes the entry under "g", and the old
  // timestamps are needed for comparison.
  const auto first = registry->installed_apps.at("g");
  ASSERT_TRUE(apps::register_app(*registry, "g", "New name", "/games/g2", std::nullopt));
  const auto& again = registry->installed_apps.at("g");
  EXPECT_EQ(again.display_name, "New name");
  EXPECT_EQ(again.install_dir, "/games/g2");
  EXPECT_EQ(again.installed_version, "1.0");
  EXPECT_EQ(again.installed_at, first.installed_at);
  // Not strictly greater, because both registrations can fall within one clock tick.
  EXPECT_GE(again.last_updated_at, first.last_updated_at);
  // The state is loaded afresh here, so this holds only if register_app has already saved the
  // entry, timestamps included.
  EXPECT_EQ(orvane::state::load_launcher_state().installed_apps.at("g"), again);

  ASSERT_TRUE(apps::unregister_app(*registry, "g"));
  EXPECT_TRUE(orvane::state::load_launcher_state().installed_apps.empty());
}

TEST_F(InstallLocations, AGameNotInstalledGoesUnderTheDefaultFolder) {
  // Both the space and the dot become underscores, so "my game.v2" gives "my_game_v2".
  EXPECT_EQ(apps::lookup_game_entry(*state, "my game.v2").value(), library() / "my_game_v2");
  EXPECT_EQ(apps::proposed_install_dir(*state, "my game").value(),
            (library() / "my_game").string());
  const auto dir = install("placed", "Placed");
  EXPECT_EQ(apps::lookup_game_entry(*state, "placed").value(), dir);
  EXPECT_FALSE(apps::lookup_game_entry(*state, "")) << "no folder for an empty id";
}

TEST_F(InstallLocations, ANewDefaultFolderGetsTheLibraryFolderUnderIt) {
  const std::string chosen = (home / "Games").string();
  struct Case {
    std::string path;
    std::string stored;
  } cases[] = {
      {"  " + chosen + "\t", chosen + "/OrvaneLibrary"},
      {chosen + "/OrvaneLibrary", chosen + "/OrvaneLibrary"},
      // The current default again, in another letter case: kept as typed.
      {chosen + "/orvanelibrary", chosen + "/orvanelibrary"},
  };
  // Order matters, as the cases share one state: the second leaves chosen/OrvaneLibrary as the
  // default, which the third then repeats in lower case.
  for (const auto& c : cases) {
    auto view = apps::set_default_install_dir(*state, c.path);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->default_install_dir, c.stored);
    EXPECT_TRUE(fs::is_directory(c.stored));
    EXPECT_EQ(core::load_settings().default_install_dir, c.stored);
  }

  EXPECT_EQ(apps::set_default_install_dir(*state, " \t").error(),
            "Install directory cannot be empty");
  // The message quotes the path without its surrounding spaces, so trimming comes before the
  // absolute path check.
  EXPECT_EQ(apps::set_default_install_dir(*state, " games ").error(),
            "games is not an absolute path");
  // A regular file standing where a parent folder is needed makes directory creation fail whatever
  // the user's permissions.
  orvane::testing::write_file(home / "file", "x");
  auto blocked = apps::set_default_install_dir(*state, (home / "file/sub").string());
  ASSERT_FALSE(blocked);
  // Only the start is compared, since the reason after the colon may vary; the path shows the
  // library folder was appended before creation was tried.
  EXPECT_TRUE(blocked.error().starts_with("Could not create " +
                                          (home / "file/sub/OrvaneLibrary").string() + ": "))
      << blocked.error();
}
