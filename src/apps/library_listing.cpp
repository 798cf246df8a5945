/*
 * Builds the library screen's list by merging three sources: the store's answer, the custom games
 * in the settings and the installed apps in the launcher state. The JSON readers turn the response
 * body into games with nested depots, and to_json writes the same records back out, with absent
 * names as null. get_library takes the settings lock and the launcher-state lock one after the
 * other, never both at once, and holds neither during the store request.
 */
#include "apps/library_listing.hpp"

#include <algorithm>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/store_listing.hpp"
#include "platform/json/record_reader.hpp"

namespace orvane::apps {

namespace json = platform::json;

namespace {

json::Value text_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}

}  // namespace

json::Value LibraryDepot::to_json() const {
  json::Value v = json::Value::object();
  v.set("id", id);
  v.set("display_name", text_or_null(display_name));
  v.set("category", text_or_null(category));
  v.set("default_install", default_install ? json::Value(*default_install) : json::Value(nullptr));
  v.set("platform", text_or_null(platform));
  return v;
}

json::Value LibraryGame::to_json() const {
  json::Value v = json::Value::object();
  v.set("id", id);
  v.set("display_name", text_or_null(display_name));
  json::Value list = json::Value::array();
  for (const auto& d : depots) list.push(d.to_json());
  v.set("depots", std::move(list));
  v.set("custom", custom);
  // These two keys appear only when set, so a plain store game carries neither, while `custom` is
  // written as true or false for every game.
  if (installed_only) v.set("installed_only", true);
  if (installed_version) v.set("installed_version", *installed_version);
  return v;
}

std::expected<LibraryDepot, json::JsonError> library_depot_from_json(const json::Value& v) {
  LibraryDepot d;
  json::RecordReader r(v, "struct LibraryDepot");
  r.required("id", d.id);
  r.field("display_name", d.display_name);
  r.field("category", d.category);
  // Null is accepted and leaves the switch unset, so "not stated" stays distinct from false and
  // to_json writes it as null again.
  r.custom("default_install", [&d](const json::Value& x) -> std::expected<void, json::JsonError> {
    if (x.is_null()) return {};
    auto b = json::read_bool(x);
    if (!b) return std::unexpected(std::move(b.error()));
    d.default_install = *b;
    return {};
  });
  r.field("platform", d.platform);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return d;
}

std::expected<LibraryGame, json::JsonError> library_game_from_json(const json::Value& v) {
  LibraryGame g;
  json::RecordReader r(v, "struct LibraryGame");
  r.required("id", g.id);
  r.field("display_name", g.display_name);
  r.field(
      "depots", g.depots,
      +[](const json::Value& x) { return json::read_list_of(x, library_depot_from_json); });
  r.field("custom", g.custom);
  r.field("installed_only", g.installed_only);
  r.field("installed_version", g.installed_version);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return g;
}

std::expected<std::vector<LibraryGame>, std::string> get_library(AppState& state) {
  std::vector<LibraryGame> games;
  auto got =
      get_store_listing(state, "/v1/client/library", "GET /v1/client/library",
                        [&games](const json::Value& body) -> std::expected<void, json::JsonError> {
                          // The list is parsed whole before it is moved out, so a bad body leaves
                          // `games` as it was and its error goes back through get_store_listing.
                          auto read = json::read_list_of(body, library_game_from_json);
                          if (!read) return std::unexpected(std::move(read.error()));
                          games = std::move(*read);
                          return {};
                        });
  if (!got) return std::unexpected(std::move(got.error()));
  // A false answer is a success without store data, not an error: the local entries below are
  // still added.
  if (!*got) games.clear();

  {
    auto settings = state.settings.lock();
    for (const auto& c : settings->custom_games) {
      LibraryGame g;
      g.id = c.id;
      g.display_name = c.name;
      g.custom = true;
      games.push_back(std::move(g));
    }
  }

  std::vector<LibraryGame> installed_only;
  {
    auto registry = state.launcher_state.lock();
    for (const auto& [id, app] : registry->installed_apps) {
      const bool listed = std::any_of(games.begin(), games.end(),
                                      [&id](const LibraryGame& g) { return g.id == id; });
      // Example: the store lists a and b, and the registry holds b, c and d, of which only c still
      // has its install state file. b is listed already and d has no file, so the result is a, b,
      // c.
      if (listed || !has_install_state_file(app.install_dir)) continue;
      LibraryGame g;
      g.id = id;
      g.display_name = app.display_name;
      g.installed_only = true;
      g.installed_version = app.installed_version;
      installed_only.push_back(std::move(g));
    }
  }
  games.insert(games.end(), std::make_move_iterator(installed_only.begin()),
               std::make_move_iterator(installed_only.end()));
  return games;
}

}  // namespace orvane::apps
