#pragma once

#include <string>
#include <string_view>

#include "quarn-core/types/multihash.hpp"

namespace quarn {

// Paths of stored objects below a build's block endpoint, named by their digest.
std::string format_chunk_path(std::string_view depot_id,
                              const Multihash& hash);  // "/depot/{id}/c/{hash}"
std::string format_delta_path(std::string_view depot_id,
                              const Multihash& hash);  // "/depot/{id}/d/{hash}"

}  // namespace quarn
