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

// The longest path, in bytes, that the system takes for a file (PATH_MAX): a manifest path
// longer than that could never be written, whatever folder the game is installed in.
inline constexpr std::size_t kMaxPathBytes = 4096;

}  // namespace quarn
