/*
 * Keeps the session as one secret in the desktop keyring, under an account name derived from the
 * API address. select_session_account sets that name for the process, and loading, saving and
 * clearing all use it, so it has to be chosen before them. Loading falls back to an empty session
 * when nothing usable is stored.
 */
#include "auth/session_store.hpp"

#include <mutex>
#include <shared_mutex>

#include "config/app_config.hpp"
#include "platform/json/parse.hpp"
#include "platform/log/log.hpp"

namespace orvane::auth {

namespace keyring = platform::keyring;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::auth";
constexpr std::string_view kAccount = "orvane-session";

std::shared_mutex g_account_mutex;
// Guarded by the mutex above. Until an account is selected, the default name is used.
std::optional<std::string> g_account;

}  // namespace

std::string session_account_name(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Trailing slashes are gone by now, so "host" and "host//" share one account. Other servers get
  // "@" and their address added, which keeps their sessions apart.
  if (base_url == config::kDefaultApiBaseUrl) return std::string(kAccount);
  return std::string(kAccount) + "@" + std::string(base_url);
}

void select_session_account(std::string_view base_url) {
  std::unique_lock lock(g_account_mutex);
  g_account = session_account_name(base_url);
}

std::string current_session_account() {
  std::shared_lock lock(g_account_mutex);
  return g_account.value_or(std::string(kAccount));
}

Session load_session() {
  auto text = keyring::read_secret(kKeyringService, current_session_account());
  if (!text) {
    log::debug(kLog, "no stored session", {{"error", text.error().message}});
    if (text.error().kind == keyring::KeyringError::Kind::unavailable) {
      // Without a keyring nobody stays signed in between starts; say so where users look.
      log::warn(kLog, "the desktop keyring is not available; starting signed out", {{"error", text.error().message}});
    }
    return {};
  }
  auto doc = platform::json::parse(*text);
  if (!doc) return {};
  auto session = session_from_json(*doc);
  return session ? std::move(*session) : Session{};
}

std::expected<void, keyring::KeyringError> save_session(const Session& s) {
  return keyring::write_secret(kKeyringService, current_session_account(), "Orvane Launcher session",
                               session_to_json_text(s));
}

std::expected<void, keyring::KeyringError> clear_stored_session() {
  auto removed = keyring::delete_secret(kKeyringService, current_session_account());
  // Nothing to delete counts as success, so clearing twice is fine.
  if (!removed && removed.error().kind == keyring::KeyringError::Kind::no_entry) return {};
  return removed;
}

// Changes only the session in memory; true tells the caller that it did. A schema 1 session with a
// token loses its token, expiry and children, keeps its handle and becomes schema 2, so a second
// call returns false. An empty session is left at schema 0.
bool discard_retired_session(Session& s) {
  if (s.schema >= kSessionSchema) return false;
  if (!s.token && !s.expires_at && !s.user_handle) return false;
  s.token.reset();
  s.expires_at.reset();
  s.children.clear();
  s.registered = false;
  s.schema = kSessionSchema;
  return true;
}

}  // namespace orvane::auth
