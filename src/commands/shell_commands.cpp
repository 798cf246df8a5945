/*
 * Defines three commands of the launcher itself, all run synchronously on the dispatching thread:
 * two answer through the call, and the restart leaves its call unanswered.
 */
#include "commands/shell_commands.hpp"

#include "app/app_state.hpp"
#include "config/config_view.hpp"
#include "config/date_locale.hpp"
#include "platform/log/log.hpp"

namespace orvane::commands {

namespace {

void get_config(Call& call) {
  auto state = call.state();
  // state() has already failed the call when it gives null.
  if (!state) return;
  call.ok(config::build_config_view(state->config, state->api_endpoint, state->builtin_api_base_url,
                                    config::date_locale_tag(config::process_environment())));
}

void get_tray_status(Call& call) {
  platform::json::Value status = platform::json::Value::object();
  status.set("usable", call.app().tray_usable());
  call.ok(std::move(status));
}

void restart_app(Call& call) {
  platform::log::info("orvane::shell", "restarting launcher at user request");
  // Comes before the restart so that the destructor neither logs nor rejects this call as
  // unanswered.
  call.abandon();
  call.app().restart();
}

constexpr Command kCommands[] = {
    {"get_config", Mode::sync, get_config},
    {"get_tray_status", Mode::sync, get_tray_status},
    {"restart_app", Mode::sync, restart_app},
};

}  // namespace

std::span<const Command> shell_commands() {
  return kCommands;
}

}  // namespace orvane::commands
