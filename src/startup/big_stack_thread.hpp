#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace orvane::startup {

enum class BigStackResult { done, thread_failed, threw };

// Runs `work` on a new thread with a stack of exactly `stack_bytes` and waits for it.
BigStackResult run_on_big_stack(std::string_view thread_name, std::size_t stack_bytes,
                                const std::function<void()>& work);

}  // namespace orvane::startup
