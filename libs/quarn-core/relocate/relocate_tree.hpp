#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// What a tree copy reports as it goes; counts are of regular files.
struct TreeCopyProgress {
  enum class Kind { preparing, copying, verifying };
  Kind kind = Kind::preparing;
  std::string current_file;  // relative to the tree; empty for preparing and the closing verifying
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
};

using TreeCopyCallback = std::function<void(const TreeCopyProgress&)>;

// The destination checks: not the source, not inside it, not holding it, and empty if it
// exists (its missing parents are created). Paths in the texts are the resolved ones.
std::expected<void, quarn::ContentError> validate_relocation(
    const std::filesystem::path& source, const std::filesystem::path& destination);

// The same checks, making nothing: the destination's missing parents are left to be made.
std::expected<void, quarn::ContentError> check_relocation(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);

// Copies the tree at `source` to `destination` and checks every copied file against its source
// by BLAKE3. Regular files keep their contents and permission bits; symbolic links are carried
// over as links with the same target text, and folders (empty ones too) are created. The copy is
// made in `relocation_staging(destination)`, marked as the launcher's before its first file
// (write_move_marker), flushed to the disk, and renamed into place, without its marker, only
// when it is whole and checked; on any failure that folder is removed again, so the destination
// never holds part of a copy (unless that removal fails too: what it left stays for the caller
// to find there). A staging folder an earlier copy left is removed first; anything else at its
// name is left as it is and the copy refused. Blocking.
std::expected<void, quarn::ContentError> relocate_tree(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       const TreeCopyCallback& progress);

// Where a copy to `destination` is made before it is renamed into place: a hidden name of its own
// beside the destination.
std::filesystem::path relocation_staging(const std::filesystem::path& destination);

// Whether every entry below `destination` is one a copy of `source` would make: the same
// relative path and kind, and a file no larger than the source's. What an interrupted copy of
// the same tree left behind; an empty folder is one too.
bool holds_only_copy_of(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// Whether `copy`, a folder apart from `source` (neither is or holds the other, by path or by
// identity), holds exactly what `source` holds: the same entries by relative path and kind,
// files of the same size, links with the same target, and the same install state, byte for
// byte. A whole copy of a game, which removing loses nothing of it.
bool is_whole_copy_of(const std::filesystem::path& source, const std::filesystem::path& copy);

// The BLAKE3 digest of a whole file, read on several threads.
std::expected<quarn::Multihash, quarn::ContentError> hash_file(const std::filesystem::path& path);

// A failed directory walk as the engine's I/O error.
quarn::ContentError walk_error_to_io(const std::filesystem::path& where, const std::error_code& ec);

}  // namespace quarn
