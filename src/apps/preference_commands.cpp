/*
 * Carries out the launcher's preference commands. A handler reads its arguments from the Call,
 * fails the call at the first bad one, and otherwise passes them to a function that does the work
 * and returns a result to answer with. The setters save through change_and_save before anything
 * else takes effect, and answer either the stored text or a settings view built from the settings
 * and the launcher state. Where both locks are held, the settings lock is taken first and the
 * launcher-state lock second; keep that order in new code, because the reverse could deadlock
 * against these functions.
 */
#include "apps/preference_commands.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/protected_folders.hpp"
#include "apps/settings_answer.hpp"
#include "apps/settings_change.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/error/context_error.hpp"
#include "platform/fs/tree_removal.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/text/utf8.hpp"
#include "shortcuts/shortcut_sync.hpp"
#include "startup/run.hpp"
#include "steamvr/steamvr_registration.hpp"

namespace orvane::apps {

namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

constexpr std::string_view kLog = "orvane::settings";

// In bytes per second: 16384 / 1024 = 16, the KiB/s figure in the refusal message. Keep it a
// multiple of 1024, since that division drops any remainder.
constexpr std::uint64_t kMinBandwidthCap = 16384;

using SettingsLock = platform::sync::Guarded<core::Settings>::Lock;

// Saves a changed copy of the settings and puts it in place (the lock still held), then answers
// the snapshot.
template <class Change>
std::expected<SettingsView, std::string> save_and_view(AppState& state, SettingsLock& settings,
                                                       Change&& change) {
  // The caller's lock is passed in, so no other writer can get between this save and the view
  // built from it.
  if (auto saved = change_and_save(*settings, std::forward<Change>(change)); !saved)
    return std::unexpected(std::move(saved.error()));
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::string shown(const std::filesystem::path& p) {
  return text::to_utf8_lossy(p.native());
}

// Why `dir` may not hold the UGC cache, or none: clearing the cache deletes the folder with
// everything in it.
std::optional<std::string> ugc_refusal(AppState& state, const std::filesystem::path& dir) {
  // folder_refusal locks the settings and the launcher state itself, so call this with neither
  // lock held.
  return folder_refusal(state, dir, FolderUse{FolderUse::Kind::cache});
}

void set_notification_settings_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  // Both switches are read before anything is stored, so a bad second argument leaves the first
  // setting unchanged too.
  auto update_available = call.args().boolean("updateAvailable");
  if (!update_available) return call.fail(update_available.error());
  auto download_complete = call.args().boolean("downloadComplete");
  if (!download_complete) return call.fail(download_complete.error());
  answer_settings(call, set_notification_settings(*state, *update_available, *download_complete));
}

void set_log_level_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto level = call.args().text("level");
  if (!level) return call.fail(level.error());
  answer_settings(call, set_log_level(*state, *level));
}

// For the setters that answer the stored text instead of a settings view.
void answer_text(Call& call, const std::expected<std::string, std::string>& result) {
  if (result) return call.ok(json::Value(*result));
  call.fail(result.error());
}

// A command whose one argument is the bool `enabled`.
template <std::expected<SettingsView, std::string> (*Set)(AppState&, bool)>
void enabled_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto enabled = call.args().boolean("enabled");
  if (!enabled) return call.fail(enabled.error());
  // Set is a template argument, so each setter gets a plain function of its own that fits a row of
  // kCommands without a capture.
  answer_settings(call, Set(*state, *enabled));
}

// A shortcut switch: the change waits for the shortcut lock as a queued task, not a held
// worker, and answers from there.
template <shortcuts::ShortcutKind Kind>
void shortcut_switch_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto enabled = call.args().boolean("enabled");
  if (!enabled) return call.fail(enabled.error());
  // The callback can run after this handler has returned. It therefore keeps the call alive
  // through shared_from_this and holds its own copy of the state handle; capturing either by
  // reference would leave it dangling.
  shortcuts::apply_shortcut_settings(
      *state, Kind, *enabled,
      [call = call.shared_from_this(), state](std::expected<SettingsView, std::string> view) {
        answer_settings(*call, view);
      });
}

