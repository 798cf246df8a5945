#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/launcher_state.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// What a folder the user named is about to undergo, for the guard's choice of folders and for the
// words of its refusals.
struct FolderUse {
  enum class Kind {
    cache,             // emptied whenever the UGC cache is cleared
    uninstall,         // a game's folder, removed by its uninstall
    move_source,       // a game's folder, removed once its move is complete
    move_destination,  // where a game is moved to
  };
  explicit FolderUse(Kind k, std::string_view id = {}, std::string_view name = {})
      : kind(k), app_id(id), display_name(name) {}

  Kind kind;
  std::string_view app_id;        // the game whose folder it is: its own folder is no refusal
  std::string_view display_name;  // move_destination: the game being moved
};

// The one guard in front of every operation that deletes or moves a folder the user named: the
// folder may not be, or hold, the home folder, the library (the data root's and the chosen
// default install folder), the launcher's own data folders or another registered game's folder;
// a cache and a move's destination may not lie inside the library (a cache) or a game's folder
// either. Mount points, and folders that hold one, are refused. Folders are compared by path and
// by identity, so a bind mount or a second path of a folder is that folder. Answers the whole
// refusal text, or none.
std::optional<std::string> folder_refusal(const std::filesystem::path& default_install_dir,
                                          const state::LauncherState& registry,
                                          const std::filesystem::path& dir, const FolderUse& use);
// The same with the settings' default install folder and the registry as they are now, each
// lock taken alone.
std::optional<std::string> folder_refusal(AppState& state, const std::filesystem::path& dir,
                                          const FolderUse& use);

// Whether removing `dir` with everything under it would take more than one game's or cache's
// files: it is not an absolute path, the root, a mount point or a folder holding one, the home
// folder, the launcher's library or data (the data root, the product folder and the chosen
// default install folder) or a folder that holds one of them, by path or by identity.
bool holds_protected_folder(const std::filesystem::path& dir,
                            const std::filesystem::path& default_install_dir);

}  // namespace orvane::apps
