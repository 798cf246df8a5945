#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/manifest/package_manifest.hpp"

struct AppState;

namespace orvane::unity {

// The manifest of the release a template would be made from (its newest release that is not
// yanked, a pre-release only when nothing else is offered), none when no listing offers it.
// Fails with the package manager's error text when its state cannot be had.
std::expected<std::optional<::kiv::PackageManifest>, std::string> template_manifest(
    const std::shared_ptr<AppState>& state, std::string_view name);

}  // namespace orvane::unity
