#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "launcher-core/settings/settings.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::game {

// One set of launch options of a game's profile: what settings.json keeps per profile.
using LaunchOptions = core::LaunchOverrides;

// Reads "args" (or the older "extra_args"), "env", "working_dir" and "executable".
std::expected<LaunchOptions, platform::json::JsonError> launch_options_from_json(
    const platform::json::Value& v);
platform::json::Value launch_options_to_json(const LaunchOptions& options);

// The options in force for a profile, the profile's own values, and whether they differ.
struct LaunchOptionsView {
  LaunchOptions values;
  LaunchOptions defaults;
  bool customized = false;

  platform::json::Value to_json() const;
};

// The profile's own values: the first linux profile with this id, else the first linux profile,
// else nothing at all.
LaunchOptions profile_defaults(AppState& state, std::string_view game_id,
                               std::string_view profile_id);

LaunchOptionsView get_launch_options(AppState& state, std::string_view game_id,
                                     std::string_view profile_id);
// Stores the options, or removes the stored ones when they equal the defaults; fails with the
// settings save error's text (the change stays in memory).
std::expected<LaunchOptionsView, std::string> set_launch_options(AppState& state,
                                                                 std::string_view game_id,
                                                                 std::string_view profile_id,
                                                                 LaunchOptions options);

}  // namespace orvane::game
