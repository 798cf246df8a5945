#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/sync/blocking_pool.hpp"
#include "quarn-core/error/content_error.hpp"

namespace quarn {

// The part files a run wrote, on their way to the disk, file by file: a flush of the whole file
// system does not reach a FUSE disk, waits for every other program's writes and reports their
// errors. Each finished file's writeback starts at once, on a thread of its own, so that the
// kernel writes it while the run goes on and the run's CPUs do not wait for it; the oldest of
// those still held is waited for, so that few stay open and a write the disk failed is heard of
// even when nothing holds its file any more, and every few windows' worth of bytes waited for, the
// file waited for last is flushed as well (fdatasync, on a thread of its own, so that writeback
// goes on while the disk empties its cache), which empties the disk's own cache of what went
// before it while the run goes on. Before the swap, flush() puts every other one on stable
// storage (fdatasync each; on a local file system that one syncfs flushes whole, each file's
// writes waited for and then that one flush, while few other writes wait for the disk), most of
// them already written by then.
class WrittenFiles {
 public:
  // `window`: bytes of started writeback waited for, oldest first, before more start. Another
  // program's flush may wait for all of them (a journal that commits the data of the blocks it
  // allocates waits for it), so it is a few tens of milliseconds of a disk's writing.
  explicit WrittenFiles(std::filesystem::path install_dir,
                        std::uint64_t window = std::uint64_t{8} << 20);
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;
  // Takes no more; a part file whose write the disk failed is removed.
  ~WrittenFiles();

  // The part file of the manifest file `path` is finished: its bytes start for the disk. `fd`, an
  // open handle of it (or -1), is duplicated while few are held; otherwise the file is opened
  // again by its path.
  void finished(const std::string& path, int fd = -1);

  // `bytes` more of the part file of `path`, `size` bytes in all once finished, were written
  // through `fd`. A large file's writeback starts every few MiB of them, before it is finished:
  // it would otherwise wait in the page cache until its last chunk came, and the disk would have
  // most of the run's bytes still to write once the transfer ends. A file of no more than that
  // is not looked at.
  void wrote(const std::string& path, int fd, std::uint64_t bytes, std::uint64_t size);

  // Every part file told of on stable storage, on up to `threads` jobs of `pool`. A file the disk
  // failed to write is removed, so that no later run takes its bytes on the page cache's word,
  // and the first of them, in the order told, fails the flush as Io naming the file.
  std::expected<void, ContentError> flush(orvane::platform::sync::BlockingPool& pool,
                                          unsigned threads);

 private:
  struct File {
    std::string path;
    orvane::platform::fs::UniqueFd fd;  // none: opened again by its path
    bool stable = false;                // flushed once finished
    // Not finished yet: what was written of it so far, `length` bytes, starts for the disk.
    bool part = false;
    std::uint64_t length = 0;
  };
  // Of a file not yet finished: bytes written since its writeback last started, and bytes whose
  // writeback started.
  struct Unfinished {
    std::uint64_t since = 0;
    std::uint64_t started = 0;
  };

  void run();
  // Flushes the file handed over in to_flush_ until the end.
  void flush_behind();
  void stop();
  std::filesystem::path part_of(const std::string& path) const;
  void remove_failed();
  // `step` on every file, on up to `threads` jobs of `pool`: the failures, in the order of
  // `files`; a job that ended abnormally in `job_failure`.
  std::vector<std::pair<std::size_t, std::error_code>> each(
      std::vector<File>& files, orvane::platform::sync::BlockingPool& pool, unsigned threads,
      std::error_code (*step)(int fd), std::string& job_failure) const;

  const std::filesystem::path dir_;
  const std::uint64_t window_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<File> waiting_;  // told, writeback not started yet
  std::unordered_map<std::string, Unfinished> unfinished_;
  std::size_t held_ = 0;       // handles held, told and started
  std::vector<File> started_;  // writeback started (the handles of the newest kept)
  std::vector<std::pair<std::string, std::error_code>> failed_;  // in the order heard of
  // Into started_, and its handle: waited for, to be flushed. A newer one takes the place of one
  // not yet begun, which the flush before the swap then takes.
  std::optional<std::pair<std::size_t, orvane::platform::fs::UniqueFd>> to_flush_;
  std::condition_variable flush_cv_;
  bool ending_ = false;
  std::thread thread_;
  std::thread flusher_;
};

}  // namespace quarn
