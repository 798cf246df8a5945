#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn-core/types/platform.hpp"

namespace quarn {

// One way of starting a game. args, env and working_dir may hold "${name}" placeholders.
struct LaunchProfile {
  std::string id;
  std::string name;
  Platform platform = Platform::linux;
  std::optional<std::string> executable;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> working_dir;

  bool operator==(const LaunchProfile&) const = default;
};

// The launch configuration of a build.
struct GameConfig {
  std::vector<LaunchProfile> launch;

  bool operator==(const GameConfig&) const = default;
};

}  // namespace quarn
