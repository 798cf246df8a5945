/*
 * Replaces a file by filling a uniquely named temporary beside it and renaming that over the
 * target, and clears away temporaries that a killed process left. The order matters: fill, flush,
 * close, rename, then flush the folder. Once the temporary exists, a failure up to the rename
 * removes it and leaves the target as it was; after the rename the target already holds the new
 * content. The sweep knows its files by the name pattern the writer builds, so the two must change
 * together.
 */
#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::platform::fs {

namespace {

constexpr std::size_t kRandomLength = 12;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "." + target name + "." + 12 letters and digits + ".tmp"
bool is_temporary_of(std::string_view name, std::string_view target) {
  // For the target "a.txt" prefix is 7, so ".a.txt.", 12 characters and ".tmp" make a length of
  // 23. Testing the length first keeps the indexing below in range.
  const std::size_t prefix = 1 + target.size() + 1;
  if (name.size() != prefix + kRandomLength + 4 || name[0] != '.' ||
      name.substr(1, target.size()) != target || name[prefix - 1] != '.' ||
      !name.ends_with(".tmp")) {
    return false;
  }
  for (char c : name.substr(prefix, kRandomLength)) {
    if (!is_alnum(c)) return false;
  }
  return true;
}

}  // namespace

std::string unique_name(std::string_view prefix, std::string_view suffix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[kRandomLength];
  std::size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on from got.
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness: mix the process id, the clock and a counter instead.
      static std::atomic<std::uint64_t> counter{0};
      std::uint64_t seed = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                           static_cast<std::uint64_t>(::clock()) ^ (counter++ * 0x9E3779B97F4A7C15u);
      // Fills only the bytes still missing. The top byte of each step is taken because the low
      // bits of such a generator repeat after short periods.
      for (std::size_t i = got; i < sizeof raw; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        raw[i] = static_cast<unsigned char>(seed >> 56);
      }
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out(prefix);
  out += '.';
  for (unsigned char c : raw) out += kChars[c % (sizeof kChars - 1)];
  out += suffix;
  return out;
}

std::size_t sweep_stale_temporaries(const std::filesystem::path& target,
                                    std::chrono::seconds older_than) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  const std::string name = target.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(parent, ec);
  if (ec) return 0;
  // With the clock at 1000 and older_than at 600 the cutoff is 400: a file changed at 400 goes,
  // one changed at 401 stays.
  const std::time_t cutoff = std::time(nullptr) - older_than.count();
  std::size_t removed = 0;
  for (const auto& entry : it) {
    if (!is_temporary_of(entry.path().filename().native(), name)) continue;
    struct stat st {};
    // Never through a link, and only what a write could have left: a regular file.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > cutoff)
      continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        std::string_view bytes, mode_t mode,
                                                        bool exact_mode) {
  return write_file_atomic(
      target, [bytes](int fd) { return write_all(fd, bytes); }, mode, exact_mode);
}

std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::function<bool(int fd)>& fill,
                                                        mode_t mode, bool exact_mode) {
  using Stage = AtomicWriteError::Stage;
  if (!target.has_filename()) {
    return std::unexpected(AtomicWriteError{Stage::no_parent, target, "no file name"});
  }
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return std::unexpected(
        AtomicWriteError{Stage::create_dir, parent, os_error_text(ec), ec.value()});
  }

  // Hidden and ending in ".tmp", so that folder watchers (a Unity editor, say) leave it alone.
  const std::filesystem::path temp =
      parent / unique_name("." + target.filename().string(), ".tmp");
  // O_EXCL makes the open fail when the name is taken, so an existing file is never written into.
  UniqueFd fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (!fd) {
    const int err = errno;
    return std::unexpected(AtomicWriteError{Stage::write_temp, temp, os_error_text(err), err});
  }
  // The error number comes in by value, read before closing and unlinking can change errno.
  auto fail_temp = [&](int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{Stage::write_temp, temp, os_error_text(err), err});
  };
  // open takes the umask off the mode: 0755 under a umask of 027 gives 0750, and fchmod puts 0755
  // back.
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail_temp(errno);
  if (!fill(fd.get())) return fail_temp(errno);
  // The content must be on disk before the rename, or a crash could leave the target's name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return fail_temp(errno);
  // Closing can still report a failed write on some file systems, so it is checked while the old
  // target is in place.
  if (fd.close() != 0) return fail_temp(errno);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{Stage::rename, target, os_error_text(err), err});
  }
  // The rename itself reaches the disk only with its folder: a caller that goes on to change
  // what the new content describes (a record of work under way, say) must not do so before.
  if (!sync_dir(parent)) {
    const int err = errno;
    return std::unexpected(AtomicWriteError{Stage::flush_dir, parent, os_error_text(err), err});
  }
  return {};
}

}  // namespace orvane::platform::fs
