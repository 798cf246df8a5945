#pragma once

#include <gdk/gdk.h>
#include <glib.h>

namespace orvane::shell {

// Whether the desktop shows tray icons now: a StatusNotifier watcher owns its name on the
// session bus, or a system tray owns the X selection of the display's screen. Asked each time
// it matters, since a panel may start or end while the launcher runs. On the event-loop thread.
bool desktop_has_tray_host(GdkDisplay* display);

// Whether the StatusNotifier watcher lists an item of this process (one on its session-bus
// connection): it took the icon, and the panel shows it.
bool status_notifier_holds_an_item_of_ours();

// Calls `changed` with `data` each time the StatusNotifier watcher says an item came or went.
// On the event-loop thread; lasts as long as the process.
void watch_status_notifier_items(void (*changed)(gpointer), gpointer data);

// Whether a system tray owns the X selection of the display's screen.
bool x_system_tray_present(GdkDisplay* display);

// Calls `changed` with `data` each time the owner of that X selection changes (a tray comes or
// goes). On the event-loop thread; lasts as long as the display.
void watch_x_system_tray(GdkDisplay* display, void (*changed)(gpointer), gpointer data);

}  // namespace orvane::shell
