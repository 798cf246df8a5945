/*
 * Counts the bytes the run's threads report and has one background thread call syncfs each time
 * the count reaches the step; a failure there is kept until finish() hands it out.
 */
#include "quarn-core/install/early_writeback.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace quarn {

// A step of 0 would keep the wait in run() satisfied for ever, so its thread could not end.
// thread_ must stay the last member, since run() uses the others at once.
EarlyWriteback::EarlyWriteback(std::filesystem::path dir, std::uint64_t step)
    : dir_(std::move(dir)), step_(std::max<std::uint64_t>(step, 1)), thread_([this] { run(); }) {}

EarlyWriteback::~EarlyWriteback() { stop(); }

void EarlyWriteback::wrote(std::uint64_t bytes) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    const bool below = pending_ < step_;
    pending_ += bytes;
    // Only the call that crosses the step wakes the thread: with a step of 100 and 80 pending, 30
    // more does, and the next 30 does not.
    wake = below && pending_ >= step_;
  }
  if (wake) cv_.notify_one();
}

std::expected<void, ContentError> EarlyWriteback::finish() {
  // Joining first lets a flush still under way record its failure.
  stop();
  const std::lock_guard lock(mutex_);
  if (!failure_) return {};
  return std::unexpected(ContentError::io(
      *failure_, fmt::format("{}: {}", dir_.string(), orvane::platform::os_error_text(*failure_))));
}

void EarlyWriteback::stop() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EarlyWriteback::run() {
  ::pthread_setname_np(::pthread_self(), "quarn-writeback");
  orvane::platform::fs::UniqueFd folder;
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return ending_ || pending_ >= step_; });
    if (pending_ < step_) return;  // ending, and no flush due
    pending_ = 0;
    lock.unlock();
    // The folder exists once a file has been written in it; opened once.
    if (!folder) {
      folder = orvane::platform::fs::UniqueFd(
          ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    }
    std::optional<std::error_code> failed;
    if (folder && ::syncfs(folder.get()) != 0)
      failed = std::error_code(errno, std::generic_category());
    lock.lock();
    if (failed && !failure_) failure_ = failed;
  }
}

}  // namespace quarn
