#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

namespace orvane::shell {

class Host;

// The tray icon with its menu "Show Orvane Launcher" / "Quit Launcher", through the desktop's
// StatusNotifier service (libayatana-appindicator, loaded when the tray is made).
class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(Host& host);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // Whether a StatusNotifier watcher has taken the icon. The host hears of every change.
  // Asks the session bus: on the event-loop thread.
  bool registered() const;

 private:
  Tray() = default;
  void* library_ = nullptr;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  gulong changed_ = 0;
};

// What the tray's menu items do, by item id: "show" shows the main window, "quit" ends the
// launcher with exit code 0; other ids do nothing.
void on_tray_menu_event(Host& host, std::string_view id);

}  // namespace orvane::shell
