#include <gtest/gtest.h>

#include <vector>

#include "quarn-core/install/file_queue_order.hpp"

namespace quarn {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint32_t kChunk = 1 << 20;

std::vector<std::uint64_t> sizes_in_order(const std::vector<QueuedFile>& files) {
  std::vector<std::uint64_t> out;
  for (auto i : chunk_queue_order(files)) out.push_back(files[i].size);
  return out;
}

TEST(ChunkQueueOrder, ShortFilesLargeAndSmallByTurnsAreSpreadAmongTheWholeChunks) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> order;
  };
  const std::uint64_t K = 1024;
  const Case cases[] = {
      // Twenty whole chunks; each short file goes where its share of them is due: the first
      // three once the 10-chunk file is under way, and so on. The short files come largest,
      // smallest, next largest, next smallest.
      {"mixed",
       {600 * K, 2 * kMiB, 900 * K, 10 * kMiB, 500 * K, 3 * kMiB, 800 * K, 5 * kMiB, 700 * K},
       {10 * kMiB, 900 * K, 500 * K, 800 * K, 5 * kMiB, 600 * K, 3 * kMiB, 700 * K, 2 * kMiB}},
      {"short files only", {1 * K, 90 * K, 5 * K, 90 * K}, {90 * K, 1 * K, 90 * K, 5 * K}},
      {"whole chunks only", {kMiB, 4 * kMiB, 2 * kMiB + 1}, {4 * kMiB, 2 * kMiB + 1, kMiB}},
      {"one whole chunk, many short files",
       {K, kMiB, 2 * K, 3 * K, 4 * K},
       {kMiB, 4 * K, K, 3 * K, 2 * K}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<QueuedFile> files;
    for (auto s : c.sizes) files.push_back({s, kChunk});
    EXPECT_EQ(sizes_in_order(files), c.order) << c.name;
  }
}

TEST(ChunkQueueOrder, EveryFileOnceAndTheSameOrderForTheSameList) {
  // Two depots of other chunk sizes: a file is whole by its own depot's chunks.
  std::vector<QueuedFile> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back({i % 3 == 0 ? 3 * kMiB : 64 * 1024, i % 2 == 0 ? kChunk : 64 * 1024});
  }
  const auto order = chunk_queue_order(files);
  ASSERT_EQ(order.size(), files.size());
  std::vector<bool> seen(files.size(), false);
  for (auto i : order) {
    ASSERT_LT(i, files.size());
    EXPECT_FALSE(seen[i]);
    seen[i] = true;
  }
  EXPECT_EQ(chunk_queue_order(files), order);
  // A 64 KiB file of a depot of 64 KiB chunks is a whole chunk; of a 1 MiB depot, a short one.
  EXPECT_EQ(files[order.front()].size, 3 * kMiB);
}

}  // namespace
}  // namespace quarn
