#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "quarn-core/types/compression.hpp"

// The publishing side, for tests and benchmarks: turns a directory tree (and optionally the tree
// of the previous version) into what the store and its content delivery network would hold.
//
//   out/depot/{id}/c/{hash}            chunks: zstd, then AES-256-GCM under their object keys
//   out/depot/{id}/d/{hash}            deltas (rsync format): zstd or xz, then encrypted
//   out/manifests/{id}/{hash}.manifest the encrypted CBOR depot manifest
//   out/manifests/{id}/{hash}.patch    the encrypted CBOR patch manifest
//   out/version.json                   the version manifest
namespace depot_builder {

struct BuildOptions {
  std::filesystem::path tree;
  std::optional<std::filesystem::path> old_tree;  // gives a patch manifest with deltas
  std::string old_version = "0.9.0";
  std::filesystem::path out;
  std::string depot_id = "1001";
  std::string game_id = "game";
  std::string branch = "main";
  std::string version = "1.0.0";
  std::uint64_t timestamp = 1700000000;
  quarn::Key kek{};
  std::uint32_t chunk_size = 1 << 20;
  int zstd_level = 3;
  quarn::Compression delta_compression = quarn::Compression::zstd();
  std::string base_url = "http://127.0.0.1:1";
  std::optional<quarn::Platform> platform;
  std::vector<quarn::LaunchProfile> launch;
  // Also out/plain/{hash}.zst, each chunk's compressed bytes unsealed (the very bytes inside its
  // object), and out/plain/files.txt, a line per file: its path, then the URL paths of its
  // chunks in order, tab-separated. For benchmarks that run command-line tools on the same bytes.
  bool plain_copies = false;
};

struct BuildResult {
  quarn::DepotManifest manifest;
  quarn::Multihash manifest_hash;
  std::optional<quarn::PatchManifest> patch;
  std::optional<quarn::Multihash> patch_hash;
  std::filesystem::path version_manifest;  // out/version.json
  std::uint64_t chunk_objects = 0;
  std::uint64_t delta_objects = 0;
};

std::expected<BuildResult, std::string> build_depot(const BuildOptions& options);

// The CBOR plaintexts, in the field order of the records.
std::vector<std::uint8_t> encode_depot_manifest(const quarn::DepotManifest& m);
std::vector<std::uint8_t> encode_patch_manifest(const quarn::PatchManifest& m);

// Compression as the store does it.
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> data, int level);
std::vector<std::uint8_t> xz_compress(std::span<const std::uint8_t> data);
// An rsync-format delta that turns `old_file` into `new_file`.
std::expected<std::vector<std::uint8_t>, std::string> rsync_delta(
    const std::filesystem::path& old_file, const std::filesystem::path& new_file);

}  // namespace depot_builder
