#pragma once

#include <gdk/gdk.h>

namespace orvane::shell {

// Whether the desktop shows tray icons now: a StatusNotifier watcher owns its name on the
// session bus, or a system tray owns the X selection of the display's screen. Asked each time
// it matters, since a panel may start or end while the launcher runs. On the event-loop thread.
bool desktop_has_tray_host(GdkDisplay* display);

}  // namespace orvane::shell
