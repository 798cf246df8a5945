#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-core/manifest/game_config.hpp"

namespace quarn {

// Values for "${name}" placeholders; names are compared byte for byte, and a value that is the
// empty text counts as not set.
using LaunchVars = std::map<std::string, std::string>;

// A launch profile with its placeholders filled.
struct ResolvedLaunchProfile {
  std::vector<std::string> args;           // those that expanded, in order
  std::optional<std::string> executable;   // copied, never expanded
  std::optional<std::string> working_dir;  // none when absent or when it did not expand
  std::map<std::string, std::string> env;  // the entries that expanded

  bool operator==(const ResolvedLaunchProfile&) const = default;
};

// Replaces each "${name}" with its value; "$${" writes a literal "${"; an unterminated "${"
// leaves the rest as written. None when a placeholder names a variable that is not set.
std::optional<std::string> expand_launch_vars(std::string_view text, const LaunchVars& vars);

// A placeholder that cannot be filled drops exactly the piece that holds it.
ResolvedLaunchProfile resolve_launch_profile(const LaunchProfile& profile, const LaunchVars& vars);

}  // namespace quarn
