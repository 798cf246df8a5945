#pragma once

#include <atomic>
#include <cstdint>

#include "quarn-core/run/progress_sink.hpp"
#include "updates/install_progress.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::updates {

// Sends one update-progress event; a failure is logged, never retried.
void emit_install_progress(AppHandle& app, const InstallProgress& payload);

// Turns every report of the content engine into one update-progress event. bytes_done is the
// running total of the current download stage, shared by every thread of the run.
class AppProgressSink final : public quarn::ProgressSink {
 public:
  explicit AppProgressSink(AppHandle& app) : app_(app) {}

  void stage(const quarn::InstallStage& stage) override;
  void file_verified(std::string_view path) override;
  void file_cleaned(std::string_view path) override;
  void file_started(std::string_view path, std::uint64_t size, std::uint64_t chunks) override;
  void chunk(std::string_view path, std::uint64_t bytes, quarn::ChunkSource source,
             std::chrono::nanoseconds hash_time) override;
  void file_completed(std::string_view path) override;
  void file_skipped(std::string_view path, quarn::SkipReason reason, std::uint64_t bytes) override;
  void patch_started(std::string_view path, std::uint64_t stored_size, std::uint64_t size) override;
  void patch_progress(std::string_view path, std::uint64_t done, std::uint64_t total) override;
  void chunk_patched(std::string_view path, std::uint64_t bytes, std::uint64_t size) override;
  void file_quarantined(std::string_view path, std::string_view error) override;

  std::uint64_t bytes_done() const { return bytes_done_.load(); }

 private:
  template <class T>
  void send(T payload) {
    emit_install_progress(app_, InstallProgress{std::move(payload)});
  }
  std::uint64_t add(std::uint64_t bytes) { return bytes_done_.fetch_add(bytes) + bytes; }

  AppHandle& app_;
  std::atomic<std::uint64_t> bytes_done_{0};
};

}  // namespace orvane::updates
