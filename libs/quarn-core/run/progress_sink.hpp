#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quarn-core/types/install_stage.hpp"

namespace quarn {

// Where a placed chunk's bytes came from.
enum class ChunkSource : std::uint8_t {
  cached = 0,  // the file's own part file from an earlier attempt
  reused = 1,  // the file as it is on disk
  downloaded = 2,
};

// Why a file needed no download.
enum class SkipReason : std::uint8_t {
  up_to_date = 0,
  moved = 1,          // taken from a stale path holding the same content
  user_modified = 2,  // a user-modifiable file already present
  staged = 3,         // made ready by an earlier run of the same update, taken over as it is
};

// Receives every progress report of the engine. Called from several threads at once; an
// implementation guards its own state and never fails. Paths are manifest-relative.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  virtual void stage(const InstallStage& stage) = 0;
  virtual void file_verified(std::string_view path) = 0;
  virtual void file_cleaned(std::string_view path) = 0;
  virtual void file_started(std::string_view path, std::uint64_t size, std::uint64_t chunks) = 0;
  virtual void chunk(std::string_view path, std::uint64_t bytes, ChunkSource source,
                     std::chrono::nanoseconds hash_time) = 0;
  virtual void file_completed(std::string_view path) = 0;
  virtual void file_skipped(std::string_view path, SkipReason reason, std::uint64_t bytes) = 0;
  virtual void patch_started(std::string_view path, std::uint64_t stored_size,
                             std::uint64_t size) = 0;
  virtual void patch_progress(std::string_view path, std::uint64_t done, std::uint64_t total) = 0;
  virtual void chunk_patched(std::string_view path, std::uint64_t bytes, std::uint64_t size) = 0;
  virtual void file_quarantined(std::string_view path, std::string_view error) = 0;
};

// Does nothing with any report; a sink that hears only some of them overrides those.
class NoopProgressSink : public ProgressSink {
 public:
  void stage(const InstallStage&) override {}
  void file_verified(std::string_view) override {}
  void file_cleaned(std::string_view) override {}
  void file_started(std::string_view, std::uint64_t, std::uint64_t) override {}
  void chunk(std::string_view, std::uint64_t, ChunkSource, std::chrono::nanoseconds) override {}
  void file_completed(std::string_view) override {}
  void file_skipped(std::string_view, SkipReason, std::uint64_t) override {}
  void patch_started(std::string_view, std::uint64_t, std::uint64_t) override {}
  void patch_progress(std::string_view, std::uint64_t, std::uint64_t) override {}
  void chunk_patched(std::string_view, std::uint64_t, std::uint64_t) override {}
  void file_quarantined(std::string_view, std::string_view) override {}
};

// One shared no-op sink.
std::shared_ptr<ProgressSink> noop_progress_sink();

}  // namespace quarn
