// settings.json and state.json as users' machines hold them: every accepted form, and the
// files that cannot be read, which must be kept aside rather than lost.
#include <gtest/gtest.h>

#include <functional>

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "state/launcher_state.hpp"
#include "support/log_capture.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"

namespace core = orvane::core;
namespace state = orvane::state;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

enum class File { settings, state };

// One file content and what loading it must give. A null error means the content must load without
// a warning, and check then looks at the values; otherwise the warning must contain error, and
// check is not called.
struct Case {
  const char* name;
  File file;
  std::string content;
  const char* error = nullptr;  // part of the warning's error when the file is unreadable
  // Takes both loaded objects whichever file the case writes, so that one table serves
  // settings.json and state.json.
  std::function<void(const core::Settings&, const state::LauncherState&)> check = {};
};

// Wraps members in an object that already holds default_install_dir, the one key a settings file
// cannot do without, so that an error comes from the members under test. The comma is added only
// when there are members, since a trailing one would be a syntax error.
std::string settings_with(std::string_view members) {
  return std::string(R"({"default_install_dir": "/games")") + (members.empty() ? "" : ", ") +
         std::string(members) + "}";
}

// The apps text lands inside the installed_apps object, so it is a list of key and value pairs
// without outer braces.
std::string state_with(std::string_view apps) {
  return std::string(R"({"schema_version": 1, "installed_apps": {)") + std::string(apps) + "}}";
}

// 4 MB of small values, within the files' cap: a tree of them would take some 220 MiB.
std::string zeros() {
  // Each round adds two bytes and one value, so the text ends with 2,000,000 zeros, far over the
  // limit of 65536 values while still short enough in bytes to be read.
  std::string text = "[0";
  while (text.size() < 4'000'000) text += ",0";
  return text + "]";
}

// The members of one installed app without braces, so that a case can add more after them. The
// second time has a fraction and an offset to show that both are honoured.
constexpr const char* kApp =
    R"("display_name": "Game", "install_dir": "/games/Game", "installed_at": "2026-01-31T12:00:00Z", "last_updated_at": "2026-02-01T00:00:00.5+01:00")";

