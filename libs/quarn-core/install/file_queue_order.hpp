#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// What the order of the chunk queue goes by: a file's size and its depot's chunk size.
struct QueuedFile {
  std::uint64_t size = 0;
  std::uint32_t chunk_size = 0;
};

// The order in which the files of the chunk queue are checked, and so fetched: the files of at
// least one whole chunk largest first, with the shorter files spread evenly among them, those
// taken by turns from the largest and the smallest, so that every stretch of the queue keeps
// about as many bytes in flight as any other. A short file costs a request and a round trip
// however few its bytes: the smallest taken together, as largest first leaves them at the end,
// hold too few bytes in flight to keep a fast, distant link full, while the largest together
// wait for the link. The same list always gives the same order. Returns indexes into `files`.
std::vector<std::size_t> chunk_queue_order(std::span<const QueuedFile> files);

}  // namespace quarn
