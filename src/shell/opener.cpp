/*
 * Hands links and files to the desktop's default applications and reports failures as text.
 * `open_and_watch` starts the handler and watches it briefly for an early failure. The other two
 * routes, permission-checked links and revealing a file, end in `launch_default_for_uri` when they
 * need a default application, as does `open_and_watch` when it finds no handler it can watch.
 */
#include "shell/opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "manifest/interface_permissions.hpp"

namespace orvane::shell {

namespace {

// Decodes a `waitpid` status: a program that returned 1 gives "exit code 1", one ended by SIGKILL
// gives "signal 9".
std::string ending_of(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "an unknown status";
}

}  // namespace

// Blocks the caller for up to about `watch`. An error means the launch failed or the program ended
// badly within that time; one still running at the end counts as opened.
std::expected<void, std::string> open_and_watch(const std::string& uri,
                                                std::chrono::milliseconds watch) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  GAppInfo* app = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  // Only a desktop-file application offers the launch call that reports a process id. Clearing
  // also nulls `app`, which sends other kinds to the unwatched launch below.
  if (app != nullptr && !G_IS_DESKTOP_APP_INFO(app)) g_clear_object(&app);
  if (app == nullptr) return launch_default_for_uri(uri);

  // Copied now because the message that uses it is built after `app` is released.
  const std::string name = g_app_info_get_display_name(app) != nullptr
                               ? g_app_info_get_display_name(app)
                               : "the browser";
  // A one-element list on the stack, borrowing the text of `uri`, so there is nothing to free.
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  // The callback fills this in before the launch call returns, so pointing it at a local is sound.
  GPid pid = 0;
  GError* error = nullptr;
  // Not reaped by GLib: this code learns how the program ended.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      G_DESKTOP_APP_INFO(app), &uris, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      +[](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; },
      &pid, &error);
  g_object_unref(app);
  if (!launched) {
    std::string message = error != nullptr ? error->message : "no application can open it";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  // Started over D-Bus: no program of ours to watch.
  if (pid <= 0) return {};

  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      g_spawn_close_pid(pid);
      // A quick clean exit is success: a browser's command may just pass the link to an instance
      // already running.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return std::unexpected(fmt::format("{} ended at once with {}", name, ending_of(status)));
    }
    // With the child's status out of reach (ECHILD, say), the outcome is unknown and the launch
    // counts as done. An interrupted call is tried again.
    if (got < 0 && errno != EINTR) return {};
    // Tested after the poll, so even a zero `watch` polls once; the 20 ms sleep can overrun the
    // limit slightly.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running (a browser that opened its first window): reaped whenever it ends.
  g_child_watch_add(
      pid, +[](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
  return {};
}

std::expected<void, std::string> launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no application can open it";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

// The URL is checked against the manifest's global "opener" scope before anything starts; without
// such an entry, the check runs on a default-constructed scope.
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

// Asks the file manager over D-Bus to show the item, and opens the containing folder if that
// fails.
std::expected<void, std::string> reveal_in_file_manager(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus != nullptr) {
    const char* uris[] = {uri, nullptr};
    // Holds the calling thread for up to five seconds; any reply that is not an error counts as
    // shown.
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
  // Starts out as success, so only the fallback can turn the result into an error.
  std::expected<void, std::string> out;
  if (!shown) {
    GFile* parent = g_file_get_parent(file);
    // For /a/b.txt this opens /a; the root has no parent, so it is opened itself.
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
