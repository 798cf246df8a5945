/*
 * Decides how much of a stopped install to take away. discard_partial first looks for a complete
 * version, on disk and then in the registry, and if it finds one clears only the staged files.
 * Otherwise removal_refused must pass the folder before its tree is removed. The settings and
 * registry locks are held for short scopes, not while files are deleted.
 */
#include "updates/discard.hpp"

#include <optional>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/protected_folders.hpp"
#include "quarn-core/fs/remove_tree.hpp"
#include "platform/error/context_error.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "updates/staged_files.hpp"

namespace orvane::updates {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// Why removing the folder would take more than this game's partial install, or none.
std::optional<std::string> removal_refused(AppState& state, const std::string& game_id,
                                           const fs::path& dir) {
  if (!quarn::install_dir_usable(dir)) return "not an absolute install path";
  // The path is copied and the temporary guard ends with this statement, so the settings lock is
  // not held when the registry lock is taken below.
  const fs::path default_dir = state.settings.lock()->default_install_dir;
  if (apps::holds_protected_folder(dir, default_dir))
    return "it is or holds the library or home folder";
  auto registry = state.launcher_state.lock();
  if (auto other = apps::other_game_inside(*registry, game_id, dir))
    return "it holds the install of " + other->app_id;
  return std::nullopt;
}

void clean_staged(const quarn::Installation& installation) {
  if (auto cleaned = clean_staged_files(installation); !cleaned) {
    log::warn(kLog, "failed to clean staged files on discard", {{"e", cleaned.error().message()}});
  }
}

}  // namespace

void discard_partial(AppState& state, const std::string& game_id, const fs::path& install_dir) {
  const quarn::Installation installation =
      quarn::new_installation(install_dir, quarn::Platform::linux);
  // Either sign is enough, so a state file whose version cannot be read still protects the folder
  // from removal.
  bool complete_before = quarn::read_installed_version(installation).has_value() ||
                         quarn::has_install_state(installation);
  if (!complete_before) {
    // The guard must end with this block: removal_refused locks the same registry later on this
    // thread.
    auto registry = state.launcher_state.lock();
    auto it = registry->installed_apps.find(game_id);
    // An entry without a version does not count as a complete install, so a game registered but
    // never finished is still removed.
    complete_before =
        it != registry->installed_apps.end() && it->second.installed_version.has_value();
  }
  if (complete_before) return clean_staged(installation);

  const std::string dir_text = platform::text::to_utf8_lossy(install_dir.native());
  if (auto refused = removal_refused(state, game_id, install_dir)) {
    // Its part files may be another game's paused download: nothing in it is touched.
    log::warn(kLog, "discard: not removing a folder that holds more than this game",
              {{"install_dir", dir_text}, {"reason", *refused}});
  } else if (quarn::metadata_readable(install_dir)) {
    // Reached only when metadata_readable holds; otherwise the removal is passed over without a
    // log line.
    if (auto removed = quarn::remove_tree(install_dir); !removed) {
      log::warn(kLog, "failed to remove partial install on discard",
                {{"e", platform::os_error_text(removed.error())}, {"install_dir", dir_text}});
    }
  }
  // Runs after a refused or failed removal too, so the game leaves the registry even where files
  // stay behind.
  auto registry = state.launcher_state.lock();
  static_cast<void>(apps::unregister_app(*registry, game_id));
}

}  // namespace orvane::updates
