/*
 * Starts a mock notification daemon that logs to a file, waits for its bus name, and later reads
 * the shown notifications back by parsing that log.
 */
#include "support/notification_server.hpp"

#include <chrono>
#include <thread>

#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {

NotificationServer::NotificationServer(const std::filesystem::path& log) : log_(log) {
  daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                               "notification_daemon", "-l", log.string()});
  // Up to 400 tries with 25 ms pauses, so about 10 s plus the queries; ready_ stays false after
  // that.
  for (int i = 0; i < 400 && !ready_; ++i) {
    ready_ = bus_name_has_owner("org.freedesktop.Notifications");
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::vector<std::string> NotificationServer::shown() const {
  // Each call is one line: <time> Notify "<app>" <id> "<icon>" "<title>" "<body>" [] {} -1
  std::vector<std::string> out;
  const std::string text = std::filesystem::exists(log_) ? read_file(log_) : std::string();
  std::size_t at = 0;
  while ((at = text.find(" Notify ", at)) != std::string::npos) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    std::vector<std::string> quoted;
    // Collects the quoted arguments in order; the id has no quotes and is skipped. So "app" 0
    // "icon" "Hi" "There" gives four strings, and entries 2 and 3 make Hi|There.
    for (std::size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q)) {
      const std::size_t close = line.find('"', q + 1);
      if (close == std::string::npos) break;
      quoted.push_back(line.substr(q + 1, close - q - 1));
      q = close + 1;
    }
    if (quoted.size() >= 4) out.push_back(quoted[2] + "|" + quoted[3]);
    // Resumes at the line's end, so text inside this call is not searched again.
    at = end == std::string::npos ? text.size() : end;
  }
  return out;
}

}  // namespace orvane::testing
