#include "apps/dev_endpoint_commands.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "apps/endpoint_url.hpp"
#include "apps/settings_answer.hpp"
#include "auth/session_store.hpp"
#include "config/endpoint_check.hpp"
#include "ipc/peer_access_admin.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::apps {

namespace log = platform::log;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

constexpr std::string_view kLog = "orvane::settings";

// The override as given, trimmed, once it is known to be an http or https URL.
std::expected<std::optional<std::string>, std::string> validated_override(
    const std::optional<std::string>& base_url) {
  if (!base_url) return std::optional<std::string>();
  const std::string trimmed(platform::text::trim(*base_url));
  auto scheme = absolute_url_scheme(trimmed);
  if (!scheme) return std::unexpected(fmt::format("Invalid URL: {}", scheme.error()));
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(std::string("Endpoint must be an http:// or https:// URL"));
  }
  if (auto problem = config::endpoint_problem(trimmed)) return std::unexpected(std::move(*problem));
  return std::optional<std::string>(trimmed);
}

// The live endpoint for the stored override, rebuilt from the configured one.
config::ApiConfig endpoint_for(const AppState& state,
                               const std::optional<std::string>& override_url) {
  config::ApiConfig api{state.builtin_api_base_url, state.builtin_auth_url};
  if (override_url) config::apply_dev_endpoint(api, *override_url);
  return api;
}

void set_dev_mode_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto enabled = call.args().boolean("enabled");
  if (!enabled) return call.fail(enabled.error());
  answer_settings(call, set_dev_mode(*state, *enabled));
}

void set_dev_endpoint_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto base_url = call.args().optional_text("baseUrl");
  if (!base_url) return call.fail(base_url.error());
  answer_settings(call, set_dev_endpoint(*state, *base_url));
}

constexpr Command kCommands[] = {
    {"set_dev_mode", Mode::async, set_dev_mode_command},
    {"set_dev_endpoint", Mode::async, set_dev_endpoint_command},
};

}  // namespace

std::expected<SettingsView, std::string> set_dev_mode(AppState& state, bool enabled) {
  // Unsigned programs are let in only in developer mode: their grants go with it.
  if (!enabled) ipc::revoke_all_grants(state);
  auto settings = state.settings.lock();
  settings->dev_mode = enabled;
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  log::info(kLog, "developer mode toggled", {{"dev_mode", enabled}});
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::expected<SettingsView, std::string> set_dev_endpoint(
    AppState& state, const std::optional<std::string>& base_url) {
  auto wanted = validated_override(base_url);
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  {
    auto settings = state.settings.lock();
    if (!settings->dev_mode) return std::unexpected(std::string("Developer mode is off"));
    if (settings->dev_api_base_url == *wanted) {
      auto registry = state.launcher_state.lock();
      return build_settings_view(*settings, *registry);
    }
  }
  // The session lock is never held together with the settings lock, so the settings are let go
  // while it is read; another settings command may run in between.
  const bool signed_in = auth::is_signed_in(*state.session.lock());

  auto settings = state.settings.lock();
  settings->dev_api_base_url = *wanted;
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  const std::string shown = wanted->value_or("<cleared - production>");
  if (signed_in) {
    log::warn(kLog, "developer endpoint override changed; applies on next start",
              {{"endpoint", shown}});
  } else {
    // Nobody is signed in, so nothing is bound to the old endpoint: switch now, keep the
    // session of the new endpoint under its own keyring account, and drop a sign-in started
    // against the old one.
    config::ApiConfig api = endpoint_for(state, *wanted);
    auth::select_session_account(api.base_url);
    state.api_endpoint.replace(std::move(api));
    state.pending_sign_in.lock()->reset();
    log::warn(kLog, "developer endpoint override changed; applied now (signed out)",
              {{"endpoint", shown}});
  }
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

std::span<const Command> dev_endpoint_commands() {
  return kCommands;
}

}  // namespace orvane::apps
