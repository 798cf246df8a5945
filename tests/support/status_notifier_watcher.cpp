/*
 * Plays the desktop's tray watcher on the session bus, so that tray items can register without a
 * panel. A thread with its own GLib context and connection exports the object, claims the name,
 * and reports through a promise whether it got it. The constructor blocks on that answer. Calls
 * are then handled by the thread's loop until the destructor quits it and joins.
 */
#include "support/status_notifier_watcher.hpp"

#include <gio/gio.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct StatusNotifierWatcher::State {
  // Declared before the loop, whose initializer uses it.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::vector<std::string> items;  // on the watcher's thread only
  bool takes_items = true;
  bool owned = false;
  std::thread thread;

  // Runs after the owner has joined the thread, so nothing is still using the loop or its context.
  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto& state = *static_cast<State*>(self);
    // A refusing watcher answers with a D-Bus error and neither records the item nor emits the
    // signal.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && !state.takes_items) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the panel cannot show this item");
      return;
    }
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // The & in the format borrows the string from args, so it is not freed here and is valid
      // only as long as args is.
      g_variant_get(args, "(&s)", &service);
      // An item names its bus name, or only its object path on the caller's connection.
      const std::string item = service[0] == '/' ? std::string(sender) + service : service;
      // A caller :1.7 that passes /Item is kept as :1.7/Item, while a bus name is kept as given.
      state.items.push_back(item);
      g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", item.c_str()), nullptr);
    }
    // Also the whole answer to RegisterStatusNotifierHost: an empty reply, with nothing recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // The value goes back as a floating reference, which GDBus takes over.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer self) {
    auto& state = *static_cast<State*>(self);
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& i : state.items) g_variant_builder_add(&b, "s", i.c_str());
      return g_variant_builder_end(&b);
    }
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    // Reached for ProtocolVersion, the one readable property left in the interface.
    return g_variant_new_int32(0);
  }

  // On the watcher's thread: its own connection, dispatched by its own loop.
  void serve(std::promise<bool>& ready) {
    // Must come before the connection and the registration: GDBus delivers an object's calls to
    // the context that is the thread default when it is registered.
    g_main_context_push_thread_default(context);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own rather than the shared one from g_bus_get, so closing it below does
    // not affect other users of the session bus in this process.
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    bool ok = false;
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
      // Exported before the name is requested, so a client that sees the name appear finds the
      // object already there.
      g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      // The registration holds its own reference to the interface description.
      g_dbus_node_info_unref(node);
      // Asked for synchronously, since the constructor needs a definite answer; no reply within 10
      // s leaves ok false.
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (r != nullptr) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
        ok = answer == 1;  // the primary owner
      }
    }
    // Reached on every path, failures included, or the constructor would wait forever. The promise
    // is the constructor's local variable, so it is not used after this.
    ready.set_value(ok);
    // Without the name the loop is skipped, and the thread closes its connection and ends.
    if (ok) g_main_loop_run(loop);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

StatusNotifierWatcher::StatusNotifierWatcher(bool takes_items) : state_(std::make_unique<State>()) {
  // Set before the thread starts, so the handlers can read it without a lock.
  state_->takes_items = takes_items;
  std::promise<bool> ready;
  auto owned = ready.get_future();
  state_->thread = std::thread([this, &ready] { state_->serve(ready); });
  state_->owned = owned.get();
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // Dispatched by the loop once it runs, so that a quit cannot come before it.
  g_main_context_invoke(
      state_->context,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  // Must finish before state_ is destroyed: the thread uses the context and loop, and destroying a
  // joinable std::thread ends the program.
  state_->thread.join();
}

bool StatusNotifierWatcher::ready() const { return state_->owned; }

}  // namespace orvane::testing
