#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn-core/state/install_state.hpp"
#include "quarn-core/types/platform.hpp"
#include "quarn-core/update/loaded_depot.hpp"
#include "updates/install_progress.hpp"

namespace orvane::updates {

// What an update will lay down and which recorded files it will take away, from the new
// manifests and the install state before the run.
InstallProgress::Plan build_install_plan(const std::vector<quarn::LoadedDepot>& depots,
                                         quarn::Platform platform,
                                         const std::optional<quarn::InstallState>& previous);

}  // namespace orvane::updates
