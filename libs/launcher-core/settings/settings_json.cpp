/*
 * Converts the settings record between a parsed JSON value and its C++ structs, in both
 * directions. Each reader binds keys to struct fields through a RecordReader and learns of failure
 * once, from finish(); settings_from_json hands the smaller readers down as callbacks for its maps
 * and lists. The writers build the Value key by key and give up at the first path that path_text
 * refuses. Reader and writer spell the key names separately, so a field that is added or renamed
 * has to change in both.
 */
#include "launcher-core/settings/settings_json.hpp"

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/json_file.hpp"
#include "platform/json/record_reader.hpp"

namespace orvane::core {

namespace json = platform::json;
using json::JsonError;
using json::RecordReader;
using json::Value;

namespace {

std::expected<NotificationSettings, JsonError> notifications_from_json(const Value& v) {
  NotificationSettings n;
  RecordReader r(v, "struct NotificationSettings");
  r.field("update_available", n.update_available);
  r.field("download_complete", n.download_complete);
  // The field calls report nothing themselves, so the struct may only be returned once finish()
  // has been checked. The other readers here follow the same pattern.
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return n;
}

// Takes a choice in two shapes: a bare string, or an object whose single key names the variant.
// "deleted" and {"deleted": null} give the same result; {"placed": {"path": "/x"}} is the form
// that carries a path.
std::expected<ShortcutChoice, JsonError> shortcut_choice_from_json(const Value& v) {
  using Kind = ShortcutChoice::Kind;
  // Knows just the two variants without data. "placed" gives nullopt as an unknown name does, so
  // both callers test for it themselves.
  auto unit = [](std::string_view name) -> std::optional<Kind> {
    if (name == "unplaced") return Kind::unplaced;
    if (name == "deleted") return Kind::deleted;
    return std::nullopt;
  };
  if (v.is_string()) {
    const std::string& name = v.as_string();
    if (auto k = unit(name)) return ShortcutChoice{*k, {}};
    // The name is known but a string has no room for the path, so this gets its own message
    // instead of being called an unknown variant.
    if (name == "placed") {
      return std::unexpected(json::error_at(v, "invalid type: unit variant, expected struct variant"));
    }
    return std::unexpected(json::unknown_variant(v, name, {"unplaced", "placed", "deleted"}));
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "enum ShortcutChoice"));
  // Must come before key(0) and v[0]: an empty object has no first entry, and with two keys it
  // would be unclear which variant is meant.
  if (v.size() != 1) {
    return std::unexpected(json::error_at(v, "invalid type: map, expected map with a single key"));
  }
  const std::string& name = v.key(0);
  const Value& inner = v[0];
  if (auto k = unit(name)) {
    // A variant without data may carry nothing but null, so {"deleted": {}} is refused.
    if (!inner.is_null()) return std::unexpected(json::invalid_type(inner, "unit variant"));
    return ShortcutChoice{*k, {}};
  }
  if (name != "placed") return std::unexpected(json::unknown_variant(v, name, {"unplaced", "placed", "deleted"}));
  ShortcutChoice c{Kind::placed, {}};
  RecordReader r(inner, "struct variant ShortcutChoice::Placed");
  // The path is required, so {"placed": {}} is an error and not a placed shortcut with an empty
  // path.
  r.required("path", c.path);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return c;
}

// The two places are decoded independently; a key that is absent leaves the choice GameShortcuts
// starts with.
std::expected<GameShortcuts, JsonError> game_shortcuts_from_json(const Value& v) {
  GameShortcuts g;
  RecordReader r(v, "struct GameShortcuts");
  r.field("desktop", g.desktop, shortcut_choice_from_json);
  r.field("start_menu", g.start_menu, shortcut_choice_from_json);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return g;
}

// An app's launch overrides: per profile, or (in older files) one set for the whole app, which
// becomes the set of the profile with the empty id.
std::expected<std::map<std::string, LaunchOverrides>, JsonError> entry_from_json(const Value& v) {
  // The per-profile form is tried first, and the order decides for input that fits both: {}
  // becomes a map without profiles, not one empty set. {"working_dir": "/g"} fails here, since the
  // string "/g" is no set of overrides, and is then read as one set for the whole app.
  if (auto per_profile = json::read_map_of(v, launch_overrides_from_json)) return per_profile;
  if (auto one = launch_overrides_from_json(v)) {
    std::map<std::string, LaunchOverrides> out;
    out.emplace("", std::move(*one));
    return out;
  }
  // The errors of both attempts are dropped; the caller learns which entry is wrong, not which key
  // inside it.
  return std::unexpected(json::error_at(v, "data did not match any variant of untagged enum Entry"));
}

// An empty vector gives an empty array, so "args" is written even when there are none.
Value string_list(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& s : items) out.push(s);
  return out;
}

