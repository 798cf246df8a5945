/*
 * Broadcasts an application's badge count as a D-Bus signal on the session bus, blocking the
 * calling thread while it connects and flushes. A signal gets no reply, so success means it was
 * handed to the connection, not that a launcher drew it.
 */
#include "shell/launcher_badge.hpp"

#include <gio/gio.h>

#include <memory>

namespace orvane::shell {

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};

}  // namespace

std::expected<void, std::string> set_launcher_badge(const std::string& desktop_entry,
                                                    std::optional<std::uint64_t> count) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!bus) return std::unexpected(std::string(error ? error->message : "no session bus"));

  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Both properties go out each time: no count sends 0 with `count-visible` false, while a count
  // of 0 sends 0 with it true.
  g_variant_builder_add(&props, "{sv}", "count",
                        g_variant_new_int64(static_cast<gint64>(count.value_or(0))));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string uri = "application://" + desktop_entry;
  // Consumes the builder, and the emit below takes the floating result, so neither is freed here.
  GVariant* args = g_variant_new("(sa{sv})", uri.c_str(), &props);
  raw = nullptr;
  const gboolean sent =
      g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/orvane/launcher/LauncherEntry",
                                    "com.canonical.Unity.LauncherEntry", "Update", args, &raw);
  error.reset(raw);
  if (!sent)
    return std::unexpected(std::string(error ? error->message : "the signal was not sent"));
  // Emitting only queues the message; this waits until it is written out, and a failure here is
  // not reported.
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return {};
}

}  // namespace orvane::shell
