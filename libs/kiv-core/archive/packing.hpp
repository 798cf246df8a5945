#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/manifest/package_manifest.hpp"

namespace kiv {

// Prefix of the temporary zip that packing writes, and of names it never archives.
inline constexpr std::string_view PACK_TEMP_PREFIX = ".kiv-pack-";

// Names never archived, at any depth, files and folders alike.
inline constexpr std::string_view IGNORED_ENTRY_NAMES[] = {
    ".git", ".github", ".DS_Store", "Thumbs.db", ".gitignore", "desktop.ini", ".gitattributes"};

// Decides from an entry's relative name whether it (and, for a folder, all below it) is archived.
using EntryFilter = std::function<bool(std::string_view relative_name)>;

struct PackedPackage {
  std::filesystem::path path;  // output / "{name}_{version}.zip"
  PackageManifest manifest;    // of the package.json stored in the zip
  std::string manifest_text;
  std::string zip_sha256;
  std::vector<Reason> warnings;  // the package.json's, then the inspection's
  std::uint64_t size = 0;
};

// A path as text compared with entry names: UTF-8 (invalid bytes as U+FFFD), '\' as '/'.
std::string excluded_entry_name(const std::filesystem::path& path);

// Writes the files under `root` (sorted by name, byte by byte; folders get no entry of their own)
// into a reproducible zip. A link, or anything that is neither a file nor a folder, fails the
// whole write. With `package_json`, the root package.json is stored with those bytes instead.
std::expected<void, KivError> write_package_zip(const std::filesystem::path& root,
                                                const std::filesystem::path& zip_path,
                                                const EntryFilter& filter,
                                                const std::optional<std::string>& package_json);

// Validates the folder's package.json, packs the folder through a temporary ".kiv-pack-" zip in
// `output`, inspects it strictly, and moves it into place as "{name}_{version}.zip".
std::expected<PackedPackage, KivError> pack_package(const std::filesystem::path& folder,
                                                    const std::filesystem::path& output);

}  // namespace kiv
