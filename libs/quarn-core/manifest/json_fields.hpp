#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/value.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

// JSON forms shared by the version manifest and the install state file.
namespace quarn::json_fields {

using orvane::platform::json::JsonError;
using orvane::platform::json::Value;

// Documents are parsed keeping repeated keys, since the rule differs by place: a record refuses a
// member given twice, a free map (a profile's env, a depot's files) keeps the last value.
// A document of more than `max_values` values is refused.
std::expected<Value, JsonError> parse_document(
    std::string_view text, std::size_t max_values = orvane::platform::json::kDefaultMaxValues);
// "duplicate field `k`" for an object that holds a key twice; call it before reading a record.
std::expected<void, JsonError> refuse_repeated_members(const Value& v);
// A free map of strings, the last of a repeated key winning.
std::expected<std::map<std::string, std::string>, JsonError> read_free_string_map(const Value& v);
std::expected<std::map<std::string, Multihash>, JsonError> read_free_multihash_map(const Value& v);

// A multihash text; any other string fails with "invalid multihash".
std::expected<Multihash, JsonError> read_multihash(const Value& v);
std::expected<std::optional<Multihash>, JsonError> read_optional_multihash(const Value& v);
// "windows", "linux" or "mac"; another name fails naming the three.
std::expected<Platform, JsonError> read_platform(const Value& v);
std::expected<std::optional<Platform>, JsonError> read_optional_platform(const Value& v);
std::expected<std::vector<Platform>, JsonError> read_platform_list(const Value& v);

std::expected<LaunchProfile, JsonError> read_launch_profile(const Value& v);
std::expected<GameConfig, JsonError> read_game_config(const Value& v);

// Members in the order id, name, platform, executable, args, env, working_dir; absent and empty
// ones are left out.
Value launch_profile_to_json(const LaunchProfile& p);
Value game_config_to_json(const GameConfig& c);

}  // namespace quarn::json_fields
