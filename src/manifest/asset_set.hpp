#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embed/embedded_asset.hpp"
#include "manifest/asset_error.hpp"

namespace orvane::manifest {

// The embedded web files and the script hashes their pages' security policy admits.
struct AssetSet {
  // Sorted by path; paths begin with "/" and match exactly, case included.
  std::span<const ui::EmbeddedAsset> files;
  // Hashes ("'sha256-...'") of scripts the host injects into every page.
  std::vector<std::string> global_script_hashes;
  // Hashes of each page's own inline scripts, by path.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};

// The interface's table with the host's script hashes; "/index.html" has no scripts of its own.
AssetSet embedded_asset_set(std::vector<std::string> global_script_hashes);

// The stored entry for exactly this path, or nullptr.
const ui::EmbeddedAsset* find_asset(const AssetSet& assets, std::string_view path);

// The file's plain bytes, decompressed into a new buffer on every call.
std::expected<std::string, AssetError> get_asset(const AssetSet& assets, std::string_view path);
std::expected<std::string, AssetError> decompress_asset(const ui::EmbeddedAsset& asset);

}  // namespace orvane::manifest
