/*
 * Thins the core's progress reports to a rate the interface can follow. Each hook owns one set of
 * marks, kept alive by its callable, so two hooks do not hold each other's reports back. The
 * callable keeps a reference to the app, which must outlive the hook.
 */
#include "kiv/kiv_progress.hpp"

#include <algorithm>
#include <memory>

#include "app/app_handle.hpp"
#include "platform/json/value.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {
constexpr std::uint64_t kStepWithoutTotal = 1048576;
}

void emit_kiv_progress(AppHandle& app, ProgressMarks& marks, std::string_view name,
                       std::uint64_t done, std::optional<std::uint64_t> total) {
  // A total of 500 gives a step of 5; a total of 50 divides to 0 and is raised to 1.
  const std::uint64_t step = total ? std::max<std::uint64_t>(1, *total / 100) : kStepWithoutTotal;
  const std::lock_guard lock(marks.mutex);
  auto [it, _] = marks.last.try_emplace(std::string(name));
  ProgressMarks::Mark& mark = it->second;
  const auto now = marks.now();
  // The comparison comes first because the numbers are unsigned and a smaller done would wrap in
  // the subtraction.
  const bool moved = done >= mark.done && done - mark.done >= step &&
                     (!mark.sent_at || now - *mark.sent_at >= kProgressInterval);
  if (!moved && done != 0 && !(total && done == *total)) return;
  // Only a sent report moves the mark, so small advances add up until they make a step.
  mark.done = done;
  mark.sent_at = now;
  json::Value payload = json::Value::object();
  payload.set("done", done);
  payload.set("name", name);
  payload.set("total", total ? json::Value(*total) : json::Value());
  static_cast<void>(app.emit("kiv-progress", payload));
}

std::shared_ptr<const ::kiv::ProgressReporter> kiv_progress_hook(AppHandle& app) {
  auto marks = std::make_shared<ProgressMarks>();
  return std::make_shared<const ::kiv::ProgressReporter>(
      [&app, marks](std::string_view name, std::uint64_t done, std::optional<std::uint64_t> total) {
        emit_kiv_progress(app, *marks, name, done, total);
      });
}

}  // namespace orvane::kiv