void set_selected_profile_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  auto profile_id = call.args().text("profileId");
  if (!profile_id) return call.fail(profile_id.error());
  answer_text(call, set_selected_profile(*state, *app_id, *profile_id));
}

void get_selected_profile_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  auto profile = get_selected_profile(*state, *app_id);
  // Having no chosen profile is an ordinary answer, sent as null, and does not fail the call.
  call.ok(profile ? json::Value(*profile) : json::Value(nullptr));
}

void set_selected_branch_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  auto branch = call.args().text("branch");
  if (!branch) return call.fail(branch.error());
  answer_text(call, set_selected_branch(*state, *app_id, *branch));
}

void get_selected_branch_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  // Unlike the profile there is no null case, because the lookup is given the configured branch to
  // fall back on.
  call.ok(json::Value(get_selected_branch(*state, *app_id)));
}

void set_bandwidth_cap_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto cap = call.args().optional_u64("bytesPerSec");
  // Two layers are at work here: the outer one tells whether the argument could be read, the inner
  // one is empty when no cap is wanted. Only the outer one fails the call.
  if (!cap) return call.fail(cap.error());
  answer_settings(call, set_bandwidth_cap(*state, *cap));
}

void set_ugc_cache_dir_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  answer_settings(call, set_ugc_cache_dir(*state, *path));
}

void clear_ugc_cache_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  answer_settings(call, clear_ugc_cache(*state));
}

constexpr Command kCommands[] = {
    {"set_notification_settings", Mode::async, set_notification_settings_command},
    {"set_pause_during_gameplay", Mode::async, enabled_command<set_pause_during_gameplay>},
    {"set_selected_profile", Mode::async, set_selected_profile_command},
    {"get_selected_profile", Mode::async, get_selected_profile_command},
    {"set_selected_branch", Mode::async, set_selected_branch_command},
    {"get_selected_branch", Mode::async, get_selected_branch_command},
    {"set_log_level", Mode::async, set_log_level_command},
    {"set_bandwidth_cap", Mode::async, set_bandwidth_cap_command},
    // Creating and emptying the cache folder is file work of the blocking lane: a cache of many
    // files, or a file system that does not answer, holds no thread of the quick lane.
    {"set_ugc_cache_dir", Mode::blocking, set_ugc_cache_dir_command},
    {"clear_ugc_cache", Mode::blocking, clear_ugc_cache_command},
    {"set_steamvr_library", Mode::async, enabled_command<set_steamvr_library>},
    {"set_desktop_shortcuts", Mode::async,
     shortcut_switch_command<shortcuts::ShortcutKind::desktop>},
    {"set_start_menu_shortcuts", Mode::async,
     shortcut_switch_command<shortcuts::ShortcutKind::start_menu>},
};

}  // namespace

std::expected<SettingsView, std::string> set_notification_settings(AppState& state,
                                                                   bool update_available,
                                                                   bool download_complete) {
  auto settings = state.settings.lock();
  // Both switches go into one save, so the stored settings never hold one new and one old value
  // from the same call.
  return save_and_view(state, settings, [&](core::Settings& s) {
    s.notifications.update_available = update_available;
    s.notifications.download_complete = download_complete;
  });
}

