#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

struct LibraryDepot {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> category;
  std::optional<bool> default_install;
  std::optional<std::string> platform;

  bool operator==(const LibraryDepot&) const = default;
  platform::json::Value to_json() const;
};

// One entry of the library screen: a store game, a user-added game (custom) or a game still
// installed here that the store no longer lists (installed_only).
struct LibraryGame {
  std::string id;
  std::optional<std::string> display_name;
  std::vector<LibraryDepot> depots;
  bool custom = false;
  bool installed_only = false;
  std::optional<std::string> installed_version;

  bool operator==(const LibraryGame&) const = default;
  platform::json::Value to_json() const;
};

std::expected<LibraryDepot, platform::json::JsonError> library_depot_from_json(
    const platform::json::Value& v);
std::expected<LibraryGame, platform::json::JsonError> library_game_from_json(
    const platform::json::Value& v);

// The account's store games in the store's order, then the user-added games in their order,
// then the installed games the list does not hold yet, by app id. Signed out, or once the
// session turned out to be gone, only the local entries.
std::expected<std::vector<LibraryGame>, std::string> get_library(AppState& state);

}  // namespace orvane::apps
