/*
 * Builds the table of plugin commands the page may call and decides single calls against it.
 * interface_permissions fills the grants and the scopes they point to by key. vet finds the grants
 * that apply to the calling window, a deny winning over an allow, and hands back copies of their
 * scopes. check_open_url and check_open_path then test one target against those copies, so they
 * need the AllowedCall that vet returned for the same call.
 */
#include "manifest/interface_permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "manifest/glob.hpp"

namespace orvane::manifest {

namespace {

namespace json = platform::json;

// Used both to build the table's keys and to recognise plugin commands in vet, so the two stay in
// step.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kMainWindow = "main";
// These numbers only tie a grant to its set in command_scopes; they must differ from each other.
constexpr std::uint64_t kUnityHubScope = 1;
constexpr std::uint64_t kAnyPathScope = 2;

// Holds references only. The names are literals, and the arrays behind the lists live as long as
// kUnscoped because it has static storage; a copy of a temporary PluginCommands would be left with
// a dangling list.
struct PluginCommands {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// What the interface may call: the framework areas' and the plugins' default sets, the window
// operations its own title bar needs (close, hide, minimize, set_focus, show, start_dragging),
// the message and open dialogs (no save dialog) and the opener, which is listed apart.
// Maximising goes only through internal_toggle_maximize; no setter but set_focus is granted.
// clang-format off
const PluginCommands kUnscoped[] = {
    {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"cli", {"cli_matches"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
        "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
        "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
        "permission_state", "register_action_types", "register_listener", "remove_active",
        "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
        "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor",
        "cursor_position", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
        "set_focus", "show", "start_dragging", "theme", "title"}},
};
// clang-format on

CommandGrant main_window_grant(std::optional<std::uint64_t> scope = std::nullopt) {
  // The webview list stays empty and so matches nothing: the grant rests on the window label
  // alone, and "main" has no "*", so the label must be exactly that.
  return CommandGrant{{std::string(kMainWindow)}, {}, GrantOrigin::local, scope};
}

// The key format vet searches for: "window" and "hide" give "plugin:window|hide".
std::string identifier(std::string_view plugin, std::string_view command) {
  return fmt::format("{}{}|{}", kPluginPrefix, plugin, command);
}

// The object gets one field, so a "url" entry can never match when a "path" is being checked, and
// the other way round.
ScopeEntry entry(std::string_view field, std::string_view pattern) {
  ScopeEntry e = json::Value::object();
  e.set(std::string(field), json::Value(pattern));
  return e;
}

// An empty pattern list gives false.
bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, text); });
}

// Whether one of the entries has `field` and its pattern matches `text`.
bool entries_match(const std::vector<ScopeEntry>& entries, std::string_view field,
                   std::string_view text) {
  // An entry without the field, or with something other than a string in it, matches nothing, in
  // allow and deny lists alike.
  return std::ranges::any_of(entries, [&](const ScopeEntry& e) {
    const json::Value* pattern = e.find(field);
    return pattern != nullptr && pattern->is_string() && glob_match(pattern->as_string(), text);
  });
}

// Pools the command scopes and the global scope, then asks for at least one matching allow and no
// matching deny. With no sets at all the target is refused.
std::expected<void, std::string> check_open(std::string_view field, std::string_view target,
                                            const AllowedCall& scopes,
                                            std::optional<std::string_view> program) {
  // Pointers into `scopes`, which outlives this call, so no set is copied.
  std::vector<const ScopeSet*> sets;
  for (const auto& s : scopes.command_scopes) sets.push_back(&s);
  if (scopes.global_scope) sets.push_back(&*scopes.global_scope);
  const bool allowed = std::ranges::any_of(
      sets, [&](const ScopeSet* s) { return entries_match(s->allow, field, target); });
  // Denies are looked for in every set, so one in the global scope also overrules an allow from a
  // command scope.
  const bool denied = std::ranges::any_of(
      sets, [&](const ScopeSet* s) { return entries_match(s->deny, field, target); });
  if (allowed && !denied) return {};
  std::string message = fmt::format("Not allowed to open {} {}", field, target);
  if (program) message += fmt::format(" with {}", *program);
  return std::unexpected(std::move(message));
}

}  // namespace

