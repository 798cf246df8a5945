#include "apps/preference_commands.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "startup/run.hpp"

namespace orvane::apps {

namespace log = platform::log;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

constexpr std::string_view kLog = "orvane::settings";

void answer(Call& call, const std::expected<SettingsView, std::string>& result) {
  if (result) return call.ok(result->to_json());
  call.fail(result.error());
}

void set_notification_settings_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto update_available = call.args().boolean("updateAvailable");
  if (!update_available) return call.fail(update_available.error());
  auto download_complete = call.args().boolean("downloadComplete");
  if (!download_complete) return call.fail(download_complete.error());
  answer(call, set_notification_settings(*state, *update_available, *download_complete));
}

void set_log_level_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto level = call.args().text("level");
  if (!level) return call.fail(level.error());
  answer(call, set_log_level(*state, *level));
}

constexpr Command kCommands[] = {
    {"set_notification_settings", Mode::async, set_notification_settings_command},
    {"set_log_level", Mode::async, set_log_level_command},
};

}  // namespace

std::expected<SettingsView, std::string> set_notification_settings(AppState& state,
                                                                   bool update_available,
                                                                   bool download_complete) {
  auto settings = state.settings.lock();
  settings->notifications.update_available = update_available;
  settings->notifications.download_complete = download_complete;
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::expected<SettingsView, std::string> set_log_level(AppState& state, std::string_view level) {
  const std::string normalised = platform::text::ascii_lower(platform::text::trim(level));
  auto filter = startup::parse_log_level(normalised);
  if (!filter) {
    return std::unexpected(
        fmt::format("Unknown log level '{}' (expected error/warn/info/debug/trace)", normalised));
  }
  // The running filter changes first: a level that cannot be applied is not stored either.
  if (auto applied = state.log_filter_reload.reload(std::move(*filter)); !applied) {
    return std::unexpected(fmt::format("Could not apply log level: {}", applied.error()));
  }
  auto settings = state.settings.lock();
  settings->log_level = normalised;
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  log::info(kLog, "log level changed", {{"level", normalised}});
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::span<const Command> preference_commands() {
  return kCommands;
}

}  // namespace orvane::apps
