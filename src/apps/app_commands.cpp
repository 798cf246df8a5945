#include "apps/app_commands.hpp"

#include "app/app_state.hpp"
#include "apps/app_list.hpp"
#include "settings_view/settings_view.hpp"

namespace orvane::apps {

namespace json = platform::json;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

void list_apps(Call& call) {
  auto state = call.state("appState");
  if (!state) return;
  json::Value rows = json::Value::array();
  {
    auto registry = state->launcher_state.lock();
    for (const auto& row : list_installed_apps(*registry)) rows.push(row.to_json());
  }
  call.ok(std::move(rows));
}

void get_settings(Call& call) {
  auto state = call.state("appState");
  if (!state) return;
  auto settings = state->settings.lock();
  auto registry = state->launcher_state.lock();
  call.ok(build_settings_view(*settings, *registry).to_json());
}

constexpr Command kCommands[] = {
    {"list_apps", Mode::async, list_apps},
    {"get_settings", Mode::async, get_settings},
};

}  // namespace

std::span<const Command> app_commands() { return kCommands; }

}  // namespace orvane::apps
