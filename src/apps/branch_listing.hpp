#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// One branch of a game as the store lists it, passed through to the branch picker.
struct ClientBranch {
  std::string branch;
  std::string build_version;
  std::optional<std::string> description;
  std::string access;

  bool operator==(const ClientBranch&) const = default;
  platform::json::Value to_json() const;
};

std::expected<ClientBranch, platform::json::JsonError> client_branch_from_json(
    const platform::json::Value& v);

// The store's branches of a game, in the store's order; empty when signed out (or once the
// session turned out to be gone).
std::expected<std::vector<ClientBranch>, std::string> list_branches(AppState& state,
                                                                    std::string_view game_id);

}  // namespace orvane::apps
