#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// The most a stored chunk may inflate to. A depot whose chunk_size is larger could not be
// assembled, so it is refused when its manifest is decoded, before any buffer is sized by it.
inline constexpr std::uint32_t kMaxChunkBytes = 8 * 1024 * 1024;

// The longest file or folder name, in bytes, that the file systems games are installed on take
// (ext4, XFS, Btrfs, tmpfs): a manifest path with a longer part could never be written.
inline constexpr std::size_t kMaxNameBytes = 255;

// The system's limit on a path given to it (PATH_MAX), its terminating NUL included: a path
// holds kMaxPathBytes - 1 bytes at most. A manifest path whose part file would be longer than
// that even right below "/" could never be written, whatever folder the game is installed in.
inline constexpr std::size_t kMaxPathBytes = 4096;

// The most bytes a manifest's body may take when it is fetched: far above any real one. A
// version manifest lists a few depots and the launch profiles; a depot manifest every file and
// chunk of a depot.
inline constexpr std::size_t kMaxVersionManifestBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDepotManifestBytes = 256 * 1024 * 1024;

}  // namespace quarn