std::vector<Case> cases() {
  using Kind = core::ShortcutChoice::Kind;
  // Older caps count megabytes of 1,000,000 bytes, so 5 loads as 5000000. A cap too large to
  // multiply stops at the highest 64-bit value instead of wrapping round to a small one.
  return {
      {"legacy megabyte cap", File::settings, settings_with(R"("bandwidth_cap_mb_per_sec": 5)"), nullptr,
       [](auto& s, auto&) { EXPECT_EQ(s.bandwidth_cap_bytes_per_sec, 5000000u); }},
      {"legacy cap under its older key", File::settings, settings_with(R"("bandwidth_cap_mbps": 5)"), nullptr,
       [](auto& s, auto&) { EXPECT_EQ(s.bandwidth_cap_bytes_per_sec, 5000000u); }},
      {"legacy cap that overflows", File::settings,
       settings_with(R"("bandwidth_cap_mb_per_sec": 18446744073709551615)"), nullptr,
       [](auto& s, auto&) { EXPECT_EQ(s.bandwidth_cap_bytes_per_sec, 18446744073709551615u); }},
      {"bytes cap wins", File::settings,
       settings_with(R"("bandwidth_cap_bytes_per_sec": 7, "bandwidth_cap_mb_per_sec": 5)"), nullptr,
       [](auto& s, auto&) {
         // With both keys present the bytes value is taken as it stands, not 5 megabytes, and the
         // older field is left empty, so the loaded settings hold a single cap.
         EXPECT_EQ(s.bandwidth_cap_bytes_per_sec, 7u);
         EXPECT_FALSE(s.bandwidth_cap_mb_per_sec);
       }},
      {"null cap", File::settings, settings_with(R"("bandwidth_cap_bytes_per_sec": null)"), nullptr,
       [](auto& s, auto&) { EXPECT_FALSE(s.bandwidth_cap_bytes_per_sec); }},
      {"only the required key", File::settings, settings_with(""), nullptr,
       [](auto& s, auto&) {
         // The whole struct is compared, so a key whose value when missing differs from
         // default_settings() fails here.
         core::Settings d = core::default_settings();
         d.default_install_dir = "/games";
         EXPECT_EQ(s, d);
       }},
      {"Entry, per-app older form", File::settings,
       settings_with(R"("launch_overrides": {"app": {"args": ["-a"], "env": {"K": "V"}}})"), nullptr,
       [](auto& s, auto&) {
         // The older form has no profile level: args and env sit directly under the app. It is
         // loaded into the per-profile map as the app's single entry.
         ASSERT_EQ(s.launch_overrides.at("app").size(), 1u);
         EXPECT_EQ(s.launch_overrides.at("app").at("").args, std::vector<std::string>{"-a"});
       }},
      {"Entry, per-profile form with extra_args", File::settings,
       settings_with(R"("launch_overrides": {"app": {"vr": {"extra_args": ["-v"], "executable": "x.exe"}}})"),
       nullptr,
       [](auto& s, auto&) {
         // extra_args is accepted as another name for args.
         const auto& vr = s.launch_overrides.at("app").at("vr");
         EXPECT_EQ(vr.args, std::vector<std::string>{"-v"});
         EXPECT_EQ(vr.executable, "x.exe");
       }},
      {"Entry, older form whose values are all objects", File::settings,
       settings_with(R"("launch_overrides": {"app": {"env": {}}})"), nullptr,
       [](auto& s, auto&) {
         // This text fits both forms: an override with an empty env, or a profile called env with
         // nothing set. The per-profile reading wins. In the older-form case above, args is a list
         // and no profile, which rules that reading out.
         EXPECT_EQ(s.launch_overrides.at("app").at("env"), core::LaunchOverrides{});
       }},
      {"Entry matching no form", File::settings, settings_with(R"("launch_overrides": {"app": "x"})"),
       "data did not match any variant of untagged enum Entry"},
      {"shortcut choices", File::settings,
       settings_with(R"("game_shortcuts": {"a": {"desktop": {"placed": {"path": "/d/a.desktop"}}, "start_menu": "deleted"}, "b": {}})"),
       nullptr,
       [](auto& s, auto&) {
         // A choice is either a bare word, such as deleted, or an object carrying a path, as
         // placed needs. A side that is not mentioned counts as unplaced.
         EXPECT_EQ(s.game_shortcuts.at("a").desktop, (core::ShortcutChoice{Kind::placed, "/d/a.desktop"}));
         EXPECT_EQ(s.game_shortcuts.at("a").start_menu.kind, Kind::deleted);
         EXPECT_EQ(s.game_shortcuts.at("b").desktop.kind, Kind::unplaced);
       }},
      {"shortcut placed without its path", File::settings,
       settings_with(R"("game_shortcuts": {"a": {"desktop": "placed"}})"), "expected struct variant"},
      {"shortcut placed object without path", File::settings,
       settings_with(R"("game_shortcuts": {"a": {"desktop": {"placed": {}}}})"), "missing field `path`"},
      {"shortcut of another kind", File::settings,
       settings_with(R"("game_shortcuts": {"a": {"desktop": "pinned"}})"), "unknown variant `pinned`"},
      {"duplicate key", File::settings, settings_with(R"("dev_mode": true, "dev_mode": false)"),
       "duplicate field `dev_mode`"},
      {"float where an integer belongs", File::settings,
       settings_with(R"("bandwidth_cap_bytes_per_sec": 5.0)"), "invalid type: floating point `5.0`, expected u64"},
      {"negative cap", File::settings, settings_with(R"("bandwidth_cap_bytes_per_sec": -1)"),
       "invalid value: integer `-1`"},
      {"null for a switch", File::settings, settings_with(R"("steamvr_library": null)"),
       "invalid type: null, expected a boolean"},
      {"empty object", File::settings, "{}", "missing field `default_install_dir`"},
      {"custom game without executable", File::settings,
       settings_with(R"("custom_games": [{"id": "c", "name": "n"}])"), "missing field `executable`"},
      {"not JSON", File::settings, "{\"default_install_dir\": ", "parse "},
      {"settings of many small values", File::settings, settings_with(R"("pad": )" + zeros()),
       "holds more than the 65536 values a launcher file may hold"},

      {"state, object form", File::state, state_with(std::string(R"("b": {)") + kApp + R"(}, "a": {)" + kApp + R"(, "installed_version": null})"),
       nullptr,
       [](auto&, auto& st) {
         // The file lists b before a, yet a comes first after loading, because the apps are held
         // in key order.
         ASSERT_EQ(st.installed_apps.size(), 2u);
         EXPECT_EQ(st.installed_apps.begin()->first, "a");
         EXPECT_FALSE(st.installed_apps.at("a").installed_version);
         // Midnight on 1 February at +01:00 is 23:00 UTC on 31 January, which is 1769900400
         // seconds; the .5 is kept apart as 500000000 nanoseconds.
         EXPECT_EQ(st.installed_apps.at("a").last_updated_at.seconds, 1769900400);
         EXPECT_EQ(st.installed_apps.at("a").last_updated_at.nanos, 500000000u);
       }},
      {"state, positional forms", File::state,
       R"([7, {"a": ["Game", "/g", "1.2", "2026-01-31T12:00:00Z", "2026-01-31T12:00:00Z"]}])", nullptr,
       [](auto&, auto& st) {
         // Both the state and an app may be written as lists whose order gives the meaning.
         // Version 7 is kept as read, neither refused nor set back to 1.
         EXPECT_EQ(st.schema_version, 7u);
         EXPECT_EQ(st.installed_apps.at("a").installed_version, "1.2");
       }},
      {"state without schema_version", File::state, R"({"installed_apps": {}})", nullptr,
       [](auto&, auto& st) { EXPECT_EQ(st.schema_version, 1u); }},
      {"state entry without installed_at", File::state,
       state_with(R"("a": {"display_name": "G", "install_dir": "/g", "last_updated_at": "2026-01-31T12:00:00Z"})"),
       "missing field `installed_at`"},
      {"state entry too short", File::state, state_with(R"("a": ["G", "/g"])"),
       "invalid length 2, expected struct InstalledApp with 5 elements"},
      {"state with a syntax error", File::state, "{\"installed_apps\": {]}", "parse "},
      {"state duplicate key", File::state, R"({"schema_version": 1, "schema_version": 1})",
       "duplicate field `schema_version`"},
      {"state float version", File::state, R"({"schema_version": 1.0})", "expected u32"},
      {"state of many small values", File::state, state_with(R"("a": )" + zeros()),
       "holds more than the 65536 values a launcher file may hold"},
      {"state bad time", File::state, state_with(R"("a": ["G", "/g", null, "yesterday", "2026-01-31T12:00:00Z"])"),
       "input contains invalid characters"},
  };
}

}  // namespace

