/*
 * Shows one desktop notification through a blocking D-Bus call. The session bus is reached first,
 * then the texts are packed into the arguments of Notify and the reply is awaited; a failure at
 * either step comes back as GLib's error text. The deleters release the GLib objects on every
 * return path.
 */
#include "platform/desktop/notification.hpp"

#include <gio/gio.h>

#include <memory>

namespace orvane::platform::desktop {

namespace {

// The service may be slow to answer on a busy desktop; a missing one fails at once.
constexpr int kCallTimeoutMs = 10000;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// Takes over error and frees it, so the message is copied out first; fallback serves when error is
// null.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> post_notification(std::string_view app_name,
                                                   std::string_view title, std::string_view body) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error, "no session bus"));
  const std::string app(app_name), summary(title), text(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new uses up both builders, here left empty. The 0u replaces no earlier notification,
  // and -1 leaves the display time to the service.
  GVariant* params = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", summary.c_str(),
                                   text.c_str(), &actions, &hints, -1);
  // params is a floating reference that the call takes over, so it is not released here.
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  if (!reply) return std::unexpected(take_error(error, "the notification could not be shown"));
  return {};
}

}  // namespace orvane::platform::desktop
