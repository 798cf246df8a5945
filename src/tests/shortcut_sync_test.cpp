/*
 * Runs shortcut switches, syncs, relocation and uninstall against an app state with a made-up
 * Steam folder, and checks the recorded choices, the saved settings and the files left on disk.
 * Syncs take their turn through shortcut_sync_lock, so several tests hold that lock to see what
 * waits for it and what goes on. A finished sync logs kSynced, and counting those records is how
 * the tests learn that background work has ended.
 */
#include <gtest/gtest.h>

#include <future>

#include "apps/installed_registry.hpp"
#include "apps/preference_commands.hpp"
#include "apps/relocation.hpp"
#include "apps/uninstall.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/sync/async_lock.hpp"
#include "shortcuts/shortcut_sync.hpp"
#include "steam_fixture.hpp"
#include "steamvr/steamvr_registration.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tests/fake_app.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
namespace shortcuts = orvane::shortcuts;
using Kind = orvane::core::ShortcutChoice::Kind;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::write_file;

namespace {

constexpr std::string_view kSynced = "shortcuts: in line with the installed games";

core::ShortcutChoice choice(Kind kind, fs::path path = {}) {
  return {kind, std::move(path)};
}

class ShortcutSync : public ::testing::Test {
 protected:
  // Seeds the settings in memory only; nothing is saved here, which the test that expects no
  // settings file relies on. Between them the two games cover the three kinds of choice: "a" has
  // both shortcuts deleted, "b" has one placed and one unplaced.
  ShortcutSync() : state(orvane::testing::manage_state(app)) {
    auto settings = state->settings.lock();
    *settings = core::default_settings();
    settings->game_shortcuts["a"] = {choice(Kind::deleted), choice(Kind::deleted)};
    settings->game_shortcuts["b"] = {choice(Kind::placed, "/x/b.desktop"), choice(Kind::unplaced)};
  }

  // One switch change, waited for.
  std::expected<orvane::SettingsView, std::string> set_switch(shortcuts::ShortcutKind kind,
                                                              bool enabled) {
    std::promise<std::expected<orvane::SettingsView, std::string>> answer;
    auto got = answer.get_future();
    // The answer comes through a callback, perhaps on another thread; the promise turns it into
    // something the test can block on.
    shortcuts::apply_shortcut_settings(*state, kind, enabled,
                                       [&answer](auto view) { answer.set_value(std::move(view)); });
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return got.get();
  }

  std::map<std::string, core::GameShortcuts> record() {
    // Copies the map while the temporary guard still lives, so callers compare a snapshot and hold
    // no settings lock during their next call.
    return state->settings.lock()->game_shortcuts;
  }

  orvane::testing::SteamFixture steam;
  // Must stay above state, which the constructor makes from it: members are initialised in the
  // order of their declaration.
  orvane::testing::FakeApp app;
  std::shared_ptr<orvane::AppState> state;
};

}  // namespace

TEST_F(ShortcutSync, SwitchingAKindOnBringsBackOnlyItsDeletedChoices) {
  auto view = set_switch(shortcuts::ShortcutKind::desktop, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(view->desktop_shortcuts);
  // Switching off leaves a deleted choice as it was; only switching on resets it.
  EXPECT_EQ(record()["a"].desktop, choice(Kind::deleted));

  ASSERT_TRUE(set_switch(shortcuts::ShortcutKind::desktop, true));
  EXPECT_EQ(record()["a"].desktop, choice(Kind::unplaced));
  EXPECT_EQ(record()["a"].start_menu, choice(Kind::deleted));
  // A placed shortcut keeps its path through off and on. Only deleted turns into unplaced, and
  // only for the kind that was switched.
  EXPECT_EQ(record()["b"].desktop, choice(Kind::placed, "/x/b.desktop"));
  EXPECT_EQ(core::load_settings(), *state->settings.lock());

  // This switch was never turned off and is on by default, so switching on brings deleted choices
  // back even when the switch itself doesn't change.
  view = set_switch(shortcuts::ShortcutKind::start_menu, true);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->start_menu_shortcuts);
  EXPECT_EQ(record()["a"].start_menu, choice(Kind::unplaced));
  EXPECT_EQ(core::load_settings().game_shortcuts, record());
}

