/*
 * Scales the chunk bytes in 128-bit integers, adds the patch bytes, and caps both results at the
 * 64-bit maximum instead of letting them wrap.
 */
#include "updates/download_size.hpp"

#include <limits>

namespace orvane::updates {

namespace {
__extension__ typedef unsigned __int128 u128;
}

std::uint64_t estimated_download_size(const quarn::DownloadEstimate& estimate,
                                      std::uint64_t install_total, std::uint64_t download_total) {
  std::uint64_t chunks = estimate.chunk_bytes;
  // A zero install total would divide by zero, so the chunk bytes then stay unscaled. Multiplying
  // first keeps the ratio: 400 * 1000 / 800 gives 500.
  if (install_total != 0) {
    const u128 v = static_cast<u128>(download_total) * estimate.chunk_bytes / install_total;
    chunks = v > std::numeric_limits<std::uint64_t>::max()
                 ? std::numeric_limits<std::uint64_t>::max()
                 : static_cast<std::uint64_t>(v);
  }
  const u128 sum = static_cast<u128>(estimate.patch_bytes) + chunks;
  return sum > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(sum);
}

}  // namespace orvane::updates
