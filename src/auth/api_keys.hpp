#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::auth {

// The user's API keys. The secret of a new key is in the result of create_api_key once and
// nowhere else: never logged, never kept.
std::expected<platform::json::Value, std::string> list_api_keys(AppState& state);
std::expected<platform::json::Value, std::string> create_api_key(AppState& state, const std::string& name,
                                                                 const std::vector<std::string>& scopes,
                                                                 const std::optional<std::string>& expires_at);
std::expected<platform::json::Value, std::string> revoke_api_key(AppState& state, const std::string& id);

}  // namespace orvane::auth