TEST_F(ShortcutSync, ASyncThatChangesNothingWritesNothing) {
  LogCapture logs;
  {
    // The caller of sync_shortcuts takes the lock here, whereas save_shortcut_state and
    // apply_shortcut_settings queue for it themselves.
    std::lock_guard lock(shortcuts::shortcut_sync_lock());
    ASSERT_TRUE(shortcuts::sync_shortcuts(*state));
  }
  EXPECT_FALSE(fs::exists(core::resolve_settings_path()));
  ASSERT_EQ(logs.find(kSynced).size(), 1u);
  EXPECT_EQ(logs.find(kSynced)[0].field("changed"), "false");
}

TEST_F(ShortcutSync, RelocationAndUninstallSyncAndLeaveSteamsFilesAlone) {
  const auto user = steam.add_user("100");
  const std::string steam_file = "\x00shortcuts\x00\x08\x08";
  write_file(user / "shortcuts.vdf", steam_file);
  const auto dir = core::resolve_library_dir() / "g";
  write_file(dir / ".ovsync", "{}");
  write_file(dir / "game.bin", "game");
  ASSERT_TRUE(apps::register_app(*state->launcher_state.lock(), "g", "Game", dir, "1.0"));

  LogCapture logs;
  // A sync queued behind a switch change runs after it, not beside it.
  std::unique_lock held(shortcuts::shortcut_sync_lock());
  // Relocation returns while the lock is held, so it only queues its sync. If it waited for the
  // sync, this call would never come back.
  auto moved = apps::relocate_installed_app(*state, "g", (steam.home / "Other").string());
  ASSERT_TRUE(moved) << moved.error();
  // That something doesn't happen can't be waited for, so a sync that ignored the lock gets 200 ms
  // to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(logs.find(kSynced).empty());
  held.unlock();
  EXPECT_TRUE(eventually([&] { return logs.find(kSynced).size() == 1; }));

  ASSERT_TRUE(apps::uninstall_app(*state, "g"));
  // The count runs on from the relocation: its sync was the first record, the uninstall's is the
  // second.
  EXPECT_TRUE(eventually([&] { return logs.find(kSynced).size() == 2; }));
  EXPECT_EQ(read_file(user / "shortcuts.vdf"), steam_file);
  // Still just "a" and "b": game "g" has come and gone without leaving a choice behind.
  EXPECT_EQ(record().size(), 2u);
}

TEST_F(ShortcutSync, SyncsWaitingForTheLockHoldNoWorker) {
  LogCapture logs;
  std::unique_lock held(shortcuts::shortcut_sync_lock());
  // More syncs wait for the lock than the runtime has workers...
  for (int i = 0; i < 3; ++i) shortcuts::save_shortcut_state(*state);
  // ...yet the workers are free for other work.
  std::promise<void> ran;
  // If each waiting sync blocked a worker thread, none would be left to run this task and the
  // future would time out.
  app.runtime().spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  held.unlock();
  EXPECT_TRUE(eventually([&] { return logs.find(kSynced).size() == 3; }));
  // A switch change queued behind a held lock answers once it is let go.
  held.lock();
  std::promise<std::expected<orvane::SettingsView, std::string>> answer;
  auto view = answer.get_future();
  shortcuts::apply_shortcut_settings(*state, shortcuts::ShortcutKind::desktop, false,
                                     [&answer](auto v) { answer.set_value(std::move(v)); });
  // Read straight after the call, so the switch change must take its place in the queue before
  // apply_shortcut_settings returns, not later on a worker.
  EXPECT_EQ(shortcuts::shortcut_sync_lock().waiting(), 1u);
  held.unlock();
  ASSERT_EQ(view.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(view.get()->desktop_shortcuts);
}

TEST_F(ShortcutSync, TheSteamVrSwitchRegistersAndUnregisters) {
  const auto user = steam.add_user("100");
  steam.add_steamvr();
  ASSERT_TRUE(apps::set_steamvr_library(*state, true));
  EXPECT_TRUE(fs::exists(orvane::steamvr::steamvr_manifest_path()));
  // Registration shows in two places, the manifest file and two entries in the user's
  // shortcuts.vdf. Switching off has to clear both and save the switch as well.
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(user / "shortcuts.vdf").size(), 2u);
  auto view = apps::set_steamvr_library(*state, false);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->steamvr_library);
  EXPECT_FALSE(core::load_settings().steamvr_library);
  EXPECT_FALSE(fs::exists(orvane::steamvr::steamvr_manifest_path()));
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(user / "shortcuts.vdf").size(), 0u);
}
