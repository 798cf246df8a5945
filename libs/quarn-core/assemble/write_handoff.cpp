/*
 * Batches one file's chunks under a mutex for a single writer at a time.
 */
#include "quarn-core/assemble/write_handoff.hpp"

#include <algorithm>

namespace quarn {

bool WriteHandoff::hand_over(Chunk chunk) {
  const std::lock_guard lock(mutex_);
  queued_.push_back(std::move(chunk));
  if (writing_) return false;
  writing_ = true;
  return true;
}

std::vector<WriteHandoff::Chunk> WriteHandoff::next() {
  std::vector<Chunk> out;
  {
    const std::lock_guard lock(mutex_);
    out.swap(queued_);
    // Set under the same lock as the swap, so a chunk queued after an empty batch makes its caller
    // the writer.
    writing_ = !out.empty();
  }
  std::sort(out.begin(), out.end(),
            [](const Chunk& a, const Chunk& b) { return a.index < b.index; });
  return out;
}

}  // namespace quarn
