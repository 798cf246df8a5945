#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

namespace quarn {

// One depot of a build, as the store announces it.
struct DepotEntry {
  std::string depot_id;
  Multihash manifest_hash;  // also read under the older key "depot_hash"
  // Unpadded URL-safe base64 of 32 bytes, kept as given; decoded before the manifests are fetched.
  std::optional<std::string> kek;
  std::optional<std::string> manifest_url;  // pre-signed
  std::optional<Multihash> patch_hash;
  std::optional<std::string> patch_url;  // pre-signed
  std::optional<Platform> platform;      // none: every platform
  std::uint64_t install_size_bytes = 0;
  std::uint64_t download_size_bytes = 0;

  bool operator==(const DepotEntry&) const = default;
};

// A header that goes on every request to the build's content delivery network.
struct BlockHeader {
  std::string name;
  std::string value;

  bool operator==(const BlockHeader&) const = default;
};

struct Prerequisite {
  std::string id;
  std::string display_name;
  std::string url;
  Multihash hash;
  std::vector<Platform> platforms;
  std::vector<std::string> install_args;

  bool operator==(const Prerequisite&) const = default;
};

// The store's description of the current build of one branch of a game.
struct VersionManifest {
  std::string game_id;
  std::string branch;
  std::string version;
  std::uint64_t timestamp = 0;  // carried, not interpreted
  GameConfig config;
  std::vector<DepotEntry> depots;
  std::vector<BlockHeader> block_headers;
  std::string block_endpoint;
  std::vector<Prerequisite> prerequisites;

  bool operator==(const VersionManifest&) const = default;
};

// The whole response body: one JSON value, only white space after it. Unknown members are
// ignored, a member given twice or a required one missing fails the document, with the reader's
// line and column.
std::expected<VersionManifest, orvane::platform::json::JsonError> parse_version_manifest(
    std::string_view body);

}  // namespace quarn
