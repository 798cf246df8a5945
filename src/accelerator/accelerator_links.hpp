#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/accelerator/project_linking.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::accelerator {

// One sweep of the known projects (or of `only`) under kiv_config_lock(), held from the load of
// the preferences through discovery and every project rewrite to their save. Blocking.
std::expected<::kiv::accelerator::AcceleratorLinkSweep, std::string> sweep_accelerator_links(
    const std::optional<std::filesystem::path>& only);

// Puts back one project's own settings under the same lock and saves; the unlinked path texts.
// Blocking.
std::expected<std::vector<std::string>, std::string> unlink_project(
    const std::filesystem::path& project);

// Called once at start-up: keeps the handle for refresh_accelerator_project (until its runtime
// shuts down) and, 25 seconds later, sweeps every project when linking is on or something is
// linked.
void spawn_accelerator_sweep(AppHandle& app);
// The same with another delay, for tests.
void spawn_accelerator_sweep(AppHandle& app, std::chrono::milliseconds delay);

// Sweeps this one project in the background after the package manager recorded it; tells the
// interface only when the sweep changed something. Returns at once; does nothing before
// spawn_accelerator_sweep.
void refresh_accelerator_project(const std::filesystem::path& project);

}  // namespace orvane::accelerator