std::expected<SettingsView, std::string> set_log_level(AppState& state, std::string_view level) {
  // " Debug " becomes "debug" here, and that form is the one parsed, saved, logged and quoted in
  // the error. Parsing comes before the save, so an unknown level never reaches the settings.
  const std::string normalised = platform::text::ascii_lower(platform::text::trim(level));
  auto filter = startup::parse_log_level(normalised);
  if (!filter) {
    return std::unexpected(
        fmt::format("Unknown log level '{}' (expected error/warn/info/debug/trace)", normalised));
  }
  // The level goes in force once it is saved; one that cannot be applied is taken back out of
  // the file.
  auto settings = state.settings.lock();
  // Kept for the way back: if the live filter cannot be replaced, this value is saved again.
  const std::string previous = settings->log_level;
  if (auto saved = change_and_save(*settings, [&](core::Settings& s) { s.log_level = normalised; });
      !saved)
    return std::unexpected(std::move(saved.error()));
  // The settings lock is still held, so no other change can come between the save and its undoing.
  // If the undoing fails as well, that is only logged, and the caller gets the reload error either
  // way.
  if (auto applied = state.log_filter_reload.reload(std::move(*filter)); !applied) {
    if (auto restored =
            change_and_save(*settings, [&](core::Settings& s) { s.log_level = previous; });
        !restored)
      log::warn(kLog, "could not restore the saved log level", {{"error", restored.error()}});
    return std::unexpected(fmt::format("Could not apply log level: {}", applied.error()));
  }
  log::info(kLog, "log level changed", {{"level", normalised}});
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::expected<SettingsView, std::string> set_pause_during_gameplay(AppState& state, bool enabled) {
  auto settings = state.settings.lock();
  return save_and_view(state, settings,
                       [&](core::Settings& s) { s.pause_during_gameplay = enabled; });
}

std::expected<std::string, std::string> set_selected_profile(AppState& state,
                                                             const std::string& app_id,
                                                             std::string_view profile_id) {
  // " arena " is stored and answered as "arena". The emptiness test runs on the trimmed text, so a
  // profile of blanks alone is refused too.
  const std::string trimmed(text::trim(profile_id));
  if (trimmed.empty()) return std::unexpected(std::string("Launch profile cannot be empty"));
  auto settings = state.settings.lock();
  // There is one entry per app id: a first choice adds it and a later one replaces it. The id is
  // not compared with the installed games.
  if (auto saved = change_and_save(
          *settings, [&](core::Settings& s) { s.selected_profiles[app_id] = trimmed; });
      !saved)
    return std::unexpected(std::move(saved.error()));
  return trimmed;
}

std::optional<std::string> get_selected_profile(AppState& state, std::string_view app_id) {
  // The temporary lock lasts until the end of the return expression, so the whole lookup runs
  // under it.
  return core::lookup_selected_profile(*state.settings.lock(), app_id);
}

std::expected<std::string, std::string> set_selected_branch(AppState& state,
                                                            const std::string& app_id,
                                                            std::string_view branch) {
  const std::string trimmed(text::trim(branch));
  // With blank text refused, this setter can replace a stored branch but not remove it.
  if (trimmed.empty()) return std::unexpected(std::string("Branch cannot be empty"));
  auto settings = state.settings.lock();
  if (auto saved = change_and_save(
          *settings, [&](core::Settings& s) { s.selected_branches[app_id] = trimmed; });
      !saved)
    return std::unexpected(std::move(saved.error()));
  return trimmed;
}

std::string get_selected_branch(AppState& state, std::string_view app_id) {
  return core::lookup_selected_branch(*state.settings.lock(), app_id, state.config.content.branch);
}

std::expected<SettingsView, std::string> set_bandwidth_cap(
    AppState& state, std::optional<std::uint64_t> bytes_per_sec) {
  // No value means unlimited and skips the test. Otherwise 16384 passes and 16383 is refused, and
  // so is 0, which is not read as unlimited.
  if (bytes_per_sec && *bytes_per_sec < kMinBandwidthCap) {
    return std::unexpected(
        fmt::format("Bandwidth cap must be at least {} KiB/s; pass null for unlimited",
                    kMinBandwidthCap / 1024));
  }
  auto settings = state.settings.lock();
  if (auto saved = change_and_save(
          *settings, [&](core::Settings& s) { s.bandwidth_cap_bytes_per_sec = bytes_per_sec; });
      !saved)
    return std::unexpected(std::move(saved.error()));
  // Reached only once the save has succeeded, so a failed save leaves the running limit alone.
  // With the settings lock still held, two calls at the same time cannot leave the limiter on one
  // value and the settings on the other.
  quarn::set_rate_limit(state.rate_limiter, bytes_per_sec);
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::expected<SettingsView, std::string> set_ugc_cache_dir(AppState& state, std::string_view path) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty()) return std::unexpected(std::string("UGC cache directory cannot be empty"));
  const std::filesystem::path dir(trimmed);
  // Asked before the folder is created, so a refused path leaves no new folder behind.
  if (auto refused = ugc_refusal(state, dir)) return std::unexpected(std::move(*refused));
  std::error_code ec;
  // Missing parent folders are created as well, and a folder that already exists is no error. With
  // `ec` passed, file system failures are reported there and not thrown.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Could not create {}: {}", trimmed, platform::os_error_text(ec)));
  }
  // Taken only now, because ugc_refusal needs this lock itself and the file work above should not
  // keep other users of the settings waiting.
  auto settings = state.settings.lock();
  return save_and_view(state, settings, [&](core::Settings& s) { s.ugc_cache_dir = dir; });
}

