#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The chunks that several places of one install run need: the same digest in several files or
// depots, or twice in one file. The first place to want one fetches it; the places that ask while
// that fetch runs wait for it, and those that ask later take its plaintext, so that each is
// fetched once. Plaintext is kept only while places are still to come, and within a budget;
// beyond it a later place fetches the chunk again. Thread-safe.
class SharedChunks {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  // The waited-for chunk's plaintext, or null: the fetch failed, fetch it yourself.
  using Ready = std::function<void(Bytes)>;

  explicit SharedChunks(std::uint64_t budget = std::uint64_t{64} << 20);

  // Before the run: once for every place that may need the chunk. seal() then forgets the
  // chunks that only one place needs.
  void expect(const Digest& digest);
  void seal();

  struct Claim {
    // This place fetches the chunk. When `shared`, it must then call fetched() or failed().
    bool fetch = true;
    bool shared = false;
    Bytes bytes;  // taken at once
  };
  // What a place that found no copy on disk does: fetch, take `bytes`, or (fetch false, no
  // bytes) wait: `ready` runs once, later, on the thread of the fetch's end.
  Claim claim(const Digest& digest, Ready ready);
  void fetched(const Digest& digest, Bytes plain);
  void failed(const Digest& digest);
  // A place that needed the chunk is done with it, however it got it.
  void release(const Digest& digest);

  std::uint64_t kept_bytes() const;

 private:
  struct Entry {
    std::uint64_t places = 0;
    bool in_flight = false;
    Bytes bytes;
    std::vector<Ready> waiters;
  };
  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::map<Digest, Entry> entries_;
  std::uint64_t kept_ = 0;
};

}  // namespace quarn
