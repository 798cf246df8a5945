#pragma once

#include <expected>
#include <string>

#include "kiv-core/repo/context.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// The package-manager context the publish commands read, from the package-manager state: the kiv
// home, its config.json, the registry (the developer override included) and its credential.
std::expected<::kiv::KivContext, std::string> load_publish_context(AppState& state);

}  // namespace orvane::kiv
