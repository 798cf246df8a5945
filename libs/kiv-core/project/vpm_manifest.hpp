#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "platform/json/value.hpp"

namespace kiv {

struct VpmLocked {
  std::string version;
  OrderedMap<std::string> dependencies;
};

// Packages/vpm-manifest.json of the older VPM package manager.
struct VpmManifest {
  OrderedMap<DependencyRequest> dependencies;
  OrderedMap<VpmLocked> locked;
  OrderedMap<orvane::platform::json::Value> extra;  // other top-level keys, in file order
  // Each entry as the file has it, so that a rewrite keeps members this reader does not know.
  OrderedMap<orvane::platform::json::Value> dependency_values;
  OrderedMap<orvane::platform::json::Value> locked_values;
};

std::expected<VpmManifest, KivError> parse_vpm_manifest(std::string_view text);
std::string to_json_text(const VpmManifest& manifest);

struct VpmMigration {
  std::vector<std::string> moved;
  std::vector<std::string> kept_in_vpm;
  bool removed = false;  // Packages/vpm-manifest.json was deleted
};

// Moves every VPM entry except the "com.vrchat." ones into the project manifest (existing
// requests and locks win), saves the project manifest, and only then rewrites the VPM file
// with what is left, or deletes it when nothing at all is left in it.
std::expected<VpmMigration, KivError> migrate_vpm_manifest(const UnityProject& project);

namespace detail {
// `between` runs after the project manifest is saved and before the VPM file is touched; its
// failure ends the migration (tests use it to stand for a crash or a failing disk).
std::expected<VpmMigration, KivError> migrate_vpm_manifest(
    const UnityProject& project, const std::function<std::expected<void, KivError>()>& between);
}  // namespace detail

}  // namespace kiv
