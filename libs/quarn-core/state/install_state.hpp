#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/installation.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

namespace quarn {

// One depot as an install run laid it down.
struct InstalledDepot {
  std::string depot_id;
  std::uint64_t install_size_bytes = 0;    // the files that apply to the platform
  std::map<std::string, Multihash> files;  // manifest path -> root hash

  bool operator==(const InstalledDepot&) const = default;
};

// A run that had begun to put its files in place (removing, moving and renaming) when it
// stopped: the folder then holds some files of each version, and neither can be played until a
// run completes. A repair has the same version on both sides.
struct UnfinishedRun {
  std::string from_version;  // what the folder held before
  std::string to_version;    // what the run was putting in place

  bool is_repair() const { return from_version == to_version; }
  bool operator==(const UnfinishedRun&) const = default;
};

// The ".ovsync" file of an install directory.
struct InstallState {
  std::uint32_t state_version = 1;
  std::string version;
  std::string game_id;
  std::string branch;
  Platform platform = Platform::linux;
  std::vector<InstalledDepot> installed_depots;
  std::uint64_t last_updated = 0;  // Unix seconds
  GameConfig config;
  // Written only while a run puts its files in place; readers that do not know it see the
  // version the folder held before.
  std::optional<UnfinishedRun> unfinished;

  bool operator==(const InstallState&) const = default;
};

// The most bytes ".ovsync" may take; a larger file is not read. A state file lists each file of
// an installation: its path and its 46-character hash take some 160 bytes with the indents for a
// path of 100 bytes. The largest games ship a few hundred thousand files; this holds a million.
inline constexpr std::uint64_t kMaxInstallStateBytes = 1'000'000 * std::uint64_t{160};

// The record of a depot's files that apply to `platform`.
InstalledDepot installed_depot_of(std::string depot_id, const DepotManifest& manifest,
                                  Platform platform);

// Whether ".ovsync" exists, as any kind of entry, following links (a dangling link is absent).
bool has_install_state(const Installation& installation);

// The file, or none for every failure: missing, unreadable, not UTF-8, not one JSON value, or not
// of the state's shape. Nothing is logged.
std::optional<InstallState> read_install_state(const Installation& installation);

// The exact text that is written: pretty JSON with two-space indents, no final line break;
// `config` only with profiles, `files` only when not empty. Io (file too large) when it takes
// more than `max_bytes`, which the reader would refuse.
std::expected<std::string, ContentError> install_state_text(
    const InstallState& state, std::uint64_t max_bytes = kMaxInstallStateBytes);

// Replaces ".ovsync" atomically: a reader, or a crash, sees the whole old file or the whole new
// one, and the new one is on stable storage before the call returns. A text of more than
// `max_bytes` is not written (install_state_text), and the old file stays.
std::expected<void, ContentError> write_install_state(
    const Installation& installation, const InstallState& state,
    std::uint64_t max_bytes = kMaxInstallStateBytes);

}  // namespace quarn
