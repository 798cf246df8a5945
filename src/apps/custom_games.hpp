#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/settings/settings.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// A user-added game as the interface sends it for adding or editing.
struct CustomGameInput {
  std::string name;
  std::string executable;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;
};

// An object, or an array of two to five values in field order.
std::expected<CustomGameInput, platform::json::JsonError> custom_game_input_from_json(
    const platform::json::Value& v);

// Checks and tidies the input into the stored game with this id: the executable must be an
// absolute path of an existing regular file, a working folder must exist; blanks are trimmed,
// blank arguments and environment names dropped, a blank name taken from the executable.
std::expected<core::CustomGame, std::string> build_custom_game(const CustomGameInput& input,
                                                               std::string id);

std::expected<core::CustomGame, std::string> add_custom_game(AppState& state,
                                                             const CustomGameInput& game);
std::expected<core::CustomGame, std::string> update_custom_game(AppState& state,
                                                                std::string_view id,
                                                                const CustomGameInput& game);
std::expected<void, std::string> remove_custom_game(AppState& state, std::string_view id);
std::vector<core::CustomGame> list_custom_games(AppState& state);

}  // namespace orvane::apps