std::expected<SettingsView, std::string> clear_ugc_cache(AppState& state) {
  // The lock is released at the end of this statement. Everything below works on the copied path,
  // so the check and the removal concern the same folder even if the setting changes meanwhile,
  // and the slow removal holds no lock.
  const std::filesystem::path dir = state.settings.lock()->ugc_cache_dir;
  // The stored folder may come from an edited settings.json, and games may have been installed
  // since it was chosen: it is checked again here.
  if (auto refused = ugc_refusal(state, dir)) {
    return std::unexpected(fmt::format("Could not clear {}: {}", shown(dir), *refused));
  }
  // A link at the path is removed itself; nothing is followed out of the folder, and no other
  // drive or mounted folder inside it is entered.
  if (auto removed = platform::fs::remove_tree_on_its_drive(dir); !removed) {
    return std::unexpected(
        fmt::format("Could not clear {}: {}", shown(dir), removed.error().message()));
  }
  std::error_code ec;
  // The removal takes the folder itself along with its contents, so it is put back empty at the
  // configured path. If this step fails the cache is already gone, although the call answers an
  // error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Could not recreate {}: {}", shown(dir), platform::os_error_text(ec)));
  }
  // Clearing changes no setting, so nothing is saved here and the locks serve only to build the
  // view.
  auto settings = state.settings.lock();
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::expected<SettingsView, std::string> set_steamvr_library(AppState& state, bool enabled) {
  {
    // The block ends the lock before the registration job is waited for; held any longer, it would
    // block every other settings command for the length of that wait.
    auto settings = state.settings.lock();
    if (auto saved =
            change_and_save(*settings, [&](core::Settings& s) { s.steamvr_library = enabled; });
        !saved)
      return std::unexpected(std::move(saved.error()));
  }
  // Registration reports nothing: whatever it met is in the log, and the answer is the same;
  // only one that is still running at the wait's limit fails the call.
  if (auto ran = platform::runtime::run_blocking_job_within(
          state.app.runtime(), [enabled] { steamvr::register_steamvr_app(enabled); });
      !ran) {
    // The saved switch is kept whatever happens here, unlike the log level, which is put back. The
    // job captures `enabled` by value because one that is still running at the limit outlives this
    // call.
    log::warn(kLog, "steamvr: the registration task failed", {{"error", ran.error()}});
    if (ran.error() == platform::runtime::kBlockingJobStillRunning)
      return std::unexpected(ran.error());
  }
  // Locked afresh after the wait, so the view shows the settings as they are now, including
  // changes other calls made in the meantime.
  auto settings = state.settings.lock();
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::span<const Command> preference_commands() {
  // The table has static storage, so the span stays valid for the life of the program.
  return kCommands;
}

}  // namespace orvane::apps
