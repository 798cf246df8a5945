#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/work_under_way.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/run/installation.hpp"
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

// The record of a run that had begun to change the folder's files (removing, moving, setting
// aside and renaming them) when it stopped: the folder then holds some files of each version,
// and neither can be played until a run completes. The work of a game's files: an update, a
// repair (the same version on both sides) or a roll-back, its subject the game's id, `from` the
// version the folder held before, `to` the one the run was putting in place, `aside` where what
// it set aside waits (relative to the install folder; empty: nothing set aside).
using RunUnderWay = orvane::platform::fs::WorkUnderWay;

// The record a run changing `from` into `to` writes, begun: a repair when both are one version,
// a roll-back when `older` says `to` comes before `from`, an update otherwise.
RunUnderWay run_under_way(std::string game_id, std::string from, std::string to, bool older);

// Whether a recorded run puts back the version the folder held.
bool is_repair(const RunUnderWay& run);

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
  // Written only while a run changes the folder's files, as the one entry of "underWay" (a file
  // written before that record's shape holds it as "unfinished", which is read as the same
  // record); readers that do not know it see the version the folder held before.
  std::optional<RunUnderWay> unfinished;

  bool operator==(const InstallState&) const = default;
};

// The most bytes ".ovsync" may take; a larger file is not read, and a run whose state would be
// larger is refused. A state records each file of a depot by its path and hash, in the path's
// length and 62 bytes; the depot manifest lists the same file by path, hash, size, platforms and
// chunks, in the path's length and at least 78 bytes. So the files of the largest depot manifest
// the launcher fetches fit in as many bytes, and the other members, from the version manifest, in
// as many as it may take.
inline constexpr std::uint64_t kMaxInstallStateBytes =
    std::uint64_t{kMaxDepotManifestBytes} + kMaxVersionManifestBytes;

// The record of a depot's files that apply to `platform`.
InstalledDepot installed_depot_of(std::string depot_id, const DepotManifest& manifest,
                                  Platform platform);

// Whether ".ovsync" exists, as any kind of entry, following links (a dangling link is absent).
bool has_install_state(const Installation& installation);

// The file, or none for every failure: missing, unreadable, not UTF-8, not one JSON value, or not
// of the state's shape. Nothing is logged. The file is read as it comes from the disk, never held
// whole; this form keeps every depot's files, which only a run that works on them needs.
std::optional<InstallState> read_install_state(const Installation& installation);

// The same state with every depot's `files` left empty: what the version, the depots and the
// launch profiles are wanted for costs a window of the file, whatever the number of files. The
// files are still checked, so a file reads as absent here exactly when it does above.
std::optional<InstallState> read_install_summary(const Installation& installation);

// Each file a state records, handed over as the reading meets it: the index of its depot in
// `installed_depots`, that depot's id, the path and its hash. A path given twice in one depot is
// handed over twice, and the later one stands. What a visitor gathered counts only when the read
// then gives a state.
using InstalledFileVisitor = std::function<void(std::size_t depot, std::string_view depot_id,
                                                std::string_view path, const Multihash& hash)>;

// The summary, with every recorded file handed to `visit` on the way instead of kept.
std::optional<InstallState> read_install_state(const Installation& installation,
                                               const InstalledFileVisitor& visit);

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

// Replaces ".ovsync" as write_install_state does with `state`, a state read without its files
// (read_install_summary) and changed, each depot keeping the files the file on disk records for
// it: the list goes from the old file into the new one as it is read, never held. Io when the
// file no longer holds the depots `state` names.
std::expected<void, ContentError> rewrite_install_state(
    const Installation& installation, const InstallState& state,
    std::uint64_t max_bytes = kMaxInstallStateBytes);

}  // namespace quarn
