/*
 * Counts refusals in two maps under one mutex, by reason and by program, until a flush turns them
 * into a single warning. The first add after a flush returns true, the caller's cue to arrange the
 * next flush, since no timer runs here. Flush empties the counts and also lets wants_program say
 * yes once more.
 */
#include "orvane-ipc/endpoint/refusal_tally.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";
// Beyond this many different programs in one interval the rest are counted together.
constexpr std::size_t kNamedPrograms = 8;
constexpr std::string_view kOthers = "other programs";
constexpr std::string_view kNotIdentified = "not identified";

void count(std::map<std::string, std::size_t, std::less<>>& counts, std::string_view key,
           std::size_t named) {
  // With eight names held, a ninth new one is counted under "other programs", while names already
  // held keep their own count.
  if (auto it = counts.find(key); it != counts.end()) {
    ++it->second;
  } else if (counts.size() < named) {
    counts.emplace(std::string(key), 1);
  } else {
    ++counts[std::string(kOthers)];
  }
}

std::string join(const std::map<std::string, std::size_t, std::less<>>& counts) {
  std::string text;
  for (const auto& [key, n] : counts) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}: {}", key, n);
  }
  return text;
}

}  // namespace

bool RefusalTally::add(std::string_view reason, std::string_view program) {
  std::lock_guard lock(mutex_);
  count(reasons_, reason, SIZE_MAX);
  count(programs_, program.empty() ? kNotIdentified : program, kNamedPrograms);
  return count_++ == 0;
}

bool RefusalTally::wants_program() {
  std::lock_guard lock(mutex_);
  return !std::exchange(named_, true);
}

void RefusalTally::flush() {
  std::size_t n = 0;
  std::string reasons, programs;
  {
    std::lock_guard lock(mutex_);
    n = std::exchange(count_, 0);
    reasons = join(reasons_);
    programs = join(programs_);
    reasons_.clear();
    programs_.clear();
    named_ = false;
  }
  // Logging happens after the lock is released, so threads that add meanwhile do not wait for it.
  if (n == 0) return;
  platform::log::warn(kLog, "session channel connections refused or closed",
                      {{"count", n}, {"reasons", reasons}, {"programs", programs}});
}

}  // namespace orvane::ipc
