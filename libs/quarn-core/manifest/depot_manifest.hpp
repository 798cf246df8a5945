#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/cbor/cbor_error.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

namespace quarn {

// Permissions a file gets once it is in place; an absent field leaves that part of the mode.
struct FilePermissions {
  std::optional<bool> executable;  // true 0755, false 0644
  std::optional<bool> readonly;    // true: no write bits, false: owner may write

  bool operator==(const FilePermissions&) const = default;
};

struct ManifestFile {
  std::string path;  // relative to the install directory, "/" separated
  Multihash root_hash;
  std::uint64_t size = 0;
  std::vector<Platform> platforms;  // empty: every platform
  std::optional<FilePermissions> permissions;
  // Chunk i covers [i * chunk_size, min((i + 1) * chunk_size, size)).
  std::vector<Multihash> chunks;
  bool user_modifiable = false;  // a copy already on disk is kept

  bool operator==(const ManifestFile&) const = default;
};

// The files of one depot, decrypted.
struct DepotManifest {
  std::uint32_t manifest_version = 0;  // kept, not checked
  std::uint32_t chunk_size = 0;
  std::vector<ManifestFile> files;

  bool operator==(const DepotManifest&) const = default;
};

// Whether a file with this platform list is installed on `p`.
bool applies_to(const ManifestFile& f, Platform p);

// The plaintext's CBOR. A chunk_size above the chunk bound is refused here.
std::expected<DepotManifest, orvane::platform::cbor::CborError> decode_depot_manifest(
    std::span<const std::uint8_t> plaintext);

// Decrypts under the manifest key (derive_manifest_kek of the depot's kek), checks the plaintext
// against the announced hash before decoding a byte of it, and decodes.
// ManifestParse naming the first file whose path, once in canonical form, the engine keeps
// for its own files (part files, aside copies, the install state), since the engine would
// sweep or overwrite it, or holds a name longer than a file system takes or is longer than the
// system takes for a path, since it could never be written.
std::expected<void, ContentError> refuse_unusable_file_names(const DepotManifest& manifest);

std::expected<DepotManifest, ContentError> decrypt_depot_manifest(
    const Key& manifest_key, const Multihash& manifest_hash,
    std::span<const std::uint8_t> ciphertext);

}  // namespace quarn
