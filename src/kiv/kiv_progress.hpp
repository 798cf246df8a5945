#pragma once

#include <cstdint>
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

// The last "done" sent for each step name of one progress hook. Entries are never removed.
struct ProgressMarks {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> last;
};

// One report of the core: sends kiv-progress {done, name, total} when done has moved a step
// (a hundredth of the total, at least 1; 1 MiB without a total) past the last one sent, when it
// is 0 (a start) or when it reaches the total. The event goes out while the marks are held, so
// one hook's events arrive in the order they were decided. A failed send is dropped.
void emit_kiv_progress(AppHandle& app, ProgressMarks& marks, std::string_view name,
                       std::uint64_t done, std::optional<std::uint64_t> total);

// The hook a loaded state's context carries: emit_kiv_progress over marks of its own.
std::shared_ptr<const ::kiv::ProgressReporter> kiv_progress_hook(AppHandle& app);

}  // namespace orvane::kiv
