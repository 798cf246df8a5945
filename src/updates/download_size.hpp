#pragma once

#include <cstdint>

#include "quarn-core/update/download_estimate.hpp"

namespace orvane::updates {

// The bytes an update would download from the engine's estimate. The estimate counts chunks
// uncompressed, so chunk bytes are scaled by the store's compression (its download total over
// its install total); deltas are counted as stored.
std::uint64_t estimated_download_size(const quarn::DownloadEstimate& estimate,
                                      std::uint64_t install_total, std::uint64_t download_total);

}  // namespace orvane::updates
