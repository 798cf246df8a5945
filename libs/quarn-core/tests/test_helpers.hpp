#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/run/progress_sink.hpp"

namespace quarn::test {

// Bytes that differ at every offset, from a seed.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1);
std::string as_text(const std::vector<std::uint8_t>& b);
// pattern() as text.
std::string content(std::size_t size, std::uint32_t seed);

// The manifest record of `content` cut into chunks of `chunk_size`.
ManifestFile file_of(std::string path, const std::vector<std::uint8_t>& content,
                     std::uint32_t chunk_size);

// Records every report as one line, in order.
class RecordingSink final : public ProgressSink {
 public:
  void stage(const InstallStage& s) override;
  void file_verified(std::string_view path) override;
  void file_cleaned(std::string_view path) override;
  void file_started(std::string_view path, std::uint64_t size, std::uint64_t chunks) override;
  void chunk(std::string_view path, std::uint64_t bytes, ChunkSource source,
             std::chrono::nanoseconds) override;
  void file_completed(std::string_view path) override;
  void file_skipped(std::string_view path, SkipReason reason, std::uint64_t bytes) override;
  void patch_started(std::string_view path, std::uint64_t stored, std::uint64_t size) override;
  void patch_progress(std::string_view path, std::uint64_t done, std::uint64_t total) override;
  void chunk_patched(std::string_view path, std::uint64_t bytes, std::uint64_t size) override;
  void file_quarantined(std::string_view path, std::string_view error) override;

  std::vector<std::string> lines() const;
  // Whether the lines come to satisfy `done` within `limit`.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void add(std::string line);
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace quarn::test
