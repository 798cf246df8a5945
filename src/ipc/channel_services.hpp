#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

// Why a project query gave no answer: the path is not a Unity project (1008 on the channel), or
// anything else went wrong (-32603).
struct ProjectQueryFailure {
  enum class Kind { not_a_project, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// The package manager's update report for a project ({"projectPath","updates","checkedAt"}).
using PackageReportSource = std::function<std::expected<platform::json::Value, ProjectQueryFailure>(
    AppState& state, const std::string& project_path)>;

inline constexpr std::string_view kNoPackageReports =
    "the launcher's package manager cannot check this project for updates yet";

// What the session channel takes from elsewhere, and its time limits. The package manager sets
// its report source at set-up; until then update checks answer kNoPackageReports.
class ChannelServices {
 public:
  void set_package_reports(PackageReportSource source) {
    std::lock_guard lock(mutex_);
    reports_ = std::move(source);
  }
  PackageReportSource package_reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // One lock per program identity: callers of one program that ask at the same moment mint one
  // credential, which the later ones then find cached.
  std::shared_ptr<std::mutex> mint_lock(const std::string& identity) {
    std::lock_guard lock(mutex_);
    auto& m = mint_locks_[identity];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }

  // How long one credential mint or one project query may take.
  std::chrono::milliseconds deadline{std::chrono::seconds(35)};
  // How long a caller waits for the user's answer to its prompt.
  std::chrono::milliseconds prompt_limit{std::chrono::seconds(600)};
  // How often the waiting caller looks whether its process still runs and the time is up.
  std::chrono::milliseconds prompt_poll{std::chrono::seconds(1)};
  // How long a TCP peer may take to send its first request before its connection is closed.
  std::chrono::milliseconds first_frame_limit{std::chrono::seconds(5)};
  // Refused and closed connections are logged as one line per this interval.
  std::chrono::milliseconds refusal_log_interval{std::chrono::seconds(10)};
  // A peer saying its credential was refused gets a fresh one at most once in this time.
  std::chrono::milliseconds forced_mint_interval{std::chrono::seconds(5)};

 private:
  mutable std::mutex mutex_;
  PackageReportSource reports_;
  std::map<std::string, std::shared_ptr<std::mutex>> mint_locks_;
};

}  // namespace orvane::ipc
