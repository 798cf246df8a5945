#pragma once

#include <expected>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::accelerator {

// The Accelerator status the screens show, built afresh: the preferences, discovery, the
// metrics of a local Accelerator and the status itself, the file and network work on the
// blocking pool. `light` leaves out the metrics, the storage walk and the version probe.
std::expected<platform::json::Value, std::string> build_accelerator_view(AppHandle& app,
                                                                         bool light);

}  // namespace orvane::accelerator
