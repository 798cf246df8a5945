#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/unity_project.hpp"

namespace kiv {

// Packages/manifest.json, held so that whatever the package manager does not touch survives a
// rewrite: every value is the exact JSON text of the file (escapes and number forms included).
struct UpmManifest {
  OrderedMap<std::string> members;       // top-level key -> raw JSON
  OrderedMap<std::string> dependencies;  // package name -> raw JSON
};

// A missing file is an empty manifest.
std::expected<UpmManifest, KivError> load_upm_manifest(const UnityProject& project);
// "dependencies" replaces its member in place, or is appended; written even when empty.
std::expected<void, KivError> save_upm_manifest(const UnityProject& project,
                                                const UpmManifest& manifest);
// The house-format text save_upm_manifest writes.
std::string upm_manifest_text(const UpmManifest& manifest);

// The entry's text when it is a JSON string (not, say, an object).
std::optional<std::string> upm_dependency(const UpmManifest& manifest, std::string_view name);
// Stores the text as a JSON string; an existing entry keeps its place.
void set_upm_dependency(UpmManifest& manifest, std::string_view name, std::string_view version);
bool remove_upm_dependency(UpmManifest& manifest, std::string_view name);

}  // namespace kiv
