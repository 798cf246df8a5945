/*
 * Moves written data from the page cache towards the disk, for one descriptor, one path, many
 * paths or a whole file system, and reports failures as error codes. Writeback only gets pages on
 * their way; the data and folder flushes are what make content and names last. The batch functions
 * run the single-path flushes on several threads and give the index of each path that failed. Two
 * queries help in choosing a way to flush: how much is still unwritten, and whether the file
 * system is of a listed type.
 */
#include "platform/fs/file_flush.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/fs/file_io.hpp"
#include "platform/fs/unique_fd.hpp"

namespace orvane::platform::fs {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

// This only starts the writing, so the result is dropped. A length of 0 reaches to the end of the
// file.
void start_writeback(int fd) {
  static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
}

std::error_code wait_writeback(int fd) {
  constexpr unsigned kAll =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(fd, 0, 0, kAll) != 0) {
    if (errno == EINTR) continue;
    // No such call here: the flush that follows tells what this would have.
    if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP) return {};
    return last_error();
  }
  return {};
}

std::error_code flush_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// fdatasync works on a read-only descriptor. O_NONBLOCK keeps a named pipe in the path's place
// from holding up the open.
std::error_code flush_data_at(const std::filesystem::path& path) {
  const UniqueFd fd = open_file(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!fd) return last_error();
  return flush_data(fd.get());
}

std::error_code flush_folder(const std::filesystem::path& dir) {
  const UniqueFd fd = open_file(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return last_error();
  while (::fsync(fd.get()) != 0) {
    if (errno == EINTR) continue;
    // A file system that has no flush for folders (it says so with EINVAL) keeps its entries as
    // it keeps them: there is nothing more to wait for.
    if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS) return {};
    return last_error();
  }
  return {};
}

// A failed statfs and a type not listed both answer false, so doubt counts as no.
bool whole_flush_reaches_disk(const std::filesystem::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

std::uint64_t bytes_waiting_for_disks() {
  const UniqueFd fd = open_file("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  std::string text(8192, '\0');
  const ssize_t n = fd ? read_some(fd.get(), text.data(), text.size()) : -1;
  // An unknown amount is given as the largest value, since 0 would read as nothing waiting.
  if (n <= 0) return std::numeric_limits<std::uint64_t>::max();
  text.resize(static_cast<std::size_t>(n));
  std::istringstream lines(text);
  std::string key;
  std::uint64_t kib = 0, total = 0;
  int found = 0;
  // Each pass takes a key and a number and drops the rest of the line. "Dirty: 120 kB" and
  // "Writeback: 8 kB" give 128 * 1024 = 131072; if either is absent, the total counts as unknown.
  while (lines >> key >> kib) {
    if (key == "Dirty:" || key == "Writeback:") {
      total += kib * 1024;
      ++found;
    }
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return found == 2 ? total : std::numeric_limits<std::uint64_t>::max();
}

std::error_code flush_file_system(const std::filesystem::path& dir) {
  const UniqueFd fd = open_file(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return last_error();
  if (::syncfs(fd.get()) != 0) return last_error();
  return {};
}

// The kernel drops only pages already written out, so unflushed data stays cached: flush before
// calling this.
void forget_cached(int fd) {
  static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
}

namespace {

// `step` on every path, on up to `threads` threads at once: the failures, in the order of `paths`.
std::vector<std::pair<std::size_t, std::error_code>> on_each(
    std::span<const std::filesystem::path> paths, unsigned threads,
    std::error_code (*step)(const std::filesystem::path&)) {
  std::vector<std::pair<std::size_t, std::error_code>> failed;
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The shared counter hands out each index once, so no two threads take the same entry.
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      if (const std::error_code ec = step(paths[i])) {
        const std::lock_guard lock(mutex);
        failed.emplace_back(i, ec);
      }
    }
  };
  // The calling thread works too: 4 threads for 2 paths give n = 2 and so one started thread. With
  // no paths n is 0 and work() returns at once.
  const std::size_t n = std::min<std::size_t>(std::max(threads, 1u), paths.size());
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  // Joins the started threads, after which failed can be read without the lock. They finish in no
  // fixed order, hence the sort.
  pool.clear();
  std::sort(failed.begin(), failed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return failed;
}

}  // namespace

std::vector<std::pair<std::size_t, std::error_code>> flush_all_data(
    std::span<const std::filesystem::path> paths, unsigned threads) {
  return on_each(paths, threads, &flush_data_at);
}

std::vector<std::pair<std::size_t, std::error_code>> flush_all_folders(
    std::span<const std::filesystem::path> dirs, unsigned threads) {
  return on_each(dirs, threads, &flush_folder);
}

}  // namespace orvane::platform::fs
