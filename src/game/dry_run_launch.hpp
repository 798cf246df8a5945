#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::game {

// The outcome of a launch or a dry run; a refused launch has spawned false and its text as note.
struct DryRunLaunch {
  bool spawned = false;
  std::optional<std::string> executable;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> working_dir;
  std::optional<std::string> profile_id;
  std::optional<std::string> note;

  bool operator==(const DryRunLaunch&) const = default;
  platform::json::Value to_json() const;
};

}  // namespace orvane::game
