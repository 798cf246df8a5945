#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quarn {

// Total size of the regular files under `dir`, walking without following symbolic links below
// it (a link adds nothing). A folder whose metadata cannot be read gives 0; any failure during
// the walk is an error.
std::expected<std::uint64_t, std::error_code> dir_size(const std::filesystem::path& dir);

// Whether the metadata of `p` can be read, following symbolic links.
bool metadata_readable(const std::filesystem::path& p);

}  // namespace quarn
