/*
 * Lets one fetch of a chunk serve the other places that need it, through a mutex-guarded map keyed
 * by digest. A place calls claim(), then fetched() or failed() if it was given a shared fetch, and
 * release() at the end. Waiters are called after the mutex is let go, so they may call back into
 * this object.
 */
#include "quarn-core/assemble/shared_chunks.hpp"

namespace quarn {

SharedChunks::SharedChunks(std::uint64_t budget) : budget_(budget) {}

void SharedChunks::expect(const Digest& digest) {
  const std::lock_guard lock(mutex_);
  ++entries_[digest].places;
}

void SharedChunks::seal() {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const auto& e) { return e.second.places < 2; });
}

SharedChunks::Claim SharedChunks::claim(const Digest& digest, Ready ready) {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(digest);
  // A digest without an entry, such as one seal() dropped, gives the default Claim: fetch it, with
  // nothing to report.
  if (it == entries_.end()) return Claim{};
  Entry& e = it->second;
  if (e.bytes) return Claim{false, false, e.bytes};
  if (e.in_flight) {
    e.waiters.push_back(std::move(ready));
    return Claim{false, false, nullptr};
  }
  e.in_flight = true;
  return Claim{true, true, nullptr};
}

void SharedChunks::fetched(const Digest& digest, Bytes plain) {
  std::vector<Ready> waiters;
  {
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(digest);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    e.in_flight = false;
    waiters = std::move(e.waiters);
    e.waiters.clear();
    // Kept for the places still to come: the fetcher's own and the waiters' are settled now.
    const bool more = e.places > 1 + waiters.size();
    // With places 4 and one waiter, 4 > 1 + 1 keeps the plaintext; with places 2 it is not kept.
    if (more && kept_ + plain->size() <= budget_) {
      kept_ += plain->size();
      e.bytes = plain;
    }
  }
  for (auto& w : waiters) w(plain);
}

void SharedChunks::failed(const Digest& digest) {
  std::vector<Ready> waiters;
  {
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(digest);
    if (it == entries_.end()) return;
    it->second.in_flight = false;
    waiters = std::move(it->second.waiters);
    it->second.waiters.clear();
  }
  for (auto& w : waiters) w(nullptr);
}

void SharedChunks::release(const Digest& digest) {
  // Declared before the lock and so destroyed after it: plaintext is freed with the mutex already
  // released.
  Bytes dropped;
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(digest);
  if (it == entries_.end()) return;
  if (it->second.places > 0) --it->second.places;
  // A running fetch keeps its entry even at zero places, so fetched() or failed() still finds the
  // waiters.
  if (it->second.places == 0 && !it->second.in_flight && it->second.waiters.empty()) {
    if (it->second.bytes) kept_ -= it->second.bytes->size();
    dropped = std::move(it->second.bytes);
    entries_.erase(it);
  }
}

std::uint64_t SharedChunks::kept_bytes() const {
  const std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace quarn
