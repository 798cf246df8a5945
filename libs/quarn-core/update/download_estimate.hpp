#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace quarn {

// What an update would still fetch: stored delta bytes, and uncompressed chunk bytes.
struct DownloadEstimate {
  std::uint64_t patch_bytes = 0;
  std::uint64_t chunk_bytes = 0;

  bool operator==(const DownloadEstimate&) const = default;
  // "DownloadEstimate { patch_bytes: 1, chunk_bytes: 2 }", for logs.
  std::string debug_text() const;
};

// From the state file and the new manifests alone: content already at its path, or at a path
// the new build drops (the run moves it), costs nothing; a file whose recorded hash is a patch's
// base costs the stored delta; anything else its chunks, each distinct chunk of the run once, as
// the run fetches them. None without recorded files.
std::optional<DownloadEstimate> estimate_download(const Installation& installation,
                                                  const std::vector<LoadedDepot>& depots);

}  // namespace quarn