InterfacePermissions interface_permissions() {
  InterfacePermissions p;
  for (const auto& [plugin, commands] : kUnscoped) {
    for (const auto command : commands) {
      // emplace keeps an existing key, so a command listed twice would still have one grant.
      p.allowed.emplace(identifier(plugin, command), std::vector{main_window_grant()});
    }
  }
  // The opener is limited by scopes: any path for open_path; for open_url the global web and
  // mail schemes plus Unity Hub's links.
  p.allowed.emplace(identifier("opener", "open_path"),
                    std::vector{main_window_grant(kAnyPathScope)});
  p.allowed.emplace(identifier("opener", "open_url"),
                    std::vector{main_window_grant(), main_window_grant(kUnityHubScope)});
  p.allowed.emplace(identifier("opener", "reveal_item_in_dir"), std::vector{main_window_grant()});

  // The keys here must be the ones the grants carry: vet passes over a scope number that has no
  // set, without an error.
  p.command_scopes.emplace(kUnityHubScope, ScopeSet{{entry("url", "unityhub://*")}, {}});
  p.command_scopes.emplace(kAnyPathScope, ScopeSet{{entry("path", "**")}, {}});
  // Keyed by the bare plugin name, so vet attaches this set to each granted opener command. For
  // open_path it changes nothing, as its entries have no "path" field.
  p.global_scopes.emplace("opener", ScopeSet{{entry("url", "mailto:*"), entry("url", "tel:*"),
                                              entry("url", "http://*"), entry("url", "https://*")},
                                             {}});
  return p;
}

std::expected<AllowedCall, std::string> InterfacePermissions::vet(std::string_view command,
                                                                  std::string_view window_label,
                                                                  bool local) const {
  // Returns before the window label and `local` are looked at, so neither of them limits the
  // program's own commands here.
  if (!command.starts_with(kPluginPrefix)) return AllowedCall{};

  // With `local` false no grant applies, deny grants included; the call is still refused, because
  // then no allow grant applies either.
  auto applies = [&](const CommandGrant& g) {
    const bool origin_ok = g.origin == GrantOrigin::local && local;
    return origin_ok && (matches_any(g.window_patterns, window_label) ||
                         matches_any(g.webview_patterns, window_label));
  };
  auto refused = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
  };

  // Must come before the allow lookup so that a deny wins. A denied entry counts only when one of
  // its grants applies to this window; interface_permissions leaves this map empty.
  if (auto d = denied.find(command); d != denied.end() && std::ranges::any_of(d->second, applies)) {
    return refused();
  }
  const auto a = allowed.find(command);
  if (a == allowed.end()) return refused();

  // Receives copies of the sets, so the result does not depend on the table staying alive.
  AllowedCall call;
  bool any = false;
  // Runs through all grants instead of stopping at the first that applies, since each may bring a
  // scope of its own.
  for (const auto& grant : a->second) {
    if (!applies(grant)) continue;
    any = true;
    // A grant without a scope lets the command run but adds no set, and it does not lift the
    // limits other scopes set.
    if (!grant.scope) continue;
    if (auto s = command_scopes.find(*grant.scope); s != command_scopes.end()) {
      call.command_scopes.push_back(s->second);
    }
  }
  if (!any) return refused();

  // "plugin:opener|open_url" becomes "opener|open_url" and then "opener", the key of the global
  // scope.
  const std::string_view rest = command.substr(kPluginPrefix.size());
  if (auto g = global_scopes.find(rest.substr(0, rest.find('|'))); g != global_scopes.end()) {
    call.global_scope = g->second;
  }
  return call;
}

// The literal "url" both selects the entry field to compare and appears in the refusal message.
std::expected<void, std::string> check_open_url(std::string_view url, const AllowedCall& scopes,
                                                std::optional<std::string_view> program) {
  return check_open("url", url, scopes, program);
}

// The path is compared as given, without normalising it. An AllowedCall from open_path accepts any
// path through "**"; one from open_url has no "path" entry and refuses them all.
std::expected<void, std::string> check_open_path(std::string_view path, const AllowedCall& scopes,
                                                 std::optional<std::string_view> program) {
  return check_open("path", path, scopes, program);
}

}  // namespace orvane::manifest
