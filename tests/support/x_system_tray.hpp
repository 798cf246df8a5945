#pragma once

#include <memory>

namespace orvane::testing {

// The system tray of an X desktop, as far as a program can see one: a window that owns the
// _NET_SYSTEM_TRAY_S<screen> selection of the display in DISPLAY. It docks nothing; it lets go
// of the selection once destroyed.
class XSystemTray {
 public:
  XSystemTray();
  ~XSystemTray();
  XSystemTray(const XSystemTray&) = delete;
  XSystemTray& operator=(const XSystemTray&) = delete;
  // Whether it owns the selection.
  bool ready() const { return ready_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  bool ready_ = false;
};

}  // namespace orvane::testing
