#pragma once

#include <cstdint>

namespace quarn {

// The most a stored chunk may inflate to. A depot whose chunk_size is larger could not be
// assembled, so it is refused when its manifest is decoded, before any buffer is sized by it.
inline constexpr std::uint32_t kMaxChunkBytes = 8 * 1024 * 1024;

}  // namespace quarn
