#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvane::self_update {

// Reads a gzip-compressed tar archive from `archive` (a descriptor at its start) as it
// decompresses, and writes the first regular-file entry whose name ends in ".AppImage" to `out`
// (at most `max_bytes`, and no more than that unpacked in all). False when there is no such
// entry; the error is the decompression's or the write's text.
std::expected<bool, std::string> appimage_from_tar_gz(int archive, std::uint64_t max_bytes,
                                                      int out);

}  // namespace orvane::self_update
