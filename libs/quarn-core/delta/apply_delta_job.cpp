#include "quarn-core/delta/apply_delta_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/fs/file_io.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/delta/delta_codec.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<void, ContentError> apply_delta_job(ApplyDeltaJob job) {
  auto result = apply_delta(job.algorithm, job.base, job.delta, job.file_size);
  if (!result) return std::unexpected(std::move(result.error()));
  if (Multihash::of(*result) != job.to_hash)
    return std::unexpected(ContentError::delta_verify_failed());
  if (job.stop.is_set()) return std::unexpected(ContentError::paused());

  const std::filesystem::path part = part_path_of(job.target);
  auto opened = open_part_file(part, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return std::unexpected(ContentError::io(opened.error()));
  pfs::UniqueFd fd = std::move(*opened);
  const std::uint64_t total = result->size();
  std::uint64_t written = 0;
  bool reported = false;
  Clock::time_point last{};
  while (written < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - written));
    const std::string_view piece(reinterpret_cast<const char*>(result->data() + written), n);
    if (!pfs::write_all(fd.get(), piece)) return std::unexpected(os_error());
    written += n;
    const auto now = Clock::now();
    if (written == total || !reported || now - last >= kProgressEvery) {
      if (job.sink != nullptr) job.sink->patch_progress(job.path, written, total);
      reported = true;
      last = now;
    }
  }
  if (fd.close() != 0) return std::unexpected(os_error());
  if (auto r = replace_file(part, job.target); !r) return std::unexpected(ContentError::io(r.error()));
  return {};
}

}  // namespace quarn
