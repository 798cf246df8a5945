#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "quarn-core/cdn/buffer_pool.hpp"
#include "quarn-core/run/progress_sink.hpp"

namespace quarn {

// The chunks of one part file on their way into it, from whichever threads made them, written
// by one thread at a time: writers of one file take turns at its inode lock, and several at once
// only spin there. The first thread to hand a chunk over while no one writes becomes the file's
// writer and writes what the others hand over meanwhile; they go back to their own work.
// Thread-safe.
class WriteHandoff {
 public:
  struct Chunk {
    std::uint64_t index = 0;
    BufferPool::Buffer bytes;
    ChunkSource source = ChunkSource::downloaded;
  };

  // Queues the chunk. True: no thread was writing the file; the caller is its writer now and
  // takes the queued chunks with next() until it gives none.
  bool hand_over(Chunk chunk);

  // The writer's chunks handed over since it last asked, in chunk order. None: nothing is left,
  // and the caller is no longer the file's writer.
  std::vector<Chunk> next();

 private:
  std::mutex mutex_;
  std::vector<Chunk> queued_;
  bool writing_ = false;
};

}  // namespace quarn
