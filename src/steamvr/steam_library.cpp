/*
 * Finds Steam's root and its user folders, and runs the shortcut writer over each of them. The
 * same writer serves for changing the files and, with writing turned off, for asking whether they
 * would change. Both uses build the entries from the installed program's path, so a moved launcher
 * shows up as a change. No lock is taken here; callers hold the shortcut lock around these calls.
 */
#include "steamvr/steam_library.hpp"

#include <expected>
#include <string>

#include "app/restart.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/steam_shortcut.hpp"
#include "steamvr/steamvr_location.hpp"

namespace orvane::steamvr {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::steam";

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The whole name must be digits: "12345" passes, while "12a", "0" and an empty name do not.
bool is_user_name(const std::string& name) {
  if (name.empty() || name == "0") return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Steam starts the program that is installed: the AppImage itself rather than its mount, which
// is gone once the launcher ends, and the file on disk after an update replaced it.
std::expected<SteamShortcutSpecs, std::string> own_specs() {
  const fs::path self = installed_program();
  if (self.empty()) return std::unexpected(std::string("the launcher's own path is unknown"));
  return launcher_shortcut_specs(self);
}

}  // namespace

std::optional<fs::path> find_steam_root() {
  auto configs = read_openvr_paths("config");
  if (!configs) return std::nullopt;
  for (const auto& c : *configs) {
    // For a listed folder /home/u/Steam/config the candidate root is /home/u/Steam.
    fs::path parent = c.parent_path();
    if (is_dir(parent / "userdata")) return parent;
  }
  return std::nullopt;
}

std::vector<fs::path> steam_user_config_dirs(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(root / "userdata", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path config = it->path() / "config";
    if (is_user_name(it->path().filename().string()) && is_dir(config)) out.push_back(config);
  }
  return out;
}

// An unknown launcher path gives a single failure for the whole call, before any folder is
// touched. An empty result therefore means that no listed folder failed, which also holds when
// there are none.
std::vector<std::string> apply_steam_shortcut_everywhere(const fs::path& root, bool enabled) {
  auto specs = own_specs();
  if (!specs) {
    log::warn(kLog, "steam: could not find the launcher's own path", {{"error", specs.error()}});
    return {"could not find the launcher's own path: " + specs.error()};
  }
  std::vector<std::string> failed;
  for (const auto& dir : steam_user_config_dirs(root)) {
    if (auto done = write_steam_shortcut(dir, *specs, enabled, true); !done) {
      const std::string user = platform::text::to_utf8_lossy(dir.native());
      log::warn(kLog, "steam: could not update the library shortcut",
                {{"error", done.error()}, {"user", user}});
      failed.push_back(user + ": " + done.error());
    }
  }
  return failed;
}

bool steam_shortcut_in_place(const fs::path& root, bool enabled) {
  auto specs = own_specs();
  if (!specs) return false;
  for (const auto& dir : steam_user_config_dirs(root)) {
    // With writing off, true means that something would change. A folder that can't be read counts
    // as not in place too.
    auto would = write_steam_shortcut(dir, *specs, enabled, false);
    if (!would || *would) return false;
  }
  return true;
}

}  // namespace orvane::steamvr
