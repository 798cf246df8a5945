#pragma once

#include <expected>
#include <string>

#include "launcher-core/settings/settings.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::core {

// Reading follows the file's rules: keys matched exactly, unknown keys skipped, a key twice is
// refused by the parser, required keys must be there, and types are strict (5.0 is no integer,
// null only where a field may be none).
std::expected<Settings, platform::json::JsonError> settings_from_json(const platform::json::Value& v);
std::expected<LaunchOverrides, platform::json::JsonError> launch_overrides_from_json(
    const platform::json::Value& v);
std::expected<CustomGame, platform::json::JsonError> custom_game_from_json(
    const platform::json::Value& v);
std::expected<AllowedProject, platform::json::JsonError> allowed_project_from_json(
    const platform::json::Value& v);

// Writing fails only for a path that is not valid UTF-8.
std::expected<platform::json::Value, std::string> settings_to_json(const Settings& s);
std::expected<platform::json::Value, std::string> launch_overrides_to_json(const LaunchOverrides& o);
std::expected<platform::json::Value, std::string> custom_game_to_json(const CustomGame& g);
platform::json::Value allowed_project_to_json(const AllowedProject& p);

}  // namespace orvane::core
