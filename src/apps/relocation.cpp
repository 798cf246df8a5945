#include "apps/relocation.hpp"

#include <fmt/format.h>

#include <atomic>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/protected_folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/fs/folder_identity.hpp"
#include "platform/fs/tree_removal.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"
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

using Move = state::RelocationUnderWay;

// Points the registry entry at the new folder (when it is still there).
void repoint(state::LauncherState& registry, std::string_view app_id, const fs::path& dir) {
  if (auto it = registry.installed_apps.find(std::string(app_id));
      it != registry.installed_apps.end()) {
    it->second.install_dir = dir;
    it->second.last_updated_at = platform::time::now_utc();
  }
}

bool same_move(const Move& a, const Move& b) {
  return a.app_id == b.app_id && a.from == b.from && a.to == b.to;
}

// Records a move before its first change; nothing is recorded when the save fails.
std::expected<void, platform::ContextError> record_move(AppState& state, const Move& move) {
  auto registry = state.launcher_state.lock();
  registry->relocations.push_back(move);
  auto saved = state::save_launcher_state(*registry);
  if (!saved) registry->relocations.pop_back();
  return saved;
}

// Forgets a move that has ended, one way or the other.
void drop_move(AppState& state, const Move& move) {
  auto registry = state.launcher_state.lock();
  std::erase_if(registry->relocations, [&](const Move& m) { return same_move(m, move); });
  if (auto saved = state::save_launcher_state(*registry); !saved) {
    log::warn(kLog, "relocate: could not save the end of a move",
              {{"app_id", move.app_id}, {"error", saved.error().chain()}});
  }
}

bool same_folder(const fs::path& a, const fs::path& b) {
  namespace pfs = platform::fs;
  return pfs::folder_relation(pfs::folder_place(a), pfs::folder_place(b)) ==
         pfs::FolderRelation::same;
}

bool holds_anything(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec) && !ec;
}

// Whether a copy that did not complete left anything the move made: its staging folder, or files
// of the game's own folder at the destination.
bool copy_left(const Move& move) {
  std::error_code ec;
  const bool staged =
      fs::symlink_status(quarn::relocation_staging(move.to), ec).type() != fs::file_type::not_found;
  return staged || (holds_anything(move.to) && quarn::holds_only_copy_of(move.from, move.to));
}

// Takes away the copy a move made that did not complete: its staging folder, and a copy that
// was already renamed into place but never registered. Only what holds nothing but files of the
// game's own folder is removed.
std::expected<void, std::string> clear_copy(AppState& state, const Move& move) {
  const fs::path staging = quarn::relocation_staging(move.to);
  if (auto removed = platform::fs::remove_tree_on_its_drive(staging); !removed)
    return std::unexpected(removed.error().message());
  if (!holds_anything(move.to) || !quarn::holds_only_copy_of(move.from, move.to)) return {};
  if (auto refused =
          folder_refusal(state, move.to, FolderUse{FolderUse::Kind::move_destination, move.app_id}))
    return std::unexpected(std::move(*refused));
  if (auto removed = platform::fs::remove_tree_on_its_drive(move.to); !removed)
    return std::unexpected(removed.error().message());
  return {};
}

// Removes what is left of the folder a completed move came from.
std::expected<void, std::string> finish_removal(AppState& state, const Move& move) {
  if (!quarn::metadata_readable(move.from)) return {};
  if (auto refused =
          folder_refusal(state, move.from, FolderUse{FolderUse::Kind::move_source, move.app_id})) {
    // Something else lives there now: it is left alone for good.
    log::warn(kLog, "relocate: the old folder is no longer removed",
              {{"app_id", move.app_id}, {"from", shown(move.from)}, {"why", *refused}});
    return {};
  }
  if (auto removed = platform::fs::remove_tree_on_its_drive(move.from); !removed)
    return std::unexpected(removed.error().message());
  return {};
}

// Brings a recorded move that stopped part-way to its end, by where the registry points: at the
// new folder, the old one's rest is removed; otherwise the copy is taken away. The record stays
// when what is left cannot be removed, for the next start to try again.
void settle_move(AppState& state, const Move& move) {
  auto old_claim = quarn::claim_install_dir(move.from, "a relocation");
  if (!old_claim) return;
  auto new_claim = quarn::claim_install_dir(move.to, "a relocation");
  if (!new_claim && !quarn::folder_within(move.from, move.to) &&
      !quarn::folder_within(move.to, move.from))
    return;
  std::optional<fs::path> registered;
  {
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(move.app_id); it != registry->installed_apps.end())
      registered = it->second.install_dir;
  }
  bool at_new = move.stage == Move::Stage::removing;
  if (registered) {
    if (same_folder(*registered, move.to)) {
      at_new = true;
    } else if (same_folder(*registered, move.from)) {
      at_new = false;
    }
  }
  auto settled = at_new ? finish_removal(state, move) : clear_copy(state, move);
  if (!settled) {
    log::warn(kLog, "relocate: what a stopped move left could not be removed",
              {{"app_id", move.app_id},
               {"from", shown(move.from)},
               {"to", shown(move.to)},
               {"error", settled.error()}});
    return;
  }
  log::info(kLog,
            at_new ? "relocate: finished removing the old folder of a stopped move"
                   : "relocate: cleared the copy of a stopped move",
            {{"app_id", move.app_id}, {"from", shown(move.from)}, {"to", shown(move.to)}});
  drop_move(state, move);
}

