#pragma once

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/runtime/runtime.hpp"

namespace orvane::platform::runtime {

// The result of `work` run here, or the text of what it threw.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_catching(F& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("panic"));
  }
}

// What a wait that run_blocking_job_within gave up on answers.
inline constexpr std::string_view kBlockingJobStillRunning =
    "This is taking far longer than it should; the launcher goes on with it in the background. "
    "Please try again in a while.";

namespace detail {

// Queues `work` on the blocking pool; the future holds its result, or breaks when the pool
// drops the job unrun.
template <class F>
std::future<std::invoke_result_t<F&>> queue_blocking_job(Runtime& runtime, F work) {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  runtime.spawn_blocking([done, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        done->set_value();
      } else {
        done->set_value(work());
      }
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return result;
}

template <class R>
std::expected<R, std::string> take_job_result(std::future<R>& result) {
  try {
    if constexpr (std::is_void_v<R>) {
      result.get();
      return {};
    } else {
      return result.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(std::string("cancelled"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("panic"));
  }
}

}  // namespace detail

// Runs `work` on the runtime's blocking pool and waits for it. A job that throws gives the
// exception's text, one that never ran (the pool shut down first) "cancelled". Called on a
// thread of the blocking pool already, it runs the work there: waiting for a second thread of
// the pool would only hold two.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_blocking_job(Runtime& runtime, F work) {
  if (Runtime::on_blocking_thread()) return run_catching(work);
  auto result = detail::queue_blocking_job(runtime, std::move(work));
  return detail::take_job_result(result);
}

// The same for a task of the quick lane, whose few threads answer the page's light commands:
// the wait ends at the runtime's quick_wait() with kBlockingJobStillRunning, and the job goes on
// by itself, so that work that hangs (a file system that does not answer) holds no quick thread
// for good. `work` must therefore own everything it uses: capture by value, never by reference.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_blocking_job_within(Runtime& runtime,
                                                                             F work) {
  if (Runtime::on_blocking_thread()) return run_catching(work);
  auto result = detail::queue_blocking_job(runtime, std::move(work));
  if (result.wait_for(runtime.quick_wait()) != std::future_status::ready)
    return std::unexpected(std::string(kBlockingJobStillRunning));
  return detail::take_job_result(result);
}

}  // namespace orvane::platform::runtime
