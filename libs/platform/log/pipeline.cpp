/*
 * Holds the one process-wide pipeline and takes each record through it: level check, filter, drop
 * predicate, repeat limits, formatting, then the sinks. The pipeline sits behind an atomic shared
 * pointer, and a caller works on its own copy of that pointer, so replacing the pipeline does not
 * free it under a running emit(). The filter alone changes in place, under filter_lock, and
 * g_max_level mirrors its most verbose level for a check that needs no lock.
 */
#include "platform/log/pipeline.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/log/line_format.hpp"
#include "platform/log/log.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::platform::log {

namespace testing {

struct Installed {
  explicit Installed(PipelineConfig c)
      : filter(std::move(c.filter)), drop(c.drop), sinks(std::move(c.sinks)) {
    if (c.repeats) {
      // Summaries go straight to the sinks, past the filter, the drop predicate and the repeat
      // limits, so they are not counted themselves. The callback keeps `this`, so the object must
      // stay at one address.
      repeats = std::make_unique<TimedRepeatSummary>(*c.repeats, [this](const Record& r) {
        std::string line;
        format_line(line, r, false);
        for (const auto& sink : sinks) sink->write(r, line);
      });
    }
  }

  mutable std::shared_mutex filter_lock;
  Filter filter;
  DropPredicate drop;
  std::vector<std::shared_ptr<Sink>> sinks;
  // Declared after the sinks, which its last summaries go to.
  std::unique_ptr<TimedRepeatSummary> repeats;
};

}  // namespace testing

namespace {

using testing::Installed;

std::atomic<std::shared_ptr<Installed>> g_pipeline;
// The most verbose level the installed filter lets through: records above it are refused
// without touching the pipeline.
std::atomic<std::uint8_t> g_max_level{0};

void publish_max(const Filter& f) {
  g_max_level.store(static_cast<std::uint8_t>(f.max_level()), std::memory_order_relaxed);
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  const auto p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return false;
  std::shared_lock lock(p->filter_lock);
  return p->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return;
  const auto p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return;
  {
    // Held for the lookup only, so that a slow sink does not hold up reload().
    std::shared_lock lock(p->filter_lock);
    if (!p->filter.enabled(level, target)) return;
  }
  // The record only views the caller's arguments; a sink that keeps any of it past write() must
  // copy it.
  const Record record{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
                      time::now_utc()};
  // Comes before the repeat limits, so dropped records do not use up a kind's allowance or show in
  // its count.
  if (p->drop != nullptr && p->drop(record)) return;
  if (p->repeats && !p->repeats->admit(record)) return;
  // One buffer per thread saves an allocation per record. A sink must not call emit() from
  // write(): the nested call would rebuild the text its caller is still passing on.
  thread_local std::string line;
  line.clear();
  format_line(line, record, false);
  for (const auto& sink : p->sinks) sink->write(record, line);
}

std::expected<void, std::string> ReloadHandle::reload(Filter filter) const {
  const auto p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return std::unexpected(std::string("no log pipeline is installed"));
  std::unique_lock lock(p->filter_lock);
  p->filter = std::move(filter);
  // Published while the lock is still held, so that after two reloads at once the level belongs to
  // the filter that stayed.
  publish_max(p->filter);
  return {};
}

std::string ReloadHandle::current() const {
  const auto p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return {};
  std::shared_lock lock(p->filter_lock);
  return p->filter.to_string();
}

std::expected<ReloadHandle, std::string> install(PipelineConfig config) {
  auto next = std::make_shared<Installed>(std::move(config));
  std::shared_ptr<Installed> expected;
  const Filter& f = next->filter;
  // Worked out before the pipeline is published, since from then on the filter may be read only
  // under filter_lock.
  const auto max = static_cast<std::uint8_t>(f.max_level());
  if (!g_pipeline.compare_exchange_strong(expected, next)) {
    return std::unexpected(std::string("a log pipeline is already installed"));
  }
  // Until this store the level is still 0 on a first install, and emit() turns every record away.
  g_max_level.store(max, std::memory_order_relaxed);
  return ReloadHandle{};
}

void flush_counted() {
  if (const auto p = g_pipeline.load(std::memory_order_acquire); p && p->repeats)
    p->repeats->flush();
}

namespace testing {

std::shared_ptr<Installed> make(PipelineConfig config) {
  return std::make_shared<Installed>(std::move(config));
}

std::shared_ptr<Installed> replace(std::shared_ptr<Installed> next) {
  g_max_level.store(next ? static_cast<std::uint8_t>(next->filter.max_level()) : 0,
                    std::memory_order_relaxed);
  return g_pipeline.exchange(std::move(next));
}

}  // namespace testing

}  // namespace orvane::platform::log
