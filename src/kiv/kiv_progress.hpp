#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kiv-core/repo/context.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::kiv {

// The least time between two events of one step name that only moved on.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// The last "done" sent for each step name of one progress hook, and when. Entries are never
// removed.
struct ProgressMarks {
  using Clock = std::chrono::steady_clock;
  struct Mark {
    std::uint64_t done = 0;
    std::optional<Clock::time_point> sent_at;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Mark> last;
  // Tests give a clock of their own.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// One report of the core: sends kiv-progress {done, name, total} when done has moved a step
// (a hundredth of the total, at least 1; 1 MiB without a total) past the last one sent and
// kProgressInterval has passed since that one, when it is 0 (a start) or when it reaches the
// total. However small the step a listing claims, a name thus sends a few events a second at
// most. The event goes out while the marks are held, so one hook's events arrive in the order
// they were decided. A failed send is dropped.
void emit_kiv_progress(AppHandle& app, ProgressMarks& marks, std::string_view name,
                       std::uint64_t done, std::optional<std::uint64_t> total);

// The hook a loaded state's context carries: emit_kiv_progress over marks of its own.
std::shared_ptr<const ::kiv::ProgressReporter> kiv_progress_hook(AppHandle& app);

}  // namespace orvane::kiv
