#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::testing {

// A WebDriver session on the launcher's real window: WebKitWebDriver started on a free port,
// which starts the launcher itself with the given arguments.
class WebDriverSession {
 public:
  WebDriverSession(const std::string& launcher, const std::vector<std::string>& args);
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession();

  std::string title();
  platform::json::Value window_rect();
  platform::json::Value set_window_rect(int width, int height);
  // Runs an async script; it ends by calling its last argument with the result.
  platform::json::Value execute_async(std::string_view script);
  platform::json::Value execute(std::string_view script);

  // The window's content as PNG bytes.
  std::string screenshot();
  // Once two frames are painted, the window's content written to `file` (its path printed);
  // false when no picture came.
  bool save_screenshot(const std::filesystem::path& file);

  // invoke() of the page's bridge: {"ok": value} or {"error": text}.
  platform::json::Value invoke(std::string_view command, std::string_view args_json = "{}");

 private:
  platform::json::Value request(const std::string& method, const std::string& path,
                                const platform::json::Value* body);

  int port_ = 0;
  int driver_pid_ = -1;
  std::string session_;
};

}  // namespace orvane::testing
