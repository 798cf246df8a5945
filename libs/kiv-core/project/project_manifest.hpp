#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "platform/json/value.hpp"

namespace kiv {

struct ProjectMeta {
  std::uint32_t spec = 1;
  // Carried as read and written back; nothing here gives its entries a meaning.
  OrderedMap<std::optional<std::string>> resolved_against;
};

// A requested range, as the user or a command wrote it (checked where it is used).
struct DependencyRequest {
  std::string version;

  friend bool operator==(const DependencyRequest&, const DependencyRequest&) = default;
};

struct LockedPackage {
  std::string version;
  OrderedMap<std::string> dependencies;   // the package's own dependencies when installed
  std::optional<std::string> repository;  // identifier of the repository it came from

  friend bool operator==(const LockedPackage&, const LockedPackage&) = default;
};

// Packages/kiv-manifest.json: requests and lock.
struct ProjectManifest {
  ProjectMeta meta;
  std::vector<std::string> repositories;
  OrderedMap<DependencyRequest> dependencies;
  OrderedMap<LockedPackage> locked;
  // Other top-level keys, in file order, written back after the known ones.
  OrderedMap<orvane::platform::json::Value> extra;
};

// Missing file: an empty manifest. Io when unreadable; Json with the reader's message when
// malformed.
std::expected<ProjectManifest, KivError> load_project_manifest(const UnityProject& project);
std::expected<void, KivError> save_project_manifest(const UnityProject& project,
                                                    const ProjectManifest& manifest);

// Parsing and writing the file's text, for the loaders and the tests.
std::expected<ProjectManifest, KivError> parse_project_manifest(std::string_view text);
std::string to_json_text(const ProjectManifest& manifest);

bool has_project_manifest(const UnityProject& project);
bool has_vpm_manifest(const UnityProject& project);

// A copy of the requests in file order: the resolver's input.
OrderedMap<DependencyRequest> requested_dependencies(const ProjectManifest& manifest);

}  // namespace kiv
