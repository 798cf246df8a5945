#pragma once

#include <optional>
#include <string_view>

#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"

namespace kiv {

// The packages in the project's Packages folder by declared name, folders in byte order of their
// names. Folders without a readable package.json, or with an empty name, are skipped; when two
// folders declare one name, the later folder's manifest takes the earlier one's place.
OrderedMap<PackageManifest> scan_embedded_packages(const UnityProject& project);

// Packages/<name>/package.json, or absent for an unsafe name or any failure.
std::optional<PackageManifest> read_embedded_package(const UnityProject& project,
                                                     std::string_view name);

}  // namespace kiv
