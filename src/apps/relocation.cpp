#include "apps/relocation.hpp"

#include <fmt/format.h>

#include <atomic>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/protected_folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"
#include "quarn-core/fs/remove_tree.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/install/installation.hpp"
#include "quarn-core/relocate/relocate_tree.hpp"
#include "shortcuts/shortcut_sync.hpp"

namespace orvane::apps {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::relocate";

std::atomic<bool> relocation_in_progress{false};

// Clears the flag when the guarded part ends, on every path.
struct InProgress {
  InProgress() = default;
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress() { relocation_in_progress.store(false); }
};

std::string_view stage_name(RelocateProgress::Stage s) {
  switch (s) {
    case RelocateProgress::Stage::preparing:
      return "preparing";
    case RelocateProgress::Stage::copying:
      return "copying";
    case RelocateProgress::Stage::verifying:
      return "verifying";
    case RelocateProgress::Stage::cleaning:
      return "cleaning";
    case RelocateProgress::Stage::done:
      return "done";
    case RelocateProgress::Stage::error:
      return "error";
  }
  return "error";
}

std::string shown(const fs::path& p) {
  return text::to_utf8_lossy(p.native());
}

void emit_relocate_progress(AppHandle& app, const RelocateProgress& p) {
  if (auto sent = app.emit("relocate-progress", p.to_json()); !sent)
    log::warn(kLog, "failed to emit relocate progress", {{"error", sent.error()}});
}

RelocateProgress stage(RelocateProgress::Stage s, std::string_view app_id) {
  RelocateProgress p;
  p.stage = s;
  p.app_id = std::string(app_id);
  return p;
}

// Points the registry entry at the new folder (when it is still there) and saves.
std::expected<void, platform::ContextError> repoint(state::LauncherState& registry,
                                                    std::string_view app_id, const fs::path& dir) {
  if (auto it = registry.installed_apps.find(std::string(app_id));
      it != registry.installed_apps.end()) {
    it->second.install_dir = dir;
    it->second.last_updated_at = platform::time::now_utc();
  }
  return state::save_launcher_state(registry);
}

// The part after the single-flight guard. Fails with the full message text.
std::expected<std::string, std::string> relocate_guarded(AppState& state, std::string_view app_id,
                                                         const fs::path& new_dir) {
  std::optional<state::InstalledApp> entry;
  {
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(std::string(app_id));
        it != registry->installed_apps.end())
      entry = it->second;
  }
  if (!entry)
    return std::unexpected(fmt::format("app '{}' is not registered as installed", app_id));
  // Inside another game's folder, that game's updates would sweep these files as strangers to
  // its build, and its uninstall would take them along.
  if (auto holder = game_holding(*state.launcher_state.lock(), app_id, new_dir)) {
    return std::unexpected(fmt::format("Could not move {} to {}: {}. Choose a folder outside it.",
                                       entry->display_name, shown(new_dir), lies_inside(*holder)));
  }
  const fs::path old_dir = entry->install_dir;
  // Neither folder may be installed into, checked or removed while the game moves.
  auto old_claim = quarn::claim_install_dir(old_dir, "a relocation");
  if (!old_claim) return std::unexpected(std::move(old_claim.error()));
  // A destination inside the old folder (or holding it) is covered by that claim; the tree
  // checks refuse it.
  quarn::InstallDirClaim new_claim;
  const fs::path old_key = quarn::claim_key(old_dir), new_key = quarn::claim_key(new_dir);
  if (!quarn::folder_holds(old_key, new_key) && !quarn::folder_holds(new_key, old_key)) {
    auto claimed = quarn::claim_install_dir(new_dir, "a relocation");
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    new_claim = std::move(*claimed);
  }

  if (!quarn::metadata_readable(old_dir)) {
    // Nothing left to copy: the entry only follows the user's choice.
    auto registry = state.launcher_state.lock();
    if (auto saved = repoint(*registry, app_id, new_dir); !saved)
      return std::unexpected(saved.error().chain());
    auto done = stage(RelocateProgress::Stage::done, app_id);
    done.new_install_dir = shown(new_dir);
    emit_relocate_progress(state.app, done);
    return shown(new_dir);
  }

