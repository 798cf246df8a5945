/*
 * Assembles what one package-manager command needs. load_kiv_state reads the configuration from
 * the kiv home, takes the launcher preferences out of it, settles the registry URL and builds the
 * context around them. The context also gets a credential that asks the launcher's session for its
 * token and a lookup for header secrets. Failing to find the home or read the configuration comes
 * back as message text, before any context exists.
 */
#include "kiv/kiv_state.hpp"

#include "app/app_state.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/header_secrets.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/kiv_progress.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/whatwg_url.hpp"

namespace orvane::kiv {

// Having no session token is a success with an empty optional, not an error. The session lock is
// held only while the token is read.
std::expected<std::optional<std::string>, ::kiv::KivError> SessionCredential::authorization() {
  auto token = auth::session_token(*state_->session.lock());
  if (!token) return std::optional<std::string>{};
  return std::optional<std::string>("Bearer " + *token);
}

// Success without a value: this credential has no renewed token to offer.
std::expected<std::optional<std::string>, ::kiv::KivError>
SessionCredential::refresh_authorization() {
  return std::optional<std::string>{};
}

bool is_allowed_registry_url(std::string_view text) {
  auto url = platform::url::read_whatwg_url(platform::text::trim(text));
  if (!url || !url->host) return false;
  if (url->scheme == "https") return !url->host->empty();
  if (url->scheme == "http")
    return url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
  return false;
}

std::string effective_registry_url(AppState& state, const LauncherPrefs& prefs) {
  const bool dev_mode = state.settings.lock()->dev_mode;
  if (dev_mode && prefs.dev_registry_url && is_allowed_registry_url(*prefs.dev_registry_url)) {
    return std::string(
        ::kiv::without_trailing_slashes(platform::text::trim(*prefs.dev_registry_url)));
  }
  return state.config.kiv.registry_url;
}

std::expected<KivState, std::string> load_kiv_state(const std::shared_ptr<AppState>& state,
                                                    AppHandle* app, bool offline) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  KivState out;
  // Must come before the config is moved into the context below.
  out.prefs = load_launcher_prefs(*config);
  const std::string url = effective_registry_url(*state, out.prefs);
  out.context =
      ::kiv::new_kiv_context(*home, std::move(*config), url, state->config.kiv.registry_public_key);
  out.context.registry_credential = std::make_shared<SessionCredential>(state);
  out.context.header_secrets = std::make_shared<const ::kiv::HeaderSecretLookup>(
      [](std::string_view repo, std::string_view name) {
        return ::kiv::read_header_secret(repo, name);
      });
  out.context.offline = offline;
  // Project operations give the window: their downloads report progress to it.
  if (app != nullptr) out.context.progress = kiv_progress_hook(*app);
  {
    auto registry = state->launcher_state.lock();
    auto it = registry->installed_apps.find(state->config.content.game_id);
    if (it != registry->installed_apps.end() && it->second.installed_version) {
      out.pellix_version = ::kiv::parse_version(*it->second.installed_version);
    }
  }
  return out;
}

}  // namespace orvane::kiv
