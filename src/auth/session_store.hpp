#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "platform/keyring/keyring.hpp"

namespace orvane::auth {

inline constexpr std::string_view kKeyringService = "com.orvane.launcher";

// "orvane-session" for the production API, "orvane-session@<base url>" for any other, so that a
// developer endpoint keeps a session of its own.
std::string session_account_name(std::string_view base_url);
void select_session_account(std::string_view base_url);
std::string current_session_account();

// The stored session of the current account; the empty session when there is none or it cannot
// be read.
Session load_session();
std::expected<void, platform::keyring::KeyringError> save_session(const Session& s);
// Deletes the stored session. An entry that is not there counts as deleted; any other failure is
// reported.
std::expected<void, platform::keyring::KeyringError> clear_stored_session();
// Empties a session of a retired layout (schema below 2 with anything set); true when it did.
bool discard_retired_session(Session& s);

}  // namespace orvane::auth
