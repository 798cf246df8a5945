/*
 * Gathers the settings the interface needs into one JSON object. The api part is read from the
 * live endpoint and the rest from the loaded configuration and the two extra arguments, so the
 * result is a snapshot that later endpoint changes do not reach.
 */
#include "config/config_view.hpp"

namespace orvane::config {

namespace json = platform::json;

ConfigView build_config_view(const AppConfig& config, const ApiEndpoint& live,
                             std::string_view default_api_base_url,
                             const std::optional<std::string>& date_locale) {
  // Read once into a local, so base_url and auth_url come from the same reading of the endpoint.
  const ApiConfig api = live.current();

  json::Value view = json::Value::object();
  json::Value& api_view = view.set("api", json::Value::object());
  api_view.set("base_url", api.base_url);
  api_view.set("auth_url", api.auth_url);
  json::Value& content = view.set("content", json::Value::object());
  content.set("game_id", config.content.game_id);
  content.set("branch", config.content.branch);
  view.set("kiv", json::Value::object()).set("registry_url", config.kiv.registry_url);
  view.set("ui", json::Value::object()).set("patch_notes_url", config.ui.patch_notes_url);
  view.set("app_version", config.app_version);
  view.set("git_hash", config.git_hash);
  view.set("git_dirty", config.git_dirty);
  view.set("build_date", config.build_date);
  view.set("require_login", config.require_login);
  view.set("default_api_base_url", default_api_base_url);
  // An absent locale still writes the key, with null.
  view.set("date_locale", date_locale ? json::Value(*date_locale) : json::Value(nullptr));
  return view;
}

}  // namespace orvane::config
