#pragma once

#include <expected>
#include <optional>
#include <string>

#include "api/api_error.hpp"
#include "auth/session.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::auth {

// "expired" for Unauthorized, "banned" for an account that is banned or deleted; none when the
// session stays.
std::optional<std::string> session_loss_reason(const api::ApiError& e);

// Ends a session the store API no longer accepts: once, however many calls report it. The
// failed call's token is passed so that a failure of an older session never ends a newer one.
void sign_out_session_gone(AppState& state, const std::string& reason, const std::optional<std::string>& failed_token);

// Applies the session-loss rule to a failed call made with `token`.
void apply_session_loss(AppState& state, const api::ApiError& e, const std::optional<std::string>& token);

void emit_session_changed(AppState& state, const Session& session, const std::string& reason);

SessionView current_session(AppState& state);
std::expected<platform::json::Value, std::string> fetch_profile(AppState& state);
std::expected<void, std::string> logout(AppState& state);

// The session token, for a thread that runs no tasks.
std::optional<std::string> session_token_blocking(AppState& state);

}  // namespace orvane::auth
