#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/background_process.hpp"

namespace orvane::testing {

// A desktop notification service on the test's private session bus: python3-dbusmock's
// notification daemon, which logs every call it answers.
class NotificationServer {
 public:
  explicit NotificationServer(const std::filesystem::path& log);
  // Whether it came up and owns org.freedesktop.Notifications.
  bool ready() const { return ready_; }
  // The Notify calls so far, each as "<title>|<body>".
  std::vector<std::string> shown() const;

 private:
  std::filesystem::path log_;
  std::unique_ptr<BackgroundProcess> daemon_;
  bool ready_ = false;
};

}  // namespace orvane::testing
