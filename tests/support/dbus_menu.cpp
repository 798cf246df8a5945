/*
 * Asks the session bus which process owns a name, and activates an entry of a program's exported
 * menu by its visible text. A click takes two blocking calls: one fetches the whole menu tree,
 * which is searched recursively for the label, and the next sends a "clicked" event to the id
 * found. Failures come back as an empty optional or false, without the GLib error.
 */
#include "support/dbus_menu.hpp"

#include <gio/gio.h>

#include <string>

namespace orvane::testing {

namespace {

// Gives the caller a reference to GIO's shared connection, to be released with g_object_unref, or
// null when the bus can't be reached.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The id of the item with this label in a dbusmenu layout (ia{sv}av).
std::optional<int> find_item(GVariant* layout, std::string_view label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The `@` formats hand out new references, hence the two unrefs at the end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  std::optional<int> found;
  const char* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text) && text != nullptr) {
    std::string plain;
    for (const char* c = text; *c != '\0'; ++c) {
      // Every underscore goes, so "_Quit" matches "Quit", and a `label` that itself contains one
      // can't match.
      if (*c != '_') plain += *c;  // mnemonics
    }
    if (plain == label) found = id;
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // Testing `found` first ends the depth-first walk at the first match, before another child
  // reference is taken.
  while (!found && g_variant_iter_next(&iter, "v", &child)) {
    found = find_item(child, label);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

}  // namespace

std::optional<int> bus_name_owner_pid(std::string_view name) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return std::nullopt;
  const std::string n(name);
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                            g_variant_new("(s)", n.c_str()), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (r == nullptr) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<int>(pid);
}

bool click_tray_item(std::string_view bus_name, std::string_view label) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  const std::string name(bus_name);
  const char* path = "/org/ayatana/NotificationItem/main/Menu";
  const char* empty[] = {nullptr};
  // Parent 0 is the root, depth -1 means all levels, and the empty name list asks for all
  // properties.
  GVariant* layout = g_dbus_connection_call_sync(
      bus, name.c_str(), path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, empty),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  bool clicked = false;
  if (layout != nullptr) {
    GVariant* root = nullptr;
    guint32 revision = 0;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    if (auto id = find_item(root, label)) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, name.c_str(), path, "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (r != nullptr) {
        g_variant_unref(r);
        clicked = true;
      }
    }
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  g_object_unref(bus);
  return clicked;
}

}  // namespace orvane::testing