TEST(PersistentFiles, EveryFormAndEveryUnreadableFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, made before the path is resolved, so that no file kept aside by
    // an earlier case is in the way.
    orvane::testing::ScopedHome home;
    const auto path = c.file == File::settings ? core::resolve_settings_path() : state::state_path();
    write_file(path, c.content);
    // The other file is absent, and loads as its defaults.
    LogCapture capture;
    // Whatever the file holds, reading it costs a few MiB.
    ASSERT_TRUE(orvane::testing::reset_peak());
    // The peak was reset just above, as otherwise the highest use of an earlier case would count
    // against this one. The status values are in KiB, hence the factor 1024.
    const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
    const core::Settings settings = core::load_settings();
    const state::LauncherState st = state::load_launcher_state();
    const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
    // The allowance is 64 MiB over the starting size. A full tree of the 4 MB cases would go well
    // past it, so the value limit has to stop the parser early, not after the tree is built.
    EXPECT_LT(peak, before + (std::size_t{64} << 20))
        << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";

    if (c.error == nullptr) {
      // The loader falls back to defaults without failing, so this warning is what tells an
      // unreadable file from a readable one.
      EXPECT_TRUE(capture.find(c.file == File::settings ? "settings.json could not be parsed - falling back to defaults (existing file kept aside)"
                                                        : "state.json could not be parsed - falling back to empty state (existing file kept aside)")
                      .empty())
          << capture.dump();
      EXPECT_EQ(read_file(path), c.content) << "a readable file is not rewritten at load";
      if (c.check) c.check(settings, st);
      continue;
    }

    // Unreadable: the warning names the file and the reason, the run goes on with defaults,
    // and the file's bytes are kept under another name for the user to recover.
    const auto warnings = capture.find(c.file == File::settings
                                           ? "settings.json could not be parsed - falling back to defaults (existing file kept aside)"
                                           : "state.json could not be parsed - falling back to empty state (existing file kept aside)");
    // Stops the test unless there is exactly one warning, since the lines below index the first.
    ASSERT_EQ(warnings.size(), 1u) << capture.dump();
    EXPECT_NE(warnings[0].field("e")->find(c.error), std::string::npos) << *warnings[0].field("e");
    EXPECT_NE(warnings[0].field("e")->find(path.string()), std::string::npos);
    // The warning carries the full path of the kept file, so a user can find it from the log
    // alone.
    const std::filesystem::path kept = *warnings[0].field("kept_as");
    EXPECT_EQ(read_file(kept), c.content);
    // The kept file stays in the folder of the original.
    EXPECT_EQ(kept.parent_path(), path.parent_path());
    if (c.file == File::settings) {
      EXPECT_FALSE(settings.session_channel_enabled) << "never switch the channel on unasked";
      // Saving the defaults is the moment the user's data could be lost: the new file takes the
      // original name, and the kept bytes must survive that.
      ASSERT_TRUE(core::save_settings(settings));
      EXPECT_EQ(read_file(kept), c.content);
    } else {
      EXPECT_TRUE(st.installed_apps.empty());
      // The same for the state: an empty list of apps is written, and the old list must still be
      // there under its other name.
      ASSERT_TRUE(state::save_launcher_state(st));
      EXPECT_EQ(read_file(kept), c.content);
    }
  }
}

// A missing file quietly means defaults, but any other failure to read has to warn and keep what
// was there, or the next save could replace it.
TEST(PersistentFiles, OnlyNoSuchFileMeansAbsent) {
  orvane::testing::ScopedHome home;
  // A folder where the file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(core::resolve_settings_path());
  LogCapture capture;
  const core::Settings s = core::load_settings();
  const auto warnings = capture.find("settings.json could not be parsed - falling back to defaults (existing file kept aside)");
  ASSERT_EQ(warnings.size(), 1u) << capture.dump();
  // The error begins the failed step with read, where malformed text gives parse, so the log tells
  // the two apart.
  EXPECT_NE(warnings[0].field("e")->find("read "), std::string::npos);
  // What stood at the name is kept whatever it is, here a folder that is still a folder under its
  // kept name.
  EXPECT_TRUE(std::filesystem::is_directory(*warnings[0].field("kept_as")));
  EXPECT_FALSE(s.session_channel_enabled);
}
