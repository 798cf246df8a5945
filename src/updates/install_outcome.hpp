#pragma once

#include <optional>
#include <string>

#include "platform/json/value.hpp"

namespace orvane::updates {

// The answer of an install or update: what is installed now, or that the run was stopped.
struct InstallOutcome {
  std::string version;
  std::string branch;
  std::string install_dir;
  bool up_to_date_before = false;
  std::optional<std::string> installed_version_after;
  bool paused = false;
  bool discarded = false;

  bool operator==(const InstallOutcome&) const = default;
  platform::json::Value to_json() const;
};

}  // namespace orvane::updates
