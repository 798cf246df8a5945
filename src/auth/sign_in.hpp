#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::auth {

// 32 characters from A-Z, a-z and 0-9, drawn from the system's secure random source.
std::string new_state_value();
// The page URL, then "?" (or "&" when it already has a query) and client, state, redirect and
// callback.
std::string build_login_url(std::string_view page_url, std::string_view state);

// {state, url, opened}; opens the sign-in page in the browser. Fails, starting no attempt, only
// when the sign-in page's server does not answer at all.
std::expected<platform::json::Value, std::string> begin_login(AppState& state);
void cancel_login(AppState& state);
// Whether a sign-in could start now, asked of the sign-in page's server as begin_login does:
// the text begin_login would fail with when it does not answer, else nothing. Starts no attempt.
std::optional<std::string> sign_in_unreachable(AppState& state);

// The deep-link callback of a sign-in: checked against the attempt in flight, then redeemed.
// A child credential of the session now signed in for every attached client that may have one,
// one after another (session/tokenUpdated).
void push_fresh_credentials(AppState& state);

void handle_auth_callback(AppState& state, const std::string& code, const std::string& link_state);
// A sign-in callback without a usable code or state. It ends the attempt only when it carries
// the attempt's own state: any web page can open a bare ov-launcher://auth. `keys` is the
// link's list of query keys, for the log.
void report_unreadable_auth_callback(AppState& state, const std::optional<std::string>& link_state,
                                     std::string_view keys);

void emit_login_finished(AppState& state, const SessionView& view, const std::optional<std::string>& error,
                         const std::optional<std::string>& warning);

}  // namespace orvane::auth
