/*
 * Takes an installed game off the disk and then out of the registry. The steps run from the
 * harmless to the final: find the folder, claim it, make sure that nothing runs from it, check
 * that it may be removed, remove it, and only then drop the entry and save the shortcuts. Each
 * failure on the way returns at once with its text, so the entry outlives a removal that did not
 * succeed.
 */
#include "apps/uninstall.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/protected_folders.hpp"
#include "apps/running_guard.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/install/remove_install_dir.hpp"
#include "shortcuts/shortcut_sync.hpp"

namespace orvane::apps {

namespace log = platform::log;

std::expected<std::vector<AppListEntry>, std::string> uninstall_app(AppState& state,
                                                                    std::string_view app_id) {
  auto found = lookup_game_entry(state, app_id);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::filesystem::path install_dir = std::move(*found);
  const std::string shown = platform::text::to_utf8_lossy(install_dir.native());

  // Stays in use for the refusal text when the registry has no entry under this id.
  std::string label = "The game";
  {
    // Locked for this block only, so the registry is free during the process scan and the removal.
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(std::string(app_id));
        it != registry->installed_apps.end())
      label = it->second.display_name;
  }
  // Held to the end: no install or relocation may start in the folder while it is removed.
  auto claim = quarn::claim_install_dir(install_dir, "an uninstall");
  if (!claim) return std::unexpected(std::move(claim.error()));
  if (auto refused = refuse_if_running(state.started_games, app_id, install_dir, label); !refused)
    return std::unexpected(std::move(refused.error()));

  // Without readable metadata the folder is left as it is, and only the registry entry goes.
  if (quarn::metadata_readable(install_dir)) {
    // The registry and the settings come from files a user can edit: a folder that holds more
    // than this game is refused rather than emptied.
    if (auto refused =
            folder_refusal(state, install_dir, FolderUse{FolderUse::Kind::uninstall, app_id})) {
      log::warn("orvane::install", "uninstall: refused to remove the folder",
                {{"install_dir", shown}, {"why", *refused}});
      return std::unexpected(std::move(*refused));
    }
    auto removed =
        quarn::remove_install_dir(quarn::new_installation(install_dir, quarn::Platform::linux));
    if (!removed)
      return std::unexpected(
          fmt::format("Could not remove {}: {}", shown, removed.error().message()));
  }

  // Held until the rows are built, so the answer shows the registry as this removal left it.
  auto registry = state.launcher_state.lock();
  if (auto dropped = unregister_app(*registry, app_id); !dropped)
    return std::unexpected(dropped.error().message());
  log::info("orvane::install", "uninstall: done", {{"app_id", app_id}});
  shortcuts::save_shortcut_state(state);
  return list_installed_apps(*registry);
}

}  // namespace orvane::apps
