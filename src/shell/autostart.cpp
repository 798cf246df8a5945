/*
 * Switches start at login on and off by writing or deleting one desktop entry in the user's
 * autostart folder. The file's existence is the whole state, and both functions go through
 * entry_path so that they agree on where it is.
 */
#include "shell/autostart.hpp"

#include <glib.h>

#include <filesystem>

#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/xdg/desktop_entry.hpp"
#include "app/restart.hpp"

namespace orvane::shell {

namespace {

std::filesystem::path entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / "Orvane Launcher.desktop";
}

}  // namespace

bool autostart_enabled() {
  std::error_code ec;
  // The error_code overload does not throw; a failed lookup reads as off.
  return std::filesystem::is_regular_file(entry_path(), ec);
}

std::expected<void, std::string> set_autostart(bool enabled) {
  const auto path = entry_path();
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    if (ec) return std::unexpected(platform::os_error_text(ec));
    return {};
  }
  // Enabling again rewrites the whole entry, which brings Exec up to date if the program has
  // moved.
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Orvane Launcher\n"
      "Comment=Orvane Launcher Client\n"
      "Exec=" + platform::xdg::exec_argument(installed_program().string()) + "\n"
      "StartupNotify=false\n"
      "Terminal=false\n";
  if (auto written = platform::fs::write_file_atomic(path, entry, 0644); !written) {
    return std::unexpected(written.error().path.string() + ": " + written.error().cause);
  }
  return {};
}

}  // namespace orvane::shell
