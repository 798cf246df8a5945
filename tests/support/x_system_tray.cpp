/*
 * Claims the tray selection of the default screen for a tiny window that is never mapped, and
 * holds it as long as the connection lives.
 */
#include "support/x_system_tray.hpp"

#include <X11/Xlib.h>

#include <string>

namespace orvane::testing {

struct XSystemTray::Connection {
  Display* display = XOpenDisplay(nullptr);
  // Closing the connection destroys the window, and the server then frees the selection.
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

XSystemTray::XSystemTray() : x_(std::make_unique<Connection>()) {
  Display* d = x_->display;
  if (d == nullptr) return;
  const int screen = XDefaultScreen(d);
  const Window owner =
      XCreateSimpleWindow(d, XRootWindow(d, screen), 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(d, name.c_str(), False);
  XSetSelectionOwner(d, selection, owner, CurrentTime);
  // The server's answer, not a request still in the queue.
  ready_ = XGetSelectionOwner(d, selection) == owner;
}

XSystemTray::~XSystemTray() = default;

}  // namespace orvane::testing
