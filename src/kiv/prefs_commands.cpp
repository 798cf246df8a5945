/*
 * Shows and changes the launcher's preferences and the approvals stored in the package manager's
 * config. A command reads its arguments, passes them to a function that does the work, and answers
 * with that function's result. Both changing paths end by building the view again from a freshly
 * loaded config, so the interface gets the stored state and not an echo of its request.
 */
#include "kiv/prefs_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/header_secrets.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/approvals.hpp"
#include "kiv/command_answer.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/launcher_prefs.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

constexpr std::string_view kOverrideRefused =
    "the registry override must be https, or plain http on this machine (localhost)";

std::string invalid_update(std::string_view reason) {
  return fmt::format("invalid args `update` for command `kiv_set_prefs`: {}", reason);
}

// Missing and null both give an empty optional, which later means "leave this preference as it
// is"; a value of another type is an error. Null therefore cannot clear a text preference: an
// empty string does that.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value* v,
                                                                     std::string_view name) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string())
    return std::unexpected(invalid_update(fmt::format("`{}` is not a string", name)));
  return v->as_string();
}

std::expected<std::optional<bool>, std::string> optional_flag(const json::Value* v,
                                                              std::string_view name) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_bool())
    return std::unexpected(invalid_update(fmt::format("`{}` is not a boolean", name)));
  return v->as_bool();
}

}  // namespace

// The view has the override as stored, null when unset, beside the registry URL in effect. Of the
// API key it tells only whether one can be read, never the key itself.
std::expected<json::Value, std::string> build_prefs_view(AppState& state) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  const LauncherPrefs prefs = load_launcher_prefs(*config);
  json::Value view = json::Value::object();
  view.set("projectsDir", platform::text::to_utf8_lossy(default_projects_dir(prefs).string()));
  view.set("prerelease", prefs.prerelease);
  view.set("setupComplete", prefs.setup_complete);
  view.set("devRegistryUrl",
           prefs.dev_registry_url ? json::Value(*prefs.dev_registry_url) : json::Value());
  view.set("registryUrl", effective_registry_url(state, prefs));
  view.set("kivHome", platform::text::to_utf8_lossy(home->string()));
  view.set("approvedPublishers", text_list(config->approvals.publishers));
  view.set("approvedRepositories", text_list(config->approvals.repositories));
  view.set("cliKeyStored", ::kiv::read_api_key().has_value());
  return view;
}

std::expected<LauncherPrefsUpdate, std::string> read_prefs_update(const json::Value& v) {
  // The indexes follow the order the array form must have. An object may leave members out and
  // unknown ones are ignored, but an array needs exactly 4 values: [null, true, null, null]
  // changes only `prerelease`.
  const json::Value* members[4] = {nullptr, nullptr, nullptr, nullptr};
  if (v.is_object()) {
    members[0] = v.find("projectsDir");
    members[1] = v.find("prerelease");
    members[2] = v.find("setupComplete");
    members[3] = v.find("devRegistryUrl");
  } else if (v.is_array()) {
    if (v.size() != 4)
      return std::unexpected(
          invalid_update(fmt::format("an array of {} values, expected 4", v.size())));
    for (std::size_t i = 0; i < 4; ++i) members[i] = &v[i];
  } else {
    return std::unexpected(invalid_update("expected an object"));
  }
  LauncherPrefsUpdate update;
  auto dir = optional_text(members[0], "projectsDir");
  if (!dir) return std::unexpected(dir.error());
  auto pre = optional_flag(members[1], "prerelease");
  if (!pre) return std::unexpected(pre.error());
  auto setup = optional_flag(members[2], "setupComplete");
  if (!setup) return std::unexpected(setup.error());
  auto dev = optional_text(members[3], "devRegistryUrl");
  if (!dev) return std::unexpected(dev.error());
  // The values are matched to fields by position. The two flags have the same type, so swapping
  // them or their fields would still compile.
  return LauncherPrefsUpdate{*dir, *pre, *setup, *dev};
}

std::expected<json::Value, std::string> set_prefs(AppState& state,
                                                  const LauncherPrefsUpdate& update) {
  auto changed =
      change_launcher_prefs([&](LauncherPrefs& prefs) -> std::expected<void, std::string> {
        // An absent member changes nothing, while a blank one clears the stored folder. " /work "
        // is stored as "/work", and "  " resets the preference.
        if (update.projects_dir) {
          const std::string_view dir = platform::text::trim(*update.projects_dir);
          prefs.projects_dir = dir.empty() ? std::nullopt : std::optional<std::string>(dir);
        }
        if (update.prerelease) prefs.prerelease = *update.prerelease;
        if (update.setup_complete) prefs.setup_complete = *update.setup_complete;
        if (update.dev_registry_url) {
          const std::string_view url = platform::text::trim(*update.dev_registry_url);
          // Emptiness is tested before the URL rule, so that an override can be removed: an empty
          // text asks for no registry and need not pass as a URL.
          if (url.empty()) {
            prefs.dev_registry_url.reset();
          } else if (!is_allowed_registry_url(url)) {
            return std::unexpected(std::string(kOverrideRefused));
          } else {
            prefs.dev_registry_url = std::string(url);
          }
        }
        return {};
      });
  if (!changed) return std::unexpected(changed.error());
  return build_prefs_view(state);
}

std::expected<json::Value, std::string> revoke_approval(AppState& state, const std::string& key) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  {
    // The lock is held over load, change and save, because a change made by another holder between
    // the load and the save would be overwritten. The block ends before the view is built, so the
    // view's own load runs without the lock.
    std::lock_guard lock(kiv_config_lock());
    auto config = ::kiv::load_config(*home);
    if (!config) return std::unexpected(config.error().message());
    // The prefix picks the list, and the rest of the key is the entry. The numbers are the prefix
    // lengths: 5 for "repo:" and 10 for "publisher:", so "publisher:abc" removes "abc". They must
    // change together with the prefixes. A publisher that is not in the list removes nothing and
    // still counts as success.
    if (key.starts_with("repo:")) {
      remove_repository_approval(config->approvals, std::string_view(key).substr(5));
    } else if (key.starts_with("publisher:")) {
      std::erase(config->approvals.publishers, key.substr(10));
    } else {
      // Leaves before the save, so a key of another form does not touch the stored config.
      return std::unexpected(fmt::format("`{}` is not an approval", key));
    }
    if (auto saved = ::kiv::save_config(*home, *config); !saved)
      return std::unexpected(saved.error().message());
  }
  return build_prefs_view(state);
}

void kiv_prefs_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  answer(call, build_prefs_view(*state));
}

// The argument is read and type-checked in full before set_prefs runs, so a wrong type in the last
// member keeps the earlier ones from being applied.
void kiv_set_prefs_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto member = call.args().record("update");
  if (!member) return call.fail(member.error());
  auto update = read_prefs_update(**member);
  if (!update) return call.fail(update.error());
  answer(call, set_prefs(*state, *update));
}

void kiv_revoke_approval_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto key = call.args().text("key");
  if (!key) return call.fail(key.error());
  // The key goes on exactly as it came, without the trimming that texts in set_prefs get, so it
  // has to match the stored approval's key form.
  answer(call, revoke_approval(*state, *key));
}

}  // namespace orvane::kiv
