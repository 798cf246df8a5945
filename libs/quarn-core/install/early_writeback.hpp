#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "quarn-core/error/content_error.hpp"

namespace quarn {

// A run's bytes may wait: an install has stable storage for them only when it swaps its files
// in. Sends them to the disk while the run goes on, so that the flush before the swap finds
// little left to write: each time `step` more bytes have been written into the install folder,
// one syncfs of its file system, on a thread of its own. The kernel's flusher does the writing,
// not the run's threads, and a kernel left to start writeback on its own (at a share of memory,
// or after half a minute) held gigabytes back until the run's last flush.
class EarlyWriteback {
 public:
  EarlyWriteback(std::filesystem::path dir, std::uint64_t step);
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;
  ~EarlyWriteback();  // as finish()

  // `bytes` more were written into the folder.
  void wrote(std::uint64_t bytes);

  // Makes the flush that is due, if one is, and takes no more. The file system tells a failed
  // write once, to the first flush after it: one that came here is told now, as Io naming the
  // folder.
  std::expected<void, ContentError> finish();

 private:
  void run();
  void stop();

  const std::filesystem::path dir_;
  const std::uint64_t step_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t pending_ = 0;  // written since the last flush began
  bool ending_ = false;
  std::optional<std::error_code> failure_;
  std::thread thread_;
};

}  // namespace quarn
