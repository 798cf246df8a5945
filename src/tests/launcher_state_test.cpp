/*
 * Pins down how state.json is created, filled once from the registry an older launcher kept in
 * settings.json, and written back. Each test plants text in a temporary home and then reads or
 * loads it: reading only reports through `unsaved` that there is something to save, while loading
 * also writes the file. Once state.json exists, the old registry is not consulted again. Some
 * tests compare the whole file text, so a change of key order or indentation fails here.
 */
#include <gtest/gtest.h>

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "state/launcher_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace core = orvane::core;
namespace state = orvane::state;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

// The home is replaced before the test body runs, so the settings and state paths resolve inside
// it.
class LauncherStateTest : public ::testing::Test {
 protected:
  orvane::testing::ScopedHome home;
};

// The log line stands for the migration itself. It must match the launcher's wording exactly, or
// the checks that it is absent would pass without proving anything.
constexpr const char* kMigrated = "migrated installed-apps registry from settings.json into state.json";

}  // namespace

TEST_F(LauncherStateTest, FreshStateIsWrittenWithoutARecord) {
  LogCapture capture;
  const auto st = state::load_launcher_state();
  EXPECT_EQ(st, state::LauncherState{});
  // Two-space indentation and no newline at the end.
  EXPECT_EQ(read_file(state::state_path()), "{\n  \"schema_version\": 1,\n  \"installed_apps\": {}\n}");
  EXPECT_TRUE(capture.find(kMigrated).empty());
}

// Reading alone writes nothing; what an older launcher kept in settings.json is taken over, to be
// saved by the caller.
TEST_F(LauncherStateTest, ReadingWritesNothing) {
  write_file(core::resolve_settings_path(),
             R"({"installed_apps": {"a": {"display_name": "A", "install_dir": "/games/A",)"
             R"( "installed_at": "2025-05-01T10:00:00Z", "last_updated_at": "2025-05-01T10:00:00Z"}}})");
  const state::StoredLauncherState fresh = state::read_launcher_state();
  EXPECT_TRUE(fresh.unsaved);
  EXPECT_EQ(fresh.state.installed_apps.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(state::state_path()));
  ASSERT_TRUE(state::save_launcher_state(fresh.state));
  // The second read finds state.json, so there is nothing left to save although settings.json
  // still holds the old entries.
  const state::StoredLauncherState kept = state::read_launcher_state();
  EXPECT_FALSE(kept.unsaved);
  EXPECT_EQ(kept.state, fresh.state);
}

TEST_F(LauncherStateTest, TakesTheOldRegistryOverOnceAndLeavesSettingsAlone) {
  // `b` stands before `a` and only `b` has a version, so the state file below shows the entries
  // sorted by id and a missing version written as null. The fraction `.123` must survive as well.
  const std::string old_settings = R"({
  "default_install_dir": "/games",
  "installed_apps": {
    "b": {"display_name": "B", "install_dir": "/games/B", "installed_version": "2",
          "installed_at": "2025-05-01T10:00:00.123Z", "last_updated_at": "2025-06-01T10:00:00Z"},
    "a": {"display_name": "A", "install_dir": "/games/A",
          "installed_at": "2025-05-01T10:00:00Z", "last_updated_at": "2025-05-01T10:00:00Z"}
  }
})";
  write_file(core::resolve_settings_path(), old_settings);
  {
    // This capture ends with the block, leaving the second start a capture of its own.
    LogCapture capture;
    const auto st = state::load_launcher_state();
    ASSERT_EQ(st.installed_apps.size(), 2u);
    const auto records = capture.find(kMigrated);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field("count"), "2");
  }
  // The old registry stays in settings.json, byte for byte.
  EXPECT_EQ(read_file(core::resolve_settings_path()), old_settings);
  EXPECT_EQ(read_file(state::state_path()),
            R"({
  "schema_version": 1,
  "installed_apps": {
    "a": {
      "display_name": "A",
      "install_dir": "/games/A",
      "installed_version": null,
      "installed_at": "2025-05-01T10:00:00Z",
      "last_updated_at": "2025-05-01T10:00:00Z"
    },
    "b": {
      "display_name": "B",
      "install_dir": "/games/B",
      "installed_version": "2",
      "installed_at": "2025-05-01T10:00:00.123Z",
      "last_updated_at": "2025-06-01T10:00:00Z"
    }
  }
})");
  // The second start reads state.json only.
  LogCapture again;
  EXPECT_EQ(state::load_launcher_state().installed_apps.size(), 2u);
  // The old entries are still there to be taken, so the missing log line proves that they were not
  // read again.
  EXPECT_TRUE(again.find(kMigrated).empty());
}

TEST_F(LauncherStateTest, OneBadOldEntryTakesOverNothing) {
  // `a` is complete and `b` lacks `installed_at`; one bad entry keeps both out.
  write_file(core::resolve_settings_path(), R"({"installed_apps": {
    "a": {"display_name": "A", "install_dir": "/a", "installed_at": "2025-05-01T10:00:00Z", "last_updated_at": "2025-05-01T10:00:00Z"},
    "b": {"display_name": "B", "install_dir": "/b", "last_updated_at": "2025-05-01T10:00:00Z"}}})");
  LogCapture capture;
  EXPECT_TRUE(state::load_launcher_state().installed_apps.empty());
  EXPECT_TRUE(capture.records().empty()) << capture.dump();
  // The empty state is written all the same, which means that the next start finds a state file
  // and does not try the migration again.
  EXPECT_TRUE(std::filesystem::exists(state::state_path()));
}

TEST_F(LauncherStateTest, AnExistingEmptyStateIsNotMigratedInto) {
  // The presence of the file decides, not its contents: an empty registry here wins over the entry
  // in settings.json.
  write_file(state::state_path(), R"({"installed_apps": {}})");
  write_file(core::resolve_settings_path(), R"({"installed_apps": {"a": {"display_name": "A", "install_dir": "/a", "installed_at": "2025-05-01T10:00:00Z", "last_updated_at": "2025-05-01T10:00:00Z"}}})");
  EXPECT_TRUE(state::load_launcher_state().installed_apps.empty());
}

TEST_F(LauncherStateTest, SavedTimesKeepTheirPrecision) {
  state::LauncherState st;
  // Not the default of 1, so the comparison at the end also shows that the version comes back as
  // it was saved.
  st.schema_version = 3;
  // Times are seconds and nanoseconds. 1769860800 is 2026-01-31T12:00:00Z, and 100000 ns is
  // written with six digits as `.000100`, while 123456789 ns needs all nine.
  st.installed_apps["x"] = {"X", "/x", "1.0", {1769860800, 123456789}, {1769860800, 100000}};
  ASSERT_TRUE(state::save_launcher_state(st));
  const std::string text = read_file(state::state_path());
  EXPECT_NE(text.find("\"2026-01-31T12:00:00.123456789Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"2026-01-31T12:00:00.000100Z\""), std::string::npos) << text;
  EXPECT_EQ(state::load_launcher_state(), st);
}

TEST_F(LauncherStateTest, AnInstallFolderThatIsNotUtf8CannotBeSaved) {
  state::LauncherState st;
  // The byte 0xFE occurs nowhere in valid UTF-8, and JSON text cannot carry it. Saving has to fail
  // rather than store a changed path.
  st.installed_apps["x"] = {"X", "/x/\xfe", std::nullopt, {}, {}};
  auto saved = state::save_launcher_state(st);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "serialize json: path contains invalid UTF-8 characters");
}
