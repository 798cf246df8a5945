/*
 * Builds a patched file in the target's part file and leaves it there only if it verifies. The
 * codec hands result bytes to `take`, which passes them to the hashing writer; the writer's
 * callback reports progress. Once the last bytes are flushed, write errors, codec errors, size and
 * hash, and the stop flag are checked in that order, and each failure goes through `discard`.
 */
#include "quarn-core/delta/apply_delta_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/fs/file_io.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/delta/delta_codec.hpp"
#include "quarn-core/delta/hashing_writer.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Call it straight after the failing call, before anything else can change errno.
ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<void, ContentError> apply_delta_job(ApplyDeltaJob job) {
  const std::filesystem::path part = part_path_of(job.target);
  auto opened = open_part_file(part, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return std::unexpected(ContentError::io(opened.error()));
  pfs::UniqueFd fd = std::move(*opened);
  // Whatever ends the job before the rename takes the part file away again.
  auto discard = [&](ContentError e) -> std::expected<void, ContentError> {
    fd.reset();
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return std::unexpected(std::move(e));
  };

  // The result goes to the part file as it is made, hashed on the way, in pieces of 1 MiB.
  bool reported = false;
  Clock::time_point last{};
  HashingWriter out(fd.get(), kPiece, [&](std::uint64_t written) {
    const auto now = Clock::now();
    // The first report and the one at full size always pass; those between wait for 100 ms since
    // the last.
    if (written == job.file_size || !reported || now - last >= kProgressEvery) {
      if (job.sink != nullptr) job.sink->patch_progress(job.path, written, job.file_size);
      reported = true;
      last = now;
    }
  });
  // The sink can only answer false, so the system's error is kept here for the checks below.
  std::optional<ContentError> write_error;
  const auto take = [&](std::span<const std::uint8_t> bytes) {
    if (out.take(bytes)) return true;
    write_error = os_error();
    return false;
  };
  auto applied = apply_delta_into(job.algorithm, job.base, job.delta, job.file_size, take);
  // Pushes out what the writer still holds, so that the size and digest below cover the whole
  // result.
  if (applied && !out.flush()) write_error = os_error();
  // Checked before `applied`, whose error after a refused write would hide the real cause.
  if (write_error) return discard(std::move(*write_error));
  if (!applied) return discard(std::move(applied.error()));
  if (out.total() != job.file_size || Multihash(out.digest()) != job.to_hash)
    return discard(ContentError::delta_verify_failed());
  if (job.stop.is_set()) return discard(ContentError::paused());

  // Closed explicitly because close() can still report a failed write.
  if (fd.close() != 0) return discard(os_error());
  return {};
}

}  // namespace quarn