Value string_map(const std::map<std::string, std::string>& items) {
  Value out = Value::object();
  for (const auto& [k, s] : items) out.set(k, s);
  return out;
}

// Writes the forms shortcut_choice_from_json reads: a bare string for the two variants without
// data, and an object with a nested "path" for a placed one. Only the placed case can fail.
std::expected<Value, std::string> shortcut_choice_to_json(const ShortcutChoice& c) {
  switch (c.kind) {
    case ShortcutChoice::Kind::unplaced: return Value("unplaced");
    case ShortcutChoice::Kind::deleted: return Value("deleted");
    case ShortcutChoice::Kind::placed: break;
  }
  auto path = path_text(c.path);
  if (!path) return std::unexpected(path.error());
  Value inner = Value::object();
  inner.set("path", std::move(*path));
  Value out = Value::object();
  out.set("placed", std::move(inner));
  return out;
}

}  // namespace

std::expected<LaunchOverrides, JsonError> launch_overrides_from_json(const Value& v) {
  LaunchOverrides o;
  RecordReader r(v, "struct LaunchOverrides");
  // The list is accepted under either name, but launch_overrides_to_json writes "args" alone, so
  // loading and saving a file moves it to that name.
  r.alias("args", "extra_args");
  r.field("args", o.args);
  r.field("env", o.env);
  r.field("working_dir", o.working_dir);
  r.field("executable", o.executable);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return o;
}

// A game without an id, a name or an executable is refused; arguments, working folder and
// environment may be absent.
std::expected<CustomGame, JsonError> custom_game_from_json(const Value& v) {
  CustomGame g;
  RecordReader r(v, "struct CustomGame");
  r.required("id", g.id);
  r.required("name", g.name);
  r.required("executable", g.executable);
  r.field("args", g.args);
  r.field("working_dir", g.working_dir);
  r.field("env", g.env);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return g;
}

std::expected<AllowedProject, JsonError> allowed_project_from_json(const Value& v) {
  AllowedProject p;
  RecordReader r(v, "struct AllowedProject");
  // The keys of this record are in camel case, unlike the rest of the settings, and have to match
  // those in allowed_project_to_json exactly.
  r.required("projectPath", p.project_path);
  r.field("projectName", p.project_name);
  r.required("signer", p.signer);
  r.field("imageName", p.image_name);
  r.required("addedAt", p.added_at);
  r.field("expiresAt", p.expires_at);
  r.field("lastUsedAt", p.last_used_at);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return p;
}