// Every recorded move, settled one by one; the caller holds the single-flight flag.
void settle_moves(AppState& state) {
  const std::vector<Move> moves = state.launcher_state.lock()->relocations;
  for (const auto& move : moves) settle_move(state, move);
}

// The part after the single-flight guard. Fails with the full message text.
std::expected<std::string, std::string> relocate_guarded(AppState& state, std::string_view app_id,
                                                         const fs::path& new_dir) {
  // A move that stopped part-way ends first: its copy goes, or its old folder's rest.
  settle_moves(state);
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
  if (auto refused =
          folder_refusal(state, new_dir,
                         FolderUse{FolderUse::Kind::move_destination, app_id, entry->display_name}))
    return std::unexpected(std::move(*refused));
  const fs::path old_dir = entry->install_dir;
  // Neither folder may be installed into, checked or removed while the game moves.
  auto old_claim = quarn::claim_install_dir(old_dir, "a relocation");
  if (!old_claim) return std::unexpected(std::move(old_claim.error()));
  // A destination inside the old folder (or holding it) is covered by that claim; the tree
  // checks refuse it.
  quarn::InstallDirClaim new_claim;
  if (!quarn::folder_within(old_dir, new_dir) && !quarn::folder_within(new_dir, old_dir)) {
    auto claimed = quarn::claim_install_dir(new_dir, "a relocation");
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    new_claim = std::move(*claimed);
  }

  if (!quarn::metadata_readable(old_dir)) {
    // Nothing left to copy: the entry only follows the user's choice.
    auto registry = state.launcher_state.lock();
    repoint(*registry, app_id, new_dir);
    if (auto saved = state::save_launcher_state(*registry); !saved)
      return std::unexpected(saved.error().chain());
    auto done = stage(RelocateProgress::Stage::done, app_id);
    done.new_install_dir = shown(new_dir);
    emit_relocate_progress(state.app, done);
    return shown(new_dir);
  }

  // The old folder is removed at the end: one that holds more than this game is refused.
  if (auto refused =
          folder_refusal(state, old_dir, FolderUse{FolderUse::Kind::move_source, app_id}))
    return std::unexpected(std::move(*refused));

  // A destination that holds nothing but an earlier, unfinished copy of this game is taken over.
  if (auto valid = quarn::validate_relocation(old_dir, new_dir); !valid) {
    const bool earlier_copy = holds_anything(new_dir) && !quarn::folder_within(old_dir, new_dir) &&
                              !quarn::folder_within(new_dir, old_dir) &&
                              quarn::holds_only_copy_of(old_dir, new_dir);
    if (!earlier_copy) return std::unexpected(valid.error().message());
    if (auto removed = platform::fs::remove_tree_on_its_drive(new_dir); !removed) {
      return std::unexpected(
          fmt::format("Could not clear {}, which holds an earlier copy of {}: {}", shown(new_dir),
                      entry->display_name, removed.error().message()));
    }
    log::info(kLog, "relocate: took over an earlier copy at the destination",
              {{"app_id", app_id}, {"new_install_dir", shown(new_dir)}});
  }

  const Move move{std::string(app_id), old_dir, new_dir, Move::Stage::copying};
  if (auto recorded = record_move(state, move); !recorded)
    return std::unexpected(
        std::move(recorded.error()).context("save state before relocate").chain());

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
  if (!copied) {
    // The copy takes away what it made and the game stays where it was; what it could not take
    // away stays on record, for the next settle to remove.
    if (!copy_left(move)) drop_move(state, move);
    return std::unexpected(copied.error().message());
  }

  {
    // The new folder and the removal still to do are saved in one step. When the save fails the
    // registry is put back as the file has it, the game at its old folder and the move still
    // copying, so that the next settle takes the copy away.
    auto registry = state.launcher_state.lock();
    const state::LauncherState before = *registry;
    repoint(*registry, app_id, new_dir);
    for (auto& m : registry->relocations) {
      if (same_move(m, move)) m.stage = Move::Stage::removing;
    }
    if (auto saved = state::save_launcher_state(*registry); !saved) {
      *registry = before;
      return std::unexpected(std::move(saved.error()).context("save state after relocate").chain());
    }
  }

  emit_relocate_progress(state.app, stage(RelocateProgress::Stage::cleaning, app_id));
  if (auto removed = platform::fs::remove_tree_on_its_drive(old_dir); !removed) {
    // The record stays: the next start removes the rest.
    return std::unexpected(
        fmt::format("remove source dir {}: {}", shown(old_dir), removed.error().message()));
  }
  drop_move(state, move);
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

void settle_stopped_relocations(AppState& state) {
  if (state.launcher_state.lock()->relocations.empty()) return;
  bool expected = false;
  // A relocation started meanwhile settles them itself first.
  if (!relocation_in_progress.compare_exchange_strong(expected, true)) return;
  InProgress guard;
  settle_moves(state);
}

}  // namespace orvane::apps
