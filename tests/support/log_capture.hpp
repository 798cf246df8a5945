#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/pipeline.hpp"

namespace orvane::testing {

struct CapturedRecord {
  platform::log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string line;

  std::optional<std::string> field(std::string_view name) const;
};

// Captures every record emitted while it lives (on any thread), in place of the installed
// pipeline.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace",
                      platform::log::DropPredicate drop = nullptr);
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  std::vector<CapturedRecord> records() const;
  // The records with this message.
  std::vector<CapturedRecord> find(std::string_view message) const;
  // Waits until a record with this message has come, at most `limit`; whether one did.
  bool wait_for(std::string_view message,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // All records as text, one line each, for assertion messages.
  std::string dump() const;

 private:
  class Collector;
  std::shared_ptr<Collector> collector_;
  std::shared_ptr<platform::log::testing::Installed> previous_;
};

}  // namespace orvane::testing
