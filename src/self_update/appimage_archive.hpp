#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::self_update {

// The first regular-file entry whose name ends in ".AppImage" of a gzip-compressed tar archive,
// its bytes (at most `max_bytes` unpacked). None when there is no such entry; the error is the
// decompression's text.
std::expected<std::optional<std::string>, std::string> appimage_from_tar_gz(
    std::string_view archive, std::uint64_t max_bytes);

}  // namespace orvane::self_update
