// The chunks of a part file handed to its one writer by the threads that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "quarn-core/assemble/write_handoff.hpp"

namespace quarn {
namespace {

// Threads of a pool hand over the chunks of a few files, each thread chunks of every file, as
// the threads that inflate a run's chunks do; the thread that becomes a file's writer writes
// what it is given (here: counts it) with a yield in the middle, so that a second writer of the
// same file would be seen there.
TEST(WriteHandoff, OneThreadAtATimeWritesEachFileAndEveryChunkOnce) {
  constexpr std::size_t kFiles = 3, kThreads = 8, kChunksPerThread = 400;
  constexpr std::size_t kChunks = kThreads * kChunksPerThread;
  struct File {
    WriteHandoff writes;
    std::atomic<int> writers{0};
    std::atomic<int> most_writers{0};
    std::atomic<bool> out_of_order{false};
    std::array<std::atomic<int>, kChunks> written{};
  };
  std::vector<File> files(kFiles);
  const auto hand_over = [](File& f, std::uint64_t index) {
    if (!f.writes.hand_over({index, {}, ChunkSource::downloaded})) return;
    for (auto chunks = f.writes.next(); !chunks.empty(); chunks = f.writes.next()) {
      if (!std::is_sorted(chunks.begin(), chunks.end(),
                          [](const auto& a, const auto& b) { return a.index < b.index; }))
        f.out_of_order = true;
      for (const auto& c : chunks) {
        const int now = ++f.writers;
        int most = f.most_writers.load();
        while (now > most && !f.most_writers.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        ++f.written[c.index];
        --f.writers;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kChunksPerThread; ++i) {
        // Chunk indices of the threads interleave: thread t makes chunks t, t + kThreads, ...
        hand_over(files[(t + i) % kFiles], i * kThreads + t);
      }
    });
  }
  for (auto& t : threads) t.join();

  for (std::size_t n = 0; n < kFiles; ++n) {
    SCOPED_TRACE(testing::Message() << "file " << n);
    File& f = files[n];
    EXPECT_EQ(f.most_writers.load(), 1) << "two threads wrote into the file at once";
    EXPECT_FALSE(f.out_of_order) << "a writer was given chunks out of their order";
    // Each of the file's chunks written once, and none of another file's.
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < kChunks; ++k) {
      const bool mine = (k % kThreads + k / kThreads) % kFiles == n;
      wrong += f.written[k] != (mine ? 1 : 0);
    }
    EXPECT_EQ(wrong, 0u);
    // Nothing was left behind with a writer gone: the next chunk finds no one writing.
    EXPECT_TRUE(f.writes.hand_over({kChunks, {}, ChunkSource::downloaded}));
    EXPECT_EQ(f.writes.next().size(), 1u);
    EXPECT_TRUE(f.writes.next().empty());
  }
}

}  // namespace
}  // namespace quarn
