/*
 * Answers whether the desktop can show a tray icon, by asking the session bus for a StatusNotifier
 * watcher and the X server for the owner of the tray selection, and tells a caller when either may
 * have changed. The queries keep nothing between calls: each blocks its thread until it has a
 * fresh answer. The watch functions pass on no details of a change, so whoever is called has to
 * query again.
 */
#include "shell/tray_host.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <string_view>

namespace orvane::shell {

namespace {

// The bus daemon answers at once; a bus that does not is taken as one without a watcher.
constexpr int kBusTimeoutMs = 1000;

// NameHasOwner only looks the name up and starts no service. No bus, an error and a timeout all
// count as no watcher.
bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// One is allocated for each subscription and deleted by the destroy callback given along with it.
// `data` is borrowed, so it has to stay valid as long as the subscription.
struct Listener {
  void (*changed)(gpointer);
  gpointer data;
};

#ifdef GDK_WINDOWING_X11
// The selection carries the screen number: default screen 0 gives "_NET_SYSTEM_TRAY_S0".
std::string tray_selection(GdkDisplay* display) {
  return "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(GDK_DISPLAY_XDISPLAY(display)));
}
#endif

}  // namespace

bool status_notifier_holds_an_item_of_ours() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const char* unique = g_dbus_connection_get_unique_name(bus);
  // Copied, because the name belongs to the connection, whose reference is given back before the
  // name is used.
  const std::string ours = unique != nullptr ? unique : "";
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  // An empty name must not reach the loop below: every string starts with it, so an item listed as
  // a bare object path would pass for ours.
  if (reply == nullptr || ours.empty()) {
    if (reply != nullptr) g_variant_unref(reply);
    return false;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  bool found = false;
  // The property arrives as a variant inside the reply, so its real type is checked before it is
  // walked as a string array.
  if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE("as"))) {
    GVariantIter it;
    g_variant_iter_init(&it, boxed);
    const gchar* item = nullptr;
    // An item is listed by its bus name, followed by its object path when it gave one.
    while (!found && g_variant_iter_next(&it, "&s", &item)) {
      const std::string_view listed(item);
      // With the name ":1.4", the item ":1.4/StatusNotifierItem" is ours but ":1.42" is not. The
      // index stays in range, as a longer string is the only other one that starts with our name.
      found = listed == ours || (listed.starts_with(ours) && listed[ours.size()] == '/');
    }
  }
  if (boxed != nullptr) g_variant_unref(boxed);
  g_variant_unref(reply);
  return found;
}

void watch_status_notifier_items(void (*changed)(gpointer), gpointer data) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // No sender, member or path is named, so every signal of the watcher's interface arrives here,
  // for items of other programs too.
  g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.kde.StatusNotifierWatcher", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer l) {
        auto* listener = static_cast<Listener*>(l);
        listener->changed(listener->data);
      },
      new Listener{changed, data}, +[](gpointer l) { delete static_cast<Listener*>(l); });
  g_object_unref(bus);
}

bool x_system_tray_present(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // `None` means that nobody owns the selection, so no tray runs on that screen.
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, tray_selection(display).c_str())) !=
         None;
#else
  static_cast<void>(display);
  return false;
#endif
}

void watch_x_system_tray(GdkDisplay* display, void (*changed)(gpointer), gpointer data) {
#ifdef GDK_WINDOWING_X11
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // A clipboard object of that selection hears of its owner changes (XFixes), as GTK asks the
  // X server to report them for every selection it has a clipboard of.
  GtkClipboard* selection =
      gtk_clipboard_get_for_display(display, gdk_atom_intern(tray_selection(display).c_str(), FALSE));
  // The form with a destroy callback is used so that the listener is freed together with the
  // signal handler.
  g_signal_connect_data(selection, "owner-change",
                        G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer l) {
                          auto* listener = static_cast<Listener*>(l);
                          listener->changed(listener->data);
                        }),
                        new Listener{changed, data},
                        +[](gpointer l, GClosure*) { delete static_cast<Listener*>(l); },
                        static_cast<GConnectFlags>(0));
#else
  static_cast<void>(display);
  static_cast<void>(changed);
  static_cast<void>(data);
#endif
}

// The X server is asked only when no watcher was found.
bool desktop_has_tray_host(GdkDisplay* display) {
  return status_notifier_watcher_present() || x_system_tray_present(display);
}

}  // namespace orvane::shell
