#pragma once

#include <optional>
#include <string>

#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"

namespace quarn {

// The engine's input for one depot of a version: its decrypted manifests and derived keys.
struct LoadedDepot {
  std::string depot_id;
  DepotManifest manifest;
  Key chunk_key{};  // derive_chunk_kek of the depot's kek
  std::optional<PatchManifest> patch;
  Key patch_key{};  // derive_patch_kek of the depot's kek
};

}  // namespace quarn
