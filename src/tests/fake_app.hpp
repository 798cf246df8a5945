#pragma once

// An application handle for tests of the application's logic without the window: it records
// what the logic asks of the application (events, addresses to open, restarts) and runs tasks
// on a runtime of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "config/app_config.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/serialize.hpp"
#include "platform/runtime/runtime.hpp"
#include "state/launcher_state.hpp"

namespace orvane::testing {

class FakeApp final : public AppHandle {
 public:
  // The threads of each of the runtime's task lanes; its blocking lane has two.
  explicit FakeApp(unsigned workers = 2) : runtime_(workers, 2) {}
  explicit FakeApp(const platform::runtime::RuntimeLimits& limits) : runtime_(limits) {}

  struct Emitted {
    std::string event;
    std::string payload;  // compact JSON
  };

  std::expected<void, std::string> emit(std::string_view event,
                                        const platform::json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), platform::json::to_compact(payload)});
    changed_.notify_all();
    return {};
  }
  // Without hold_events the page takes each event at once; with it, events wait, as on a page
  // that is behind, until take_events(). Events that wait are counted, not recorded.
  std::expected<void, std::string> emit_with_receipt(std::string_view event,
                                                     const platform::json::Value& payload,
                                                     std::function<void()> taken) override {
    if (!hold_events) return AppHandle::emit_with_receipt(event, payload, std::move(taken));
    std::lock_guard lock(mutex_);
    held_.push_back({platform::json::to_compact(payload), std::move(taken)});
    changed_.notify_all();
    return {};
  }
  // The page takes every event waiting; gives how many it took.
  std::size_t take_events() {
    std::vector<Held> taking;
    {
      std::lock_guard lock(mutex_);
      taking.swap(held_);
      taken_events_ += taking.size();
    }
    for (auto& h : taking) {
      if (h.taken) h.taken();
    }
    return taking.size();
  }
  std::size_t events_held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Waits until at least `count` events wait for the page, at most `limit`.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_.size() >= count; });
  }
  // Every event sent, held, taken or recorded.
  std::size_t events_seen() const {
    std::lock_guard lock(mutex_);
    return held_.size() + taken_events_ + emitted_.size();
  }
  void show_main_window() override { ++shown; }
  void hide_main_window() override { ++hidden; }
  void raise_main_window() override { ++raised; }
  std::expected<void, std::string> notify_desktop(std::string_view title,
                                                  std::string_view body) override {
    {
      std::lock_guard lock(mutex_);
      notifications_.push_back({std::string(title), std::string(body)});
    }
    // Tests with a notification service on their private bus see what the launcher would show.
    if (notify_over_bus) return AppHandle::notify_desktop(title, body);
    return {};
  }
  void restart() override { ++restarts; }
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  std::expected<void, std::string> open_external(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (open_failure) return std::unexpected(*open_failure);
    return {};
  }
  bool has_main_window() const override { return main_window; }
  std::expected<void, std::string> set_main_window_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
    return {};
  }
  std::expected<void, std::string> set_main_window_badge(
      std::optional<std::uint64_t> count) override {
    std::lock_guard lock(mutex_);
    badges_.push_back(count);
    if (badge_failure) return std::unexpected(*badge_failure);
    return {};
  }
  platform::runtime::Runtime& runtime() override { return runtime_; }
  ManagedState& managed() override { return managed_; }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // The payloads of one event, in the order they were sent.
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : emitted()) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until `count` events of this name were sent, at most `limit`.
  bool wait_for(std::string_view event, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : emitted_) n += e.event == event ? 1 : 0;
      return n >= count;
    });
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<std::optional<std::uint64_t>> badges() const {
    std::lock_guard lock(mutex_);
    return badges_;
  }

  // The desktop notifications shown: title and body.
  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

  int restarts = 0;
  std::atomic<int> raised{0};
  // Set: notifications also go to the session bus's notification service.
  std::atomic<bool> notify_over_bus{false};
  std::atomic<int> shown{0};
  std::atomic<int> hidden{0};
  // Set: open_external fails with this text.
  std::optional<std::string> open_failure;
  std::atomic<bool> hold_events{false};
  // Whether the main window exists, and a failure for setting its badge.
  bool main_window = true;
  std::optional<std::string> badge_failure;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  struct Held {
    std::string payload;
    std::function<void()> taken;
  };
  std::vector<Held> held_;
  std::size_t taken_events_ = 0;
  std::vector<std::string> opened_;
  std::vector<std::string> titles_;
  std::vector<std::optional<std::uint64_t>> badges_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  // The runtime goes first, finishing its running tasks while the state they use still exists.
  ManagedState managed_;
  platform::runtime::Runtime runtime_;
};

// An AppState for `app` as the configuration of these variables makes it (PELLIX__...), placed
// in the app's managed state.
inline std::shared_ptr<AppState> manage_state(FakeApp& app,
                                              const std::vector<config::EnvVar>& env = {}) {
  config::AppConfig config = config::load_app_config(env);
  config::ApiConfig builtin = config.api;
  auto state = std::make_shared<AppState>(config, builtin, core::Settings{}, state::LauncherState{},
                                          platform::log::ReloadHandle{}, app);
  app.managed().manage(state);
  return state;
}

// An AppState for `app` made from the settings and state files of the current home, as the
// next start of the launcher makes it.
inline std::shared_ptr<AppState> manage_started_state(FakeApp& app) {
  config::AppConfig config = config::load_app_config({});
  auto state =
      std::make_shared<AppState>(config, config.api, core::load_settings(),
                                 state::load_launcher_state(), platform::log::ReloadHandle{}, app);
  app.managed().manage(state);
  return state;
}

}  // namespace orvane::testing
