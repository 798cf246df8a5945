#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// Writes an archive's entries under `destination`, holding the path and size rules again while
// it writes: an entry that expands past its declared size, or past the archive's limits, is
// deleted and stops the extraction. Files get 0666 and folders 0777 before the umask. Every file
// and folder written is flushed to the disk before it returns, so that the tree can be renamed
// into place; a failed flush fails it, naming the file or folder.
std::expected<void, KivError> extract_package_zip(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination);

// The largest entry read into memory.
inline constexpr std::uint64_t kMaxReadEntryBytes = 4u << 20;

// One entry by its exact stored name, CRC checked; none when there is no such entry. An entry
// declared larger than kMaxReadEntryBytes is refused before anything is inflated, and one whose
// data runs past its declared size is stopped there and refused.
std::expected<std::optional<std::string>, KivError> read_package_zip_entry(
    const std::filesystem::path& archive, std::string_view name);

}  // namespace kiv
