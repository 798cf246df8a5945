#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/api_client.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// A REST GET of a store listing for the signed-in user, its reply read by `read`. True when the
// reply was read; false when nobody is signed in (no request is made) or the store no longer
// accepts the session (401, a banned or deleted account), in which case the user is signed out
// first. Any other failure is the user text of the API error.
std::expected<bool, std::string> get_store_listing(AppState& state, const std::string& route,
                                                   std::string_view label,
                                                   const api::DataReader& read);

// The application/x-www-form-urlencoded form of a path or query value: ASCII letters, digits
// and "*-._" kept, a space as "+", every other byte as "%XX".
std::string form_urlencode(std::string_view value);

}  // namespace orvane::apps
