/*
 * Makes repeatable test data and records progress reports as text. The byte generator feeds the
 * text and manifest helpers, so equal sizes and seeds give equal files and hashes. Every report
 * passes through one locked add, which also wakes the tests waiting for a line.
 */
#include "test_helpers.hpp"

#include <fmt/format.h>

namespace quarn::test {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  // The + 1 lets seed 0 start at 1; from zero the shifts and xors would give only zeros. From 1
  // the state becomes 0x42021, so the first byte is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

std::string content(std::size_t size, std::uint32_t seed) {
  return as_text(pattern(size, seed));
}

// The root hash covers the whole content, not the chunk hashes. Empty content gives no chunks, and
// chunk_size must not be zero or the loop would not advance.
ManifestFile file_of(std::string path, const std::vector<std::uint8_t>& content,
                     std::uint32_t chunk_size) {
  ManifestFile f;
  f.path = std::move(path);
  f.size = content.size();
  f.root_hash = Multihash::of(content);
  for (std::size_t off = 0; off < content.size(); off += chunk_size) {
    // The last chunk may be short: 70000 bytes cut at 65536 give chunks of 65536 and 4464.
    const std::size_t n = std::min<std::size_t>(chunk_size, content.size() - off);
    f.chunks.push_back(Multihash::of(std::span(content).subspan(off, n)));
  }
  return f;
}

void RecordingSink::add(std::string line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  added_.notify_all();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so lines already recorded count. It runs with
  // the mutex held and must not call lines(), which would lock it again.
  return added_.wait_for(lock, limit, [&] { return done(lines_); });
}

std::vector<std::string> RecordingSink::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingSink::stage(const InstallStage& s) {
  add(fmt::format("stage {}", s.name()));
}
void RecordingSink::file_verified(std::string_view p) {
  add(fmt::format("verified {}", p));
}
void RecordingSink::file_cleaned(std::string_view p) {
  add(fmt::format("cleaned {}", p));
}
void RecordingSink::file_started(std::string_view p, std::uint64_t size, std::uint64_t chunks) {
  add(fmt::format("started {} {} {}", p, size, chunks));
}
// The duration is left out, as it would differ from run to run; the source is written as its enum
// number.
void RecordingSink::chunk(std::string_view p, std::uint64_t bytes, ChunkSource source,
                          std::chrono::nanoseconds) {
  add(fmt::format("chunk {} {} {}", p, bytes, static_cast<int>(source)));
}
void RecordingSink::file_completed(std::string_view p) {
  add(fmt::format("completed {}", p));
}
void RecordingSink::file_skipped(std::string_view p, SkipReason reason, std::uint64_t bytes) {
  add(fmt::format("skipped {} {} {}", p, static_cast<int>(reason), bytes));
}
void RecordingSink::patch_started(std::string_view p, std::uint64_t stored, std::uint64_t size) {
  add(fmt::format("patch_started {} {} {}", p, stored, size));
}
void RecordingSink::patch_progress(std::string_view p, std::uint64_t done, std::uint64_t total) {
  add(fmt::format("patch_progress {} {} {}", p, done, total));
}
void RecordingSink::chunk_patched(std::string_view p, std::uint64_t bytes, std::uint64_t size) {
  add(fmt::format("chunk_patched {} {} {}", p, bytes, size));
}
void RecordingSink::file_quarantined(std::string_view p, std::string_view error) {
  add(fmt::format("quarantined {} {}", p, error));
}

}  // namespace quarn::test
