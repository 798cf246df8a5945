/*
 * Decides whether a folder may serve as the UGC cache, be emptied for an uninstall or a move, or
 * receive a moved game, and words the refusal for the user. guarded_folders lists the folders to
 * protect, check passes them to the platform's folder guard, and one of three text builders turns
 * the guard's refusal into a sentence for the use at hand. A refusal points to its folder by
 * index, so the check and the text builder must be given the same list in the same order.
 */
#include "apps/protected_folders.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "launcher-core/settings/folders.hpp"
#include "platform/fs/folder_guard.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/run/installation.hpp"

namespace orvane::apps {

namespace fs = std::filesystem;
namespace pfs = platform::fs;
using Kind = FolderUse::Kind;
using Refusal = pfs::FolderRefusal;

namespace {

std::string shown(const fs::path& p) {
  return platform::text::to_utf8_lossy(p.native());
}

// One guarded folder and what it is to the launcher.
struct Guarded {
  // The role only selects the wording of a refusal; the guard itself sees just the path and
  // inside_refused.
  enum class Role { home, library, data, game };
  Role role;
  fs::path path;
  std::string name;  // a game's display name
  // Whether a folder lying inside this one is refused as well, and not only one that is or holds
  // it.
  bool inside_refused = false;
};

// The launcher's own folders first, then every registered game's but `app_id`'s.
std::vector<Guarded> guarded_folders(const fs::path& default_install_dir,
                                     const state::LauncherState* registry, const FolderUse& use) {
  using Role = Guarded::Role;
  // Only the cache is kept out of the library's inside. A game's own folder may well lie there, so
  // refusing it for the other uses would block ordinary uninstalls and moves.
  const bool cache = use.kind == Kind::cache;
  std::vector<Guarded> out;
  // Folders below the home folder stay usable; only the home folder itself or one that holds it is
  // refused.
  if (auto home = core::home_dir()) out.push_back({Role::home, *home, {}, false});
  out.push_back({Role::library, core::resolve_library_dir(), {}, cache});
  if (default_install_dir.is_absolute())
    out.push_back({Role::library, default_install_dir, {}, cache});
  out.push_back({Role::data, core::resolve_data_root(), {}, false});
  out.push_back({Role::data, core::resolve_product_dir(), {}, false});
  if (registry != nullptr) {
    for (const auto& [id, app] : registry->installed_apps) {
      // An entry edited to an empty, relative or root folder names no game's folder.
      if (id == use.app_id || !quarn::install_dir_usable(app.install_dir)) continue;
      // For an uninstall or a move's source, only holding another game matters. With A in /g/A and
      // B in /g/A/B, removing A would take B along and is refused, while removing B is allowed. A
      // cache or a move's destination may not lie inside another game either.
      out.push_back({Role::game, app.install_dir, app.display_name,
                     cache || use.kind == Kind::move_destination});
    }
  }
  return out;
}

std::optional<Refusal> check(const fs::path& dir, const std::vector<Guarded>& guarded) {
  std::vector<pfs::GuardedFolder> folders;
  folders.reserve(guarded.size());
  // Copied one for one, which is what lets Refusal's `guarded` index be used on the caller's list.
  for (const auto& g : guarded) folders.push_back({g.path, g.inside_refused});
  return pfs::guard_folder(dir, folders);
}

constexpr std::string_view kMountPoint =
    "it is a mount point (a drive, or a folder mounted there), which the launcher never empties";
std::string holds_mount(const Refusal& r) {
  return fmt::format(
      "it holds {}, a mount point (a drive, or a folder mounted there), which the launcher never "
      "empties",
      r.mount_point);
}

std::string cache_text(const fs::path& dir, const Refusal& r, const std::vector<Guarded>& g) {
  using Role = Guarded::Role;
  const std::string d = shown(dir);
  switch (r.kind) {
    case Refusal::Kind::not_absolute:
      return fmt::format("{} is not an absolute path", d);
    case Refusal::Kind::mount_point:
      return fmt::format("{} cannot hold the UGC cache: {}.", d, kMountPoint);
    case Refusal::Kind::holds_mount_point:
      return fmt::format("{} cannot hold the UGC cache: {}.", d, holds_mount(r));
    default:
      break;
  }
  constexpr std::string_view kShared =
      "it is the root or home folder, or holds the launcher's library";
  if (r.kind == Refusal::Kind::root)
    return fmt::format("{} cannot hold the UGC cache: {}", d, kShared);
  // Refusals that concern no listed folder have returned above, so from here on the index refers
  // to a real entry.
  const Guarded& which = g[r.guarded];
  switch (which.role) {
    case Role::home:
      return fmt::format("{} cannot hold the UGC cache: {}", d, kShared);
    case Role::library:
      if (r.kind == Refusal::Kind::inside_guarded)
        return fmt::format("{} cannot hold the UGC cache: it lies inside the library {}", d,
                           shown(which.path));
      return fmt::format("{} cannot hold the UGC cache: {}", d, kShared);
    case Role::data:
      return fmt::format(
          "{} cannot hold the UGC cache: it is or holds {}, where the launcher keeps its own "
          "files.",
          d, shown(which.path));
    case Role::game:
      if (r.kind == Refusal::Kind::holds_guarded)
        return fmt::format("{} cannot hold the UGC cache: it holds the install folder of {}", d,
                           which.name);
      return fmt::format("{} cannot hold the UGC cache: it lies inside the install folder of {}", d,
                         which.name);
  }
  return {};
}

std::string game_folder_text(const fs::path& dir, const Refusal& r, const std::vector<Guarded>& g,
                             bool move) {
  const std::string d = shown(dir);
  const std::string_view verb = move ? "move" : "remove";
  if (r.kind == Refusal::Kind::mount_point)
    return fmt::format("Could not {} {}: {}.", verb, d, kMountPoint);
  if (r.kind == Refusal::Kind::holds_mount_point)
    return fmt::format("Could not {} {}: {}.", verb, d, holds_mount(r));
  // The kinds are tested before the index is used: a relative path or the root names no listed
  // folder, and the two mount point kinds have already returned.
  const bool game = r.kind != Refusal::Kind::not_absolute && r.kind != Refusal::Kind::root &&
                    g[r.guarded].role == Guarded::Role::game;
  if (game) {
    return fmt::format("Could not {} {}: it also holds {}, installed in {}. {} that game first.",
                       verb, d, g[r.guarded].name, shown(g[r.guarded].path),
                       move ? "Move or uninstall" : "Uninstall");
  }
  return fmt::format(
      "Could not {} {}: it holds the library, the launcher's data or the home folder, not just "
      "this game",
      verb, d);
}

std::string destination_text(const fs::path& dir, const Refusal& r, const std::vector<Guarded>& g,
                             std::string_view name) {
  const std::string d = shown(dir);
  // `why` comes without its closing full stop, which is added here, and `then` is a whole sentence
  // telling the user what to do next.
  const auto text = [&](const std::string& why, std::string_view then) {
    return fmt::format("Could not move {} to {}: {}. {}", name, d, why, then);
  };
  switch (r.kind) {
    case Refusal::Kind::mount_point:
      return text(std::string(kMountPoint), "Choose another folder.");
    case Refusal::Kind::holds_mount_point:
      return text(holds_mount(r), "Choose another folder.");
    case Refusal::Kind::not_absolute:
    case Refusal::Kind::root:
      return text("it is the root folder", "Choose another folder.");
    default:
      break;
  }
  // As in cache_text, the kinds without a listed folder are dealt with before the list is indexed.
  const Guarded& which = g[r.guarded];
  if (which.role != Guarded::Role::game)
    return text("it is or holds the home folder, the library or the launcher's data",
                "Choose another folder.");
  const OtherGame other{{}, which.name, which.path};
  if (r.kind == Refusal::Kind::holds_guarded)
    return text(fmt::format("it holds {}, installed in {}", which.name, shown(which.path)),
                "Choose another folder.");
  return text(lies_inside(other), "Choose a folder outside it.");
}

}  // namespace

std::optional<std::string> folder_refusal(const fs::path& default_install_dir,
                                          const state::LauncherState& registry, const fs::path& dir,
                                          const FolderUse& use) {
  const auto guarded = guarded_folders(default_install_dir, &registry, use);
  const bool game_folder = use.kind == Kind::uninstall || use.kind == Kind::move_source;
  // Tested ahead of the guard, so a game entry with an empty, relative or root folder is refused
  // at once. The refusal is made up as kind root, for which game_folder_text never reads the index
  // 0.
  if (game_folder && !quarn::install_dir_usable(dir)) {
    return game_folder_text(dir, Refusal{Refusal::Kind::root, 0, {}}, guarded,
                            use.kind == Kind::move_source);
  }
  const auto refused = check(dir, guarded);
  if (!refused) return std::nullopt;
  switch (use.kind) {
    case Kind::cache:
      return cache_text(dir, *refused, guarded);
    case Kind::uninstall:
    case Kind::move_source:
      return game_folder_text(dir, *refused, guarded, use.kind == Kind::move_source);
    case Kind::move_destination:
      return destination_text(dir, *refused, guarded, use.display_name);
  }
  return std::nullopt;
}

std::optional<std::string> folder_refusal(AppState& state, const fs::path& dir,
                                          const FolderUse& use) {
  // Each value is copied under its own short lock, so the check runs with neither held. Callers
  // must not hold either lock themselves, since both are taken here.
  const fs::path default_dir = state.settings.lock()->default_install_dir;
  const state::LauncherState registry = *state.launcher_state.lock();
  return folder_refusal(default_dir, registry, dir, use);
}

bool holds_protected_folder(const fs::path& dir, const fs::path& default_install_dir) {
  // Without a registry no game's folder is considered, only the launcher's own folders and the
  // home folder.
  const auto guarded = guarded_folders(default_install_dir, nullptr, FolderUse{Kind::uninstall});
  const auto refused = check(dir, guarded);
  // Lying inside a guarded folder does not count, but every other refusal does: the root, a
  // relative path or a mount point answers true just like a folder that holds the library.
  return refused && refused->kind != Refusal::Kind::inside_guarded;
}

}  // namespace orvane::apps
