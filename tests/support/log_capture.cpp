/*
 * Swaps the process's log pipeline for one that copies every record passing the filter into a
 * list, then puts the former pipeline back on destruction. Logging threads append through the
 * collector, and the test reads copies or sleeps on the condition variable; both sides share one
 * mutex.
 */
#include "support/log_capture.hpp"

#include <condition_variable>
#include <stdexcept>

namespace orvane::testing {

namespace log = platform::log;

std::optional<std::string> CapturedRecord::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

class LogCapture::Collector final : public log::Sink {
 public:
  void write(const log::Record& r, std::string_view line) override {
    // Built before the lock is taken, so a logging thread holds the mutex only for the push.
    CapturedRecord c{r.level, std::string(r.target), std::string(r.message), {}, std::string(line)};
    for (const auto& f : r.fields) c.fields.emplace_back(std::string(f.name), f.value.to_string());
    {
      std::lock_guard lock(mutex);
      records.push_back(std::move(c));
    }
    added.notify_all();
  }
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::vector<CapturedRecord> records;
};

LogCapture::LogCapture(std::string_view filter, log::DropPredicate drop)
    : collector_(std::make_shared<Collector>()) {
  auto f = log::Filter::parse(filter);
  // Throws before anything is replaced, so a bad filter leaves the installed pipeline as it was.
  if (!f) throw std::runtime_error(f.error());
  previous_ =
      log::testing::replace(log::testing::make({std::move(*f), drop, {collector_}, std::nullopt}));
}

LogCapture::~LogCapture() {
  log::testing::replace(std::move(previous_));
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(collector_->mutex);
  return collector_->records;
}

std::vector<CapturedRecord> LogCapture::find(std::string_view message) const {
  std::vector<CapturedRecord> out;
  // Iterates over the copy that records() returned, so moving out of it leaves the collector's
  // list whole.
  for (auto& r : records()) {
    if (r.message == message) out.push_back(std::move(r));
  }
  return out;
}

bool LogCapture::wait_for(std::string_view message, std::chrono::milliseconds limit) const {
  std::unique_lock lock(collector_->mutex);
  // Rescans the whole list under the lock, so a record that came before the call counts at once.
  return collector_->added.wait_for(lock, limit, [&] {
    for (const auto& r : collector_->records) {
      if (r.message == message) return true;
    }
    return false;
  });
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& r : records()) out += r.line + "\n";
  return out;
}

}  // namespace orvane::testing
