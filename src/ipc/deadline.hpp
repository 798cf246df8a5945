#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/sync/work_stop.hpp"

namespace orvane::ipc {

// Runs `work` on a thread of its own and waits for it at most `deadline`. When the deadline
// passes first, nothing is given back and the work is told to stop (platform::sync's work stop,
// which its parses and readings look at), so that it ends soon; its result, whenever it comes,
// is dropped. `work` must therefore hold what it uses itself. What the work throws is thrown
// here.
template <class Work>
auto block_on_with_deadline(std::chrono::milliseconds deadline, Work work)
    -> std::optional<decltype(work())> {
  using Result = decltype(work());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  const platform::sync::SharedFlag stop;
  try {
    std::thread([promise, stop, work = std::move(work)]() mutable {
      const platform::sync::WorkStopScope scope(stop);
      // What the work throws is the waiting request's to answer, not this thread's.
      try {
        promise->set_value(work());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error&) {
    return work();
  }
  if (future.wait_for(deadline) != std::future_status::ready) {
    stop.set();
    return std::nullopt;
  }
  return future.get();
}

}  // namespace orvane::ipc