// Of the top-level keys only default_install_dir is required. A file without it fails as a whole,
// and read_settings then falls back to defaults.
std::expected<Settings, JsonError> settings_from_json(const Value& v) {
  Settings s;
  // Set before any key is read, so that a file without ugc_cache_dir gets the resolved folder
  // while one that has the key overrides it.
  s.ugc_cache_dir = resolve_ugc_cache_dir();
  RecordReader r(v, "struct Settings");
  // Both names fill bandwidth_cap_mb_per_sec, which is only an input: read_settings turns it into
  // the byte cap and clears it.
  r.alias("bandwidth_cap_mb_per_sec", "bandwidth_cap_mbps");
  r.field("schema_version", s.schema_version);
  r.required("default_install_dir", s.default_install_dir);
  r.field("ugc_cache_dir", s.ugc_cache_dir);
  r.field("bandwidth_cap_bytes_per_sec", s.bandwidth_cap_bytes_per_sec);
  r.field("bandwidth_cap_mb_per_sec", s.bandwidth_cap_mb_per_sec);
  r.field("pause_during_gameplay", s.pause_during_gameplay);
  r.field("selected_branches", s.selected_branches);
  r.field("selected_profiles", s.selected_profiles);
  // The outer map is keyed by app, and entry_from_json yields the inner map keyed by profile. The
  // unary plus turns the lambda, which captures nothing, into a plain function pointer.
  r.field("launch_overrides", s.launch_overrides,
          +[](const Value& x) { return json::read_map_of(x, entry_from_json); });
  r.field("custom_games", s.custom_games,
          +[](const Value& x) { return json::read_list_of(x, custom_game_from_json); });
  r.field("notifications", s.notifications, notifications_from_json);
  r.field("log_level", s.log_level);
  r.field("dev_mode", s.dev_mode);
  r.field("dev_api_base_url", s.dev_api_base_url);
  r.field("session_channel_enabled", s.session_channel_enabled);
  r.field("allowed_projects", s.allowed_projects,
          +[](const Value& x) { return json::read_list_of(x, allowed_project_from_json); });
  r.field("steamvr_library", s.steamvr_library);
  r.field("desktop_shortcuts", s.desktop_shortcuts);
  r.field("start_menu_shortcuts", s.start_menu_shortcuts);
  r.field("game_shortcuts", s.game_shortcuts,
          +[](const Value& x) { return json::read_map_of(x, game_shortcuts_from_json); });
  // On an error the partly filled record is discarded, so a caller gets either a complete Settings
  // or none.
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return s;
}

// Has no failing branch, since working_dir and executable are written as they are here; in
// CustomGame the fields of those names go through path_text.
std::expected<Value, std::string> launch_overrides_to_json(const LaunchOverrides& o) {
  Value out = Value::object();
  out.set("args", string_list(o.args));
  out.set("env", string_map(o.env));
  // An unset value is left out rather than written as null, and reads back as unset.
  if (o.working_dir) out.set("working_dir", *o.working_dir);
  if (o.executable) out.set("executable", *o.executable);
  return out;
}

// Either path can end the write: the executable, or the working folder when one is set. The
// half-built object is then dropped.
std::expected<Value, std::string> custom_game_to_json(const CustomGame& g) {
  auto exe = path_text(g.executable);
  if (!exe) return std::unexpected(exe.error());
  Value out = Value::object();
  out.set("id", g.id);
  out.set("name", g.name);
  out.set("executable", std::move(*exe));
  out.set("args", string_list(g.args));
  if (g.working_dir) {
    auto wd = path_text(*g.working_dir);
    if (!wd) return std::unexpected(wd.error());
    out.set("working_dir", std::move(*wd));
  }
  out.set("env", string_map(g.env));
  return out;
}

Value allowed_project_to_json(const AllowedProject& p) {
  Value out = Value::object();
  out.set("projectPath", p.project_path);
  if (p.project_name) out.set("projectName", *p.project_name);
  out.set("signer", p.signer);
  if (p.image_name) out.set("imageName", *p.image_name);
  // The cast fixes the integer type the Value is built from, whatever type the field has.
  out.set("addedAt", static_cast<long long>(p.added_at));
  if (p.expires_at) out.set("expiresAt", static_cast<long long>(*p.expires_at));
  if (p.last_used_at) out.set("lastUsedAt", static_cast<long long>(*p.last_used_at));
  return out;
}

