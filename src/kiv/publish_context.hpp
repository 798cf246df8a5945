#pragma once

#include <expected>
#include <string>

#include "kiv-core/repo/context.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// The package-manager context the publish commands read: the kiv home, its config.json and the
// application's registry URL. Stands in for the package-manager state loader until the publish
// commands take their context from it.
std::expected<::kiv::KivContext, std::string> load_publish_context(AppState& state);

}  // namespace orvane::kiv
