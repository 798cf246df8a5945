/*
 * Shows desktop notifications through libnotify, initialising the library on first use and
 * reporting failures as text.
 */
#include "shell/notifications.hpp"

#include <libnotify/notify.h>

#include "shell/host.hpp"

namespace orvane::shell {

namespace json = platform::json;

namespace {

// The first successful call fixes the application name for later ones: if
// `notifications_available` comes first, that is the fallback name, not the manifest's product
// name.
bool ensure_init(Host* host) {
  if (notify_is_initted()) return true;
  return notify_init(host != nullptr ? host->app_manifest().product_name.c_str() : "Orvane Launcher") != FALSE;
}

// A missing key, a value that is not a string and options that are not an object all read as empty
// text.
std::string text_of(const json::Value& options, std::string_view key) {
  const json::Value* v = options.is_object() ? options.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

bool notifications_available() { return ensure_init(nullptr); }

std::expected<void, std::string> notify_desktop(Host& host, const json::Value& options) {
  if (!ensure_init(&host)) return std::unexpected(std::string("the desktop has no notification service"));
  const std::string title = text_of(options, "title");
  const std::string body = text_of(options, "body");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    // The text is copied before the error that owns it is freed; a failure without an error gets a
    // general message.
    std::string message = error != nullptr ? error->message : "the notification could not be shown";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace orvane::shell
