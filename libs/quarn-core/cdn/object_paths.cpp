/*
 * Builds the request paths of chunks and deltas, which differ only in the letter before the hash
 * text.
 */
#include "quarn-core/cdn/object_paths.hpp"

#include <fmt/format.h>

namespace quarn {

std::string format_chunk_path(std::string_view depot_id, const Multihash& hash) {
  return fmt::format("/{}/{}/c/{}", "depot", depot_id, hash.text());
}

std::string format_delta_path(std::string_view depot_id, const Multihash& hash) {
  return fmt::format("/{}/{}/d/{}", "depot", depot_id, hash.text());
}

}  // namespace quarn