// Fails as a whole when any path in the record has no text form, including one inside a custom
// game or a placed shortcut. It does not write bandwidth_cap_mb_per_sec, so a cap held only there
// must be converted to bytes before saving, as read_settings does.
std::expected<Value, std::string> settings_to_json(const Settings& s) {
  auto install_dir = path_text(s.default_install_dir);
  if (!install_dir) return std::unexpected(install_dir.error());
  auto ugc = path_text(s.ugc_cache_dir);
  if (!ugc) return std::unexpected(ugc.error());

  Value out = Value::object();
  out.set("schema_version", s.schema_version);
  out.set("default_install_dir", std::move(*install_dir));
  out.set("ugc_cache_dir", std::move(*ugc));
  // A missing cap is written as an explicit null, unlike the other unset values, which are left
  // out. Both arms are wrapped in Value because a number and nullptr have no common type.
  out.set("bandwidth_cap_bytes_per_sec",
          s.bandwidth_cap_bytes_per_sec ? Value(*s.bandwidth_cap_bytes_per_sec) : Value(nullptr));
  out.set("pause_during_gameplay", s.pause_during_gameplay);
  out.set("selected_branches", string_map(s.selected_branches));
  out.set("selected_profiles", string_map(s.selected_profiles));
  Value overrides = Value::object();
  // Always writes the per-profile form. An app stored as {"working_dir": "/g"} was loaded under
  // the empty id, so it is saved as {"": {"args": [], "env": {}, "working_dir": "/g"}}.
  for (const auto& [app, profiles] : s.launch_overrides) {
    Value per_profile = Value::object();
    for (const auto& [profile, o] : profiles) {
      auto ov = launch_overrides_to_json(o);
      if (!ov) return std::unexpected(ov.error());
      per_profile.set(profile, std::move(*ov));
    }
    overrides.set(app, std::move(per_profile));
  }
  out.set("launch_overrides", std::move(overrides));
  Value games = Value::array();
  for (const auto& g : s.custom_games) {
    auto gv = custom_game_to_json(g);
    if (!gv) return std::unexpected(gv.error());
    games.push(std::move(*gv));
  }
  out.set("custom_games", std::move(games));
  Value notifications = Value::object();
  notifications.set("update_available", s.notifications.update_available);
  notifications.set("download_complete", s.notifications.download_complete);
  out.set("notifications", std::move(notifications));
  out.set("log_level", s.log_level);
  out.set("dev_mode", s.dev_mode);
  if (s.dev_api_base_url) out.set("dev_api_base_url", *s.dev_api_base_url);
  out.set("session_channel_enabled", s.session_channel_enabled);
  Value projects = Value::array();
  for (const auto& p : s.allowed_projects) projects.push(allowed_project_to_json(p));
  out.set("allowed_projects", std::move(projects));
  out.set("steamvr_library", s.steamvr_library);
  out.set("desktop_shortcuts", s.desktop_shortcuts);
  out.set("start_menu_shortcuts", s.start_menu_shortcuts);
  // This key appears only when some app has an entry, while the other maps and lists are written
  // even when empty.
  if (!s.game_shortcuts.empty()) {
    Value shortcuts = Value::object();
    for (const auto& [app, g] : s.game_shortcuts) {
      // Both places are written for each app, "unplaced" included.
      auto desktop = shortcut_choice_to_json(g.desktop);
      if (!desktop) return std::unexpected(desktop.error());
      auto start_menu = shortcut_choice_to_json(g.start_menu);
      if (!start_menu) return std::unexpected(start_menu.error());
      Value entry = Value::object();
      entry.set("desktop", std::move(*desktop));
      entry.set("start_menu", std::move(*start_menu));
      shortcuts.set(app, std::move(entry));
    }
    out.set("game_shortcuts", std::move(shortcuts));
  }
  return out;
}

}  // namespace orvane::core