  // The old folder is removed at the end: one that holds more than this game is refused.
  const bool guarded = !quarn::install_dir_usable(old_dir) ||
                       holds_protected_folder(old_dir, state.settings.lock()->default_install_dir);
  if (guarded) {
    return std::unexpected(fmt::format(
        "Could not move {}: it holds the library, the launcher's data or the home folder, not "
        "just this game",
        shown(old_dir)));
  }
  if (auto other = other_game_inside(*state.launcher_state.lock(), app_id, old_dir)) {
    return std::unexpected(fmt::format(
        "Could not move {}: it also holds {}, installed in {}. Move or uninstall that game first.",
        shown(old_dir), other->display_name, shown(other->install_dir)));
  }

  auto copied = quarn::relocate_tree(old_dir, new_dir, [&](const quarn::TreeCopyProgress& t) {
    RelocateProgress p = stage(RelocateProgress::Stage::preparing, app_id);
    switch (t.kind) {
      case quarn::TreeCopyProgress::Kind::preparing:
        p.stage = RelocateProgress::Stage::preparing;
        break;
      case quarn::TreeCopyProgress::Kind::copying:
        p.stage = RelocateProgress::Stage::copying;
        break;
      case quarn::TreeCopyProgress::Kind::verifying:
        p.stage = RelocateProgress::Stage::verifying;
        break;
    }
    p.files_done = t.files_done;
    p.total_files = t.total_files;
    p.bytes_done = t.bytes_done;
    p.total_bytes = t.total_bytes;
    p.current_file = t.current_file;
    emit_relocate_progress(state.app, p);
  });
  if (!copied) return std::unexpected(copied.error().message());

  {
    auto registry = state.launcher_state.lock();
    if (auto saved = repoint(*registry, app_id, new_dir); !saved)
      return std::unexpected(std::move(saved.error()).context("save state after relocate").chain());
  }

  emit_relocate_progress(state.app, stage(RelocateProgress::Stage::cleaning, app_id));
  if (auto removed = quarn::remove_tree(old_dir); !removed) {
    return std::unexpected(fmt::format("remove source dir {}: {}", shown(old_dir),
                                       platform::os_error_text(removed.error())));
  }
  auto done = stage(RelocateProgress::Stage::done, app_id);
  done.new_install_dir = shown(new_dir);
  emit_relocate_progress(state.app, done);
  log::info(kLog, "relocate: done", {{"app_id", app_id}, {"new_install_dir", shown(new_dir)}});
  return shown(new_dir);
}

}  // namespace

json::Value RelocateProgress::to_json() const {
  json::Value v = json::Value::object();
  v.set("stage", stage_name(stage));
  v.set("app_id", app_id);
  switch (stage) {
    case Stage::preparing:
      v.set("total_files", total_files);
      v.set("total_bytes", total_bytes);
      break;
    case Stage::copying:
      v.set("bytes_done", bytes_done);
      v.set("total_bytes", total_bytes);
      v.set("files_done", files_done);
      v.set("total_files", total_files);
      v.set("current_file", current_file);
      break;
    case Stage::verifying:
      v.set("files_done", files_done);
      v.set("total_files", total_files);
      v.set("current_file", current_file);
      break;
    case Stage::cleaning:
      break;
    case Stage::done:
      v.set("new_install_dir", new_install_dir);
      break;
    case Stage::error:
      v.set("message", message);
      break;
  }
  return v;
}

std::expected<std::string, std::string> relocate_installed_app(AppState& state,
                                                               std::string_view app_id,
                                                               std::string_view parent_dir) {
  const std::string parent(text::trim(parent_dir));
  if (parent.empty()) return std::unexpected(std::string("Destination directory cannot be empty"));
  if (!parent.starts_with('/'))
    return std::unexpected(fmt::format("{} is not an absolute path", parent));

  fs::path base;
  {
    auto settings = state.settings.lock();
    base = text::iequals_ascii(parent, settings->default_install_dir.native())
               ? fs::path(parent)
               : core::append_library_folder(fs::path(parent));
  }
  auto new_dir = core::compose_install_dir(base, app_id);
  if (!new_dir) return std::unexpected(std::move(new_dir.error()));

  auto fail = [&](std::string message) -> std::expected<std::string, std::string> {
    auto p = stage(RelocateProgress::Stage::error, app_id);
    p.message = message;
    (void)state.app.emit("relocate-progress", p.to_json());
    return std::unexpected(std::move(message));
  };

  bool expected = false;
  if (!relocation_in_progress.compare_exchange_strong(expected, true))
    return fail("another relocation is already in progress");
  std::expected<std::string, std::string> result;
  {
    InProgress guard;
    result = relocate_guarded(state, app_id, *new_dir);
  }
  if (!result) return fail(std::move(result.error()));
  shortcuts::save_shortcut_state(state);
  return result;
}

}  // namespace orvane::apps
