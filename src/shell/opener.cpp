#include "shell/opener.hpp"

#include <gio/gio.h>

#include "manifest/interface_permissions.hpp"

namespace orvane::shell {

std::expected<void, std::string> launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no application can open it";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::expected<void, std::string> open_url_with_desktop(const manifest::InterfacePermissions& permissions,
                                                       std::string_view url) {
  manifest::AllowedCall global;
  if (auto it = permissions.global_scopes.find("opener"); it != permissions.global_scopes.end()) {
    global.global_scope = it->second;
  }
  if (auto allowed = manifest::check_open_url(url, global, std::nullopt); !allowed) {
    return std::unexpected(allowed.error());
  }
  return launch_default_for_uri(std::string(url));
}

}  // namespace orvane::shell

namespace orvane::shell {

std::expected<void, std::string> reveal_in_file_manager(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus != nullptr) {
    const char* uris[] = {uri, nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (result != nullptr) {
      g_variant_unref(result);
      shown = true;
    }
    if (error != nullptr) g_clear_error(&error);
    g_object_unref(bus);
  }
  std::expected<void, std::string> out;
  if (!shown) {
    GFile* parent = g_file_get_parent(file);
    char* parent_uri = g_file_get_uri(parent != nullptr ? parent : file);
    out = launch_default_for_uri(parent_uri);
    g_free(parent_uri);
    if (parent != nullptr) g_object_unref(parent);
  }
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace orvane::shell
