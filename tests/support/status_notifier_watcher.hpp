#pragma once

#include <memory>

namespace orvane::testing {

// A StatusNotifier watcher on the test's session bus, as a desktop's panel runs one: it owns
// org.kde.StatusNotifierWatcher, takes the items and hosts that register and says that a host
// is there. It answers on a thread of its own; it is gone from the bus once destroyed. One that
// does not take items refuses every item's registration, as a panel that fails to show it.
class StatusNotifierWatcher {
 public:
  explicit StatusNotifierWatcher(bool takes_items = true);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;
  // Whether it owns the name.
  bool ready() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::testing
