/*
 * Replaces files by writing a temporary sibling and renaming it over the target. The public
 * functions settle the final permission bits and pass a fill callback to write_atomically, which
 * does all the disk work. Its order matters: write, flush, set the mode, close, rename, then flush
 * the folder. A failure before the rename removes the temporary file and leaves the target as it
 * was.
 */
#include "kiv-core/fs/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "platform/fs/file_io.hpp"

namespace kiv {

namespace {

namespace pfs = orvane::platform::fs;

constexpr std::string_view kTempPrefix = kAtomicWritePrefix;
// Bounds the retries when a random name is already taken; any other open error ends the loop at
// once.
constexpr int kNameAttempts = 16;

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[6];
  // If the system gives fewer than six random bytes, a process-wide generator fills in, under a
  // lock because threads share it.
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    const std::lock_guard lock(m);
    for (auto& b : raw) b = static_cast<unsigned char>(rng());
  }
  std::string out;
  for (unsigned char c : raw) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// The process's umask, read without changing it (umask(2) can only be read by setting it,
// which races with other threads creating files).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        // For "Umask:" followed by a tab and 0022, the number parser skips the tab and reads base
        // 8, giving 022.
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// The permission bits the written file should end with.
mode_t final_mode(const std::filesystem::path& target) {
  struct stat st {};
  // Must run before the rename, while the old file still has its mode. Without a regular file
  // there, a umask of 022 gives 0666 & ~022 = 0644.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0666 & ~current_umask();
}

std::expected<void, KivError> write_atomically(const std::filesystem::path& target, unsigned mode,
                                               const std::function<void(const PieceSink&)>& fill) {
  std::filesystem::path folder = target.parent_path();
  // A bare file name has no parent path; "." keeps the temporary file in the same folder as the
  // target, so the rename stays within one file system.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(folder, ec));

  std::filesystem::path temp;
  pfs::UniqueFd fd;
  for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
    temp = folder / (std::string(kTempPrefix) + random_suffix());
    fd = pfs::open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return std::unexpected(io_error(folder, errno));

  // The caller builds the error from errno before this runs, so the close and unlink here cannot
  // change what is reported.
  auto fail = [&](KivError e) -> std::expected<void, KivError> {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  std::optional<int> write_error;
  fill([&](std::string_view piece) {
    // After a failed write later pieces are dropped, which keeps the first errno and stops a fill
    // that ignores the result from writing past a gap.
    if (write_error) return false;
    if (!pfs::write_all(fd.get(), piece)) write_error = errno;
    return !write_error;
  });
  if (write_error) {
    auto e = io_error(temp, *write_error);
    return fail(KivError::Io{temp, e.as<KivError::Io>().error + " at path " + temp.string()});
  }
  // The contents must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(io_error(temp, errno));
  // Private while written; the replaced file's mode (or the usual one) once complete.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(io_error(temp, errno));
  if (fd.close() != 0) return fail(io_error(temp, errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error(target, err));
  }
  // The rename reaches the disk only with its folder: a record of work under way, say, must be
  // there before the work's first change.
  if (!pfs::sync_dir(folder)) return std::unexpected(io_error(folder, errno));
  return {};
}

}  // namespace

std::expected<void, KivError> write_file_atomic(const std::filesystem::path& target,
                                                std::string_view bytes) {
  return write_file_atomic(target, bytes, static_cast<unsigned>(final_mode(target)));
}

std::expected<void, KivError> write_file_atomic(const std::filesystem::path& target,
                                                std::string_view bytes, unsigned mode) {
  // The sink's result can be ignored, because write_atomically records the failure itself.
  return write_atomically(target, mode, [&](const PieceSink& put) { put(bytes); });
}

std::expected<void, KivError> write_file_atomic_pieces(
    const std::filesystem::path& target, const std::function<void(const PieceSink&)>& fill) {
  return write_atomically(target, static_cast<unsigned>(final_mode(target)), fill);
}

}  // namespace kiv
