#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn-core/state/install_state.hpp"

namespace quarn {

// The files an earlier run put in the folder, as its install state lists them (paths as their
// manifests gave them); none without a state. Only these can be stale: what else the folder
// holds (saves, settings, mods) is the player's.
std::vector<std::string> recorded_files(const std::optional<InstallState>& previous);

}  // namespace quarn
