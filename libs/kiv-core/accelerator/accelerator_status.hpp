#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kiv-core/accelerator/accelerator_metrics.hpp"
#include "kiv-core/accelerator/accelerator_pages.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"

namespace orvane::platform::json {
class Value;
}

namespace kiv::accelerator {

// Whether the install's endpoint answers: the local cache port within 400 ms, or a remote
// endpoint's first address within 800 ms (its name resolution bounded as well).
bool accelerator_reachable(const AcceleratorInstall& install);

// The places the page keywords open: the dashboard (when installed here), the install and
// storage folders, and the downloaded installer when it is there. Reads only the installer's
// file status.
AcceleratorPlaces accelerator_places(const AcceleratorInstall& install);

// The status the Accelerator screens show, keys in their fixed order. `projects` are the known
// project paths in list order. `light` leaves out the storage walk and the version probe (the
// caller leaves out the metrics). Blocking.
orvane::platform::json::Value build_accelerator_status(
    const AcceleratorInstall& install, const std::vector<std::string>& projects,
    const std::optional<AcceleratorMetrics>& metrics, bool light);

}  // namespace kiv::accelerator
