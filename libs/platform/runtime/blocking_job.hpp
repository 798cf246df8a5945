#pragma once

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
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

// Runs `work` on the runtime's blocking pool and waits for it. A job that throws gives the
// exception's text, one that never ran (the pool shut down first) "cancelled". Called on a
// thread of the blocking pool already, it runs the work there: waiting for a second thread of
// the pool would only hold two.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_blocking_job(
    Runtime& runtime, F work) {
  using R = std::invoke_result_t<F&>;
  if (Runtime::on_blocking_thread()) return run_catching(work);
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
  // Only the job holds the promise now: a job the pool drops unrun breaks it, ending the wait.
  done.reset();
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

}  // namespace orvane::platform::runtime
