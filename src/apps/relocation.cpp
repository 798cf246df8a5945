#include "apps/relocation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <tuple>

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
#include "quarn-core/relocate/move_marker.hpp"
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

// What tells one move from another, whatever its stage.
using MoveKey = std::tuple<std::string, std::string, std::string>;
MoveKey key_of(const Move& m) {
  return {m.app_id, m.from.native(), m.to.native()};
}

// Records a move before its first change; nothing is recorded when the save fails.
std::expected<void, platform::ContextError> record_move(AppState& state, const Move& move) {
  auto registry = state.launcher_state.lock();
  registry->relocations.push_back(move);
  auto saved = state::save_launcher_state(*registry);
  if (!saved) registry->relocations.pop_back();
  return saved;
}

// Forgets the moves that have ended, one way or the other, in one save.
void drop_moves(AppState& state, const std::vector<Move>& ended) {
  if (ended.empty()) return;
  std::set<MoveKey> keys;
  for (const auto& m : ended) keys.insert(key_of(m));
  auto registry = state.launcher_state.lock();
  std::erase_if(registry->relocations, [&](const Move& m) { return keys.contains(key_of(m)); });
  if (auto saved = state::save_launcher_state(*registry); !saved) {
    log::warn(kLog, "relocate: could not save the end of a move",
              {{"app_id", ended.front().app_id}, {"error", saved.error().chain()}});
  }
}

void drop_move(AppState& state, const Move& move) {
  drop_moves(state, {move});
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

// Whether a copy that did not complete left anything the move made: its staging folder, or a
// whole copy of the game's folder at the destination.
bool copy_left(const Move& move) {
  return quarn::judge_staged_copy(move.from, move.to) == quarn::StagedCopy::launchers ||
         quarn::is_whole_copy_of(move.from, move.to);
}

// How settling a move ended when no removal failed: every folder dealt with, or what was found
// that is not the move's and was left as it is.
struct Settled {
  std::vector<std::string> left;
};
using SettleResult = std::expected<Settled, std::string>;

// Takes away the copy a move made that did not complete: its staging folder, and a copy that
// was already renamed into place but never registered. Only what the launcher's copy made is
// removed: the staging folder it marked (or one that holds just the game's files), and a copy
// that holds exactly the game's files.
SettleResult clear_copy(AppState& state, const Move& move) {
  Settled settled;
  const fs::path staging = quarn::relocation_staging(move.to);
  switch (quarn::judge_staged_copy(move.from, move.to)) {
    case quarn::StagedCopy::absent:
      break;
    case quarn::StagedCopy::launchers:
      if (auto refused = folder_refusal(
              state, staging, FolderUse{FolderUse::Kind::move_destination, move.app_id})) {
        settled.left.push_back(std::move(*refused));
        break;
      }
      if (auto removed = platform::fs::remove_tree_on_its_drive(staging); !removed)
        return std::unexpected(removed.error().message());
      break;
    case quarn::StagedCopy::foreign:
      settled.left.push_back(
          fmt::format("{} is not a folder the launcher's copy made", shown(staging)));
      break;
  }
  if (!holds_anything(move.to)) return settled;
  if (!quarn::is_whole_copy_of(move.from, move.to)) {
    settled.left.push_back(
        fmt::format("{} holds more or other than a copy of the game", shown(move.to)));
    return settled;
  }
  if (auto refused =
          folder_refusal(state, move.to, FolderUse{FolderUse::Kind::move_destination, move.app_id}))
    settled.left.push_back(std::move(*refused));
  else if (auto removed = platform::fs::remove_tree_on_its_drive(move.to); !removed)
    return std::unexpected(removed.error().message());
  return settled;
}

// Removes what is left of the folder a completed move came from, once the folder the game is
// registered in holds all of it: the only copy of a file is never removed.
SettleResult finish_removal(AppState& state, const Move& move) {
  if (!quarn::metadata_readable(move.from)) return Settled{};
  if (!platform::fs::folder_identity(move.to) || !quarn::holds_only_copy_of(move.to, move.from)) {
    return Settled{{fmt::format("{} does not hold everything that is left in {}", shown(move.to),
                                shown(move.from))}};
  }
  if (auto refused =
          folder_refusal(state, move.from, FolderUse{FolderUse::Kind::move_source, move.app_id}))
    return Settled{{std::move(*refused)}};
  if (auto removed = platform::fs::remove_tree_on_its_drive(move.from); !removed)
    return std::unexpected(removed.error().message());
  return Settled{};
}

// Where a recorded move left the game, when the record is one the launcher wrote and the disk
// agrees: at the new folder (true) when the registry names `to`, at the old one when it names
// `from`. Otherwise why the record is not acted on.
std::expected<bool, std::string> where_the_game_is(AppState& state, const Move& move) {
  std::optional<fs::path> registered;
  {
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(move.app_id); it != registry->installed_apps.end())
      registered = it->second.install_dir;
  }
  if (!registered) return std::unexpected(std::string("the game is not installed"));
  if (!quarn::install_dir_usable(move.from) || !quarn::install_dir_usable(move.to))
    return std::unexpected(std::string("a folder of the move is not a plain absolute path"));
  namespace pfs = platform::fs;
  if (pfs::folder_relation(pfs::folder_place(move.from), pfs::folder_place(move.to)))
    return std::unexpected(std::string("its two folders are one folder, or one holds the other"));
  if (same_folder(*registered, move.to)) return true;
  if (same_folder(*registered, move.from)) return false;
  return std::unexpected(
      fmt::format("the game is installed in {}, neither of its folders", shown(*registered)));
}

