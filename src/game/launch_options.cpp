/*
 * Reads and stores the launch options of one game profile. Reading and storing both begin with the
 * profile's own values from the install's launch config; a read then prefers the override kept in
 * the settings by game id and profile id, and a store keeps an override only if it differs from
 * those values. The settings lock is taken after the defaults have been loaded, so it is not held
 * during that load.
 */
#include "game/launch_options.hpp"

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "game/launch_resolution.hpp"
#include "launcher-core/settings/settings_json.hpp"
#include "launcher-core/settings/settings_store.hpp"

namespace orvane::game {

namespace json = platform::json;

std::expected<LaunchOptions, json::JsonError> launch_options_from_json(const json::Value& v) {
  return core::launch_overrides_from_json(v);
}

json::Value launch_options_to_json(const LaunchOptions& options) {
  // Written exactly as settings.json keeps them; that writer cannot fail.
  return core::launch_overrides_to_json(options).value_or(json::Value::object());
}

json::Value LaunchOptionsView::to_json() const {
  json::Value out = json::Value::object();
  out.set("values", launch_options_to_json(values));
  out.set("defaults", launch_options_to_json(defaults));
  out.set("customized", customized);
  return out;
}

LaunchOptions profile_defaults(AppState& state, std::string_view game_id,
                               std::string_view profile_id) {
  const auto dir = apps::launch_folder(state, game_id);
  // Holds the first linux profile until one with the wanted id turns up: with profiles a, b and c
  // and the id b, a is noted first and then replaced by b. An unknown id therefore yields a.
  const quarn::LaunchProfile* chosen = nullptr;
  const auto profiles = load_launch_config(dir, quarn::Platform::linux, game_id);
  for (const auto& p : profiles) {
    if (p.platform != quarn::Platform::linux) continue;
    if (p.id == profile_id) {
      chosen = &p;
      break;
    }
    if (chosen == nullptr) chosen = &p;
  }
  if (chosen == nullptr) return {};
  return {chosen->args, chosen->env, chosen->working_dir, chosen->executable};
}

LaunchOptionsView get_launch_options(AppState& state, std::string_view game_id,
                                     std::string_view profile_id) {
  LaunchOptionsView view;
  view.defaults = profile_defaults(state, game_id, profile_id);
  // Copied under the lock, so that the view can be filled after the lock is released.
  std::optional<LaunchOptions> stored;
  {
    auto settings = state.settings.lock();
    if (auto game = settings->launch_overrides.find(std::string(game_id));
        game != settings->launch_overrides.end()) {
      if (auto entry = game->second.find(std::string(profile_id)); entry != game->second.end())
        stored = entry->second;
    }
  }
  view.customized = stored.has_value();
  view.values = stored.value_or(view.defaults);
  return view;
}

std::expected<LaunchOptionsView, std::string> set_launch_options(AppState& state,
                                                                 std::string_view game_id,
                                                                 std::string_view profile_id,
                                                                 LaunchOptions options) {
  LaunchOptionsView view;
  view.defaults = profile_defaults(state, game_id, profile_id);
  view.customized = options != view.defaults;
  view.values = view.customized ? std::move(options) : view.defaults;
  auto settings = state.settings.lock();
  auto& all = settings->launch_overrides;
  const std::string game(game_id);
  if (view.customized) {
    all[game][std::string(profile_id)] = view.values;
  } else if (auto it = all.find(game); it != all.end()) {
    // Storing options equal to the defaults is how an override is undone: its entry is erased, and
    // the game's map too once it is empty.
    it->second.erase(std::string(profile_id));
    if (it->second.empty()) all.erase(it);
  }
  // Saved under the same lock as the change, so that no other change made under the lock can slip
  // in between.
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  return view;
}

}  // namespace orvane::game
