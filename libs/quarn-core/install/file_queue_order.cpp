#include "quarn-core/install/file_queue_order.hpp"

#include <algorithm>

namespace quarn {

std::vector<std::size_t> chunk_queue_order(std::span<const QueuedFile> files) {
  std::vector<std::size_t> whole, short_files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool chunked = files[i].chunk_size != 0 && files[i].size >= files[i].chunk_size;
    (chunked ? whole : short_files).push_back(i);
  }
  auto largest_first = [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; };
  std::stable_sort(whole.begin(), whole.end(), largest_first);
  std::stable_sort(short_files.begin(), short_files.end(), largest_first);
  // The short files by turns from the largest and from the smallest end, so that any stretch of
  // them carries about their mean size.
  {
    std::vector<std::size_t> turns;
    turns.reserve(short_files.size());
    std::size_t lo = 0, hi = short_files.size();
    while (lo < hi) {
      turns.push_back(short_files[lo++]);
      if (lo < hi) turns.push_back(short_files[--hi]);
    }
    short_files = std::move(turns);
  }

  // The whole chunks' files measured in their chunks; short file j of n goes where the share of
  // whole chunks before it is (j + 1/2) / n.
  auto chunks_of = [&](std::size_t i) {
    return (files[i].size + files[i].chunk_size - 1) / files[i].chunk_size;
  };
  std::uint64_t total = 0;
  for (auto i : whole) total += chunks_of(i);
  std::vector<std::size_t> out;
  out.reserve(files.size());
  const std::uint64_t n = short_files.size();
  std::uint64_t done = 0;  // whole chunks placed so far
  std::size_t next_short = 0;
  // Short file j comes before the whole file that starts at `done` chunks when
  // (2j + 1) × total <= 2n × done, that is, when its share is no later than that file's start.
  auto place_short_until = [&](std::uint64_t at) {
    while (next_short < n && (2 * std::uint64_t{next_short} + 1) * total <= 2 * n * at) {
      out.push_back(short_files[next_short++]);
    }
  };
  for (auto i : whole) {
    place_short_until(done);
    out.push_back(i);
    done += chunks_of(i);
  }
  while (next_short < n) out.push_back(short_files[next_short++]);
  return out;
}

}  // namespace quarn