// How many settled records are logged one by one: a state file can hold thousands, and the rest
// are counted.
struct LogBudget {
  static constexpr std::size_t kShown = 16;
  std::size_t shown = 0;
  std::size_t passed = 0;
  bool take() {
    if (shown == kShown) {
      ++passed;
      return false;
    }
    ++shown;
    return true;
  }
};

// Brings a recorded move that stopped part-way to its end, by where the registry points: at the
// new folder, the old one's rest is removed; at the old one, the copy is taken away. A record
// that is not one the launcher wrote, or that the disk does not bear out, changes no folder and
// is dropped. The record stays when what is left cannot be removed, for the next start to try
// again.
bool settle_move(AppState& state, const Move& move, LogBudget& logged) {
  auto old_claim = quarn::claim_install_dir(move.from, "a relocation");
  if (!old_claim) return false;
  auto new_claim = quarn::claim_install_dir(move.to, "a relocation");
  if (!new_claim && !quarn::folder_within(move.from, move.to) &&
      !quarn::folder_within(move.to, move.from))
    return false;
  const std::string from = shown(move.from), to = shown(move.to);
  auto at_new = where_the_game_is(state, move);
  if (!at_new) {
    if (logged.take())
      log::warn(kLog,
                "relocate: a recorded move is not one the launcher made; no folder was changed",
                {{"app_id", move.app_id}, {"from", from}, {"to", to}, {"found", at_new.error()}});
    return true;
  }
  auto settled = *at_new ? finish_removal(state, move) : clear_copy(state, move);
  if (!settled) {
    if (logged.take())
      log::warn(kLog, "relocate: what a stopped move left could not be removed",
                {{"app_id", move.app_id}, {"from", from}, {"to", to}, {"error", settled.error()}});
    return false;
  }
  if (!settled->left.empty()) {
    if (logged.take())
      log::warn(kLog,
                "relocate: a stopped move met folders it did not make and left them as they are",
                {{"app_id", move.app_id},
                 {"from", from},
                 {"to", to},
                 {"found", fmt::format("{}", fmt::join(settled->left, "; "))}});
  } else if (logged.take()) {
    log::info(kLog,
              *at_new ? "relocate: finished removing the old folder of a stopped move"
                      : "relocate: cleared the copy of a stopped move",
              {{"app_id", move.app_id}, {"from", from}, {"to", to}});
  }
  return true;
}

// Every recorded move, settled one by one, a record given twice once, and those that ended
// dropped in one save; the caller holds the single-flight flag.
void settle_moves(AppState& state) {
  const std::vector<Move> moves = state.launcher_state.lock()->relocations;
  std::set<MoveKey> seen;
  std::vector<Move> ended;
  LogBudget logged;
  for (const auto& move : moves) {
    if (!seen.insert(key_of(move)).second) continue;
    if (settle_move(state, move, logged)) ended.push_back(move);
  }
  if (logged.passed > 0) {
    log::warn(kLog, "relocate: more recorded moves were settled than are logged one by one",
              {{"count", logged.passed}});
  }
  drop_moves(state, ended);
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
