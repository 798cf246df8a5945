/*
 * Copies the engine's borrowed string views and enum values into owned InstallProgress payloads
 * and emits each one as an event. The byte reports (chunk, file_skipped and chunk_patched) go
 * through add(), so one atomic counter covers loaded, skipped and patched bytes alike. The
 * downloading stage sets that counter back to zero, so its byte reports must follow its stage()
 * call or they drop out of the total. A failed emit ends in the log and does not reach the engine.
 */
#include "updates/app_progress_sink.hpp"

#include "app/app_handle.hpp"
#include "platform/log/log.hpp"

namespace orvane::updates {

namespace log = platform::log;
using Kind = quarn::InstallStage::Kind;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// These words become the source field of a chunk event, beside the "patched" that chunk_patched
// sends. The return after the switch covers a value outside the enumerators.
std::string_view source_text(quarn::ChunkSource s) {
  switch (s) {
    case quarn::ChunkSource::cached:
      return "cached";
    case quarn::ChunkSource::reused:
      return "reused";
    case quarn::ChunkSource::downloaded:
      return "downloaded";
  }
  return "downloaded";
}

std::string_view reason_text(quarn::SkipReason r) {
  switch (r) {
    case quarn::SkipReason::up_to_date:
      return "up_to_date";
    case quarn::SkipReason::moved:
      return "moved";
    case quarn::SkipReason::user_modified:
      return "user_modified";
    case quarn::SkipReason::staged:
      return "staged";
  }
  return "up_to_date";
}

}  // namespace

void emit_install_progress(AppHandle& app, const InstallProgress& payload) {
  if (auto sent = app.emit("update-progress", payload.to_json()); !sent) {
    log::warn(kLog, "failed to emit update progress", {{"e", sent.error()}});
  }
}

void AppProgressSink::stage(const quarn::InstallStage& s) {
  // Reset before the stage event goes out, so the receiver sees the new stage first and then
  // counts from zero. Other stages leave the total standing, so bytes_done() still answers while
  // finalizing.
  if (s.kind == Kind::downloading) bytes_done_.store(0);
  // The totals start at zero and only those the kind carries are filled in: verifying and cleaning
  // give files alone, finalizing gives none.
  InstallProgress::Stage p{std::string(s.name()), 0, 0, 0};
  switch (s.kind) {
    case Kind::verifying:
    case Kind::cleaning:
      p.total_files = s.total_files;
      break;
    case Kind::downloading:
      p.total_files = s.total_files;
      p.total_bytes = s.total_bytes;
      p.total_chunks = s.total_chunks;
      break;
    case Kind::finalizing:
      break;
  }
  log::info(kLog, "update",
            {{"stage", p.stage},
             {"total_files", p.total_files},
             {"total_bytes", p.total_bytes},
             {"total_chunks", p.total_chunks}});
  send(std::move(p));
}

void AppProgressSink::file_verified(std::string_view path) {
  send(InstallProgress::FileVerified{std::string(path)});
}

void AppProgressSink::file_cleaned(std::string_view path) {
  send(InstallProgress::FileCleaned{std::string(path)});
}

void AppProgressSink::file_started(std::string_view path, std::uint64_t size,
                                   std::uint64_t chunks) {
  send(InstallProgress::FileStarted{std::string(path), size, chunks});
}

void AppProgressSink::chunk(std::string_view path, std::uint64_t bytes, quarn::ChunkSource source,
                            std::chrono::nanoseconds) {
  // The total already includes this chunk: 50 bytes after 100 give 150. The addition is atomic but
  // the emit comes after it, so events from two threads can leave out of order.
  const std::uint64_t done = add(bytes);
  send(InstallProgress::Chunk{std::string(path), bytes, done, std::string(source_text(source))});
}

void AppProgressSink::file_completed(std::string_view path) {
  send(InstallProgress::FileCompleted{std::string(path)});
}

void AppProgressSink::file_skipped(std::string_view path, quarn::SkipReason reason,
                                   std::uint64_t bytes) {
  const std::uint64_t done = add(bytes);
  send(InstallProgress::FileSkipped{std::string(path), std::string(reason_text(reason)), bytes,
                                    done});
}

void AppProgressSink::patch_started(std::string_view path, std::uint64_t, std::uint64_t size) {
  send(InstallProgress::PatchStarted{std::string(path), size});
}

// The done count is passed on as the engine gives it and leaves the shared total alone; patched
// bytes join that total in chunk_patched.
void AppProgressSink::patch_progress(std::string_view path, std::uint64_t done,
                                     std::uint64_t total) {
  send(InstallProgress::PatchProgress{std::string(path), done, total});
}

// Adds size to the total and leaves out the stored bytes, the unnamed argument.
void AppProgressSink::chunk_patched(std::string_view path, std::uint64_t, std::uint64_t size) {
  const std::uint64_t done = add(size);
  send(InstallProgress::Chunk{std::string(path), size, done, "patched"});
}

void AppProgressSink::file_quarantined(std::string_view path, std::string_view error) {
  log::warn(kLog, "update: file quarantined", {{"path", path}, {"error", error}});
  send(InstallProgress::FileQuarantined{std::string(path), std::string(error)});
}

}  // namespace orvane::updates
