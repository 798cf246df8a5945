#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/manifest/package_manifest.hpp"

namespace kiv {

// What a package archive holds wrong. It passes exactly when `reasons` is empty, and then
// `manifest` is its root package.json.
struct ArchiveInspection {
  std::vector<Reason> reasons;
  std::vector<Reason> warnings;  // missing .meta files under the lenient check
  std::optional<PackageManifest> manifest;
};

// The largest root package.json an inspection reads.
inline constexpr std::uint64_t kMaxManifestBytes = 4u << 20;

// Checks an archive without writing anything: every entry's path, links, sizes, nested archives,
// case-insensitive collisions, the root package.json (and, when given, its name and version) and
// the .meta files Unity needs, which are reasons when `meta_strict` and warnings otherwise. Only
// an archive that cannot be opened is an error.
std::expected<ArchiveInspection, KivError> inspect_package_zip(
    const std::filesystem::path& archive,
    const std::optional<std::pair<std::string, std::string>>& expected, bool meta_strict);

// The .meta files missing beside the entries (each given as its path segments), in path order.
// In a template's layout only what lies below "Assets" needs them.
std::vector<Reason> missing_meta_reasons(const std::vector<std::vector<std::string>>& entries,
                                         bool template_layout);

}  // namespace kiv
