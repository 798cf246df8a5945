#include "apps/relocation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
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
#include "quarn-core/relocate/destination_parents.hpp"
#include "quarn-core/relocate/move_marker.hpp"
#include "quarn-core/relocate/relocate_tree.hpp"
#include "quarn-core/run/installation.hpp"
#include "shortcuts/shortcut_sync.hpp"

namespace orvane::apps {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::relocate";

// The single flight of relocations, held by one move or by the settle of the moves an earlier
// run left. A move asked for while that settle runs waits for it (a retry of a stopped move in
// the first seconds after a start is no second relocation); one asked for while another move
// runs is refused.
enum class Holder { none, move, settle };
std::mutex guard_mutex;
std::condition_variable guard_freed;
Holder guard_holder = Holder::none;

bool take_guard(Holder who) {
  std::unique_lock lock(guard_mutex);
  if (who == Holder::move && guard_holder == Holder::settle) {
    log::info(kLog, "relocate: waiting for the settle of stopped moves to end");
    guard_freed.wait(lock, [] { return guard_holder != Holder::settle; });
  }
  if (guard_holder != Holder::none) return false;
  guard_holder = who;
  return true;
}

// Gives the guard back when the guarded part ends, on every path.
struct Guarded {
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  ~Guarded() {
    {
      std::lock_guard lock(guard_mutex);
      guard_holder = Holder::none;
    }
    guard_freed.notify_all();
  }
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

using Move = platform::fs::WorkUnderWay;

bool is_move(const Move& work) {
  return work.operation == Move::Operation::move;
}

// Points the registry entry at the new folder (when it is still there).
void repoint(state::LauncherState& registry, std::string_view app_id, const fs::path& dir) {
  if (auto it = registry.installed_apps.find(std::string(app_id));
      it != registry.installed_apps.end()) {
    it->second.install_dir = dir;
    it->second.last_updated_at = platform::time::now_utc();
  }
}

// What tells one move from another, whatever its stage.
using MoveKey = std::tuple<std::string, std::string, std::string>;
MoveKey key_of(const Move& m) {
  return {m.subject, m.from, m.to};
}

bool same_move(const Move& a, const Move& b) {
  return is_move(a) && is_move(b) && key_of(a) == key_of(b);
}

// Records a move before its first change; nothing is recorded when the save fails.
std::expected<void, platform::ContextError> record_move(AppState& state, const Move& move) {
  auto registry = state.launcher_state.lock();
  registry->under_way.push_back(move);
  auto saved = state::save_launcher_state(*registry);
  if (!saved) registry->under_way.pop_back();
  return saved;
}

// Forgets the moves that have ended, one way or the other, in one save.
void drop_moves(AppState& state, const std::vector<Move>& ended) {
  if (ended.empty()) return;
  std::set<MoveKey> keys;
  for (const auto& m : ended) keys.insert(key_of(m));
  auto registry = state.launcher_state.lock();
  std::erase_if(registry->under_way,
                [&](const Move& m) { return is_move(m) && keys.contains(key_of(m)); });
  if (auto saved = state::save_launcher_state(*registry); !saved) {
    log::warn(kLog, "relocate: could not save the end of a move",
              {{"app_id", ended.front().subject}, {"error", saved.error().chain()}});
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

// Takes back the folders a move made on the way to its destination (quarn::take_back_made_folders)
// and what a move stopped before it recorded them made. Answers how many of those it recorded
// went.
std::expected<std::size_t, quarn::ContentError> take_back_made_folders(const Move& move) {
  quarn::clear_unrecorded_parents(move.to);
  return quarn::take_back_made_folders(move.made);
}

// Keeps the folders a move made on its way in its record, before they are put in place.
std::expected<void, std::string> record_made_folders(AppState& state, const Move& move,
                                                     const std::vector<Move::MadeFolder>& made) {
  auto registry = state.launcher_state.lock();
  const auto before = registry->under_way;
  for (auto& m : registry->under_way) {
    if (same_move(m, move)) m.made = made;
  }
  if (auto saved = state::save_launcher_state(*registry); !saved) {
    registry->under_way = before;
    return std::unexpected(saved.error().chain());
  }
  return {};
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
  bool removed = false;     // something of the move was there and went
  std::size_t folders = 0;  // empty folders the move made that went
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
              state, staging, FolderUse{FolderUse::Kind::move_destination, move.subject})) {
        settled.left.push_back(std::move(*refused));
        break;
      }
      if (auto removed = platform::fs::remove_tree_on_its_drive(staging); !removed)
        return std::unexpected(removed.error().message());
      settled.removed = true;
      break;
    case quarn::StagedCopy::foreign:
      settled.left.push_back(
          fmt::format("{} is not a folder the launcher's copy made", shown(staging)));
      break;
  }
  if (holds_anything(move.to)) {
    if (!quarn::is_whole_copy_of(move.from, move.to)) {
      settled.left.push_back(
          fmt::format("{} holds more or other than a copy of the game", shown(move.to)));
    } else if (auto refused = folder_refusal(
                   state, move.to, FolderUse{FolderUse::Kind::move_destination, move.subject})) {
      settled.left.push_back(std::move(*refused));
    } else if (auto removed = platform::fs::remove_tree_on_its_drive(move.to); !removed) {
      return std::unexpected(removed.error().message());
    } else {
      settled.removed = true;
    }
  }
  auto folders = take_back_made_folders(move);
  if (!folders) return std::unexpected(folders.error().message());
  settled.folders = *folders;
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
          folder_refusal(state, move.from, FolderUse{FolderUse::Kind::move_source, move.subject}))
    return Settled{{std::move(*refused)}};
  if (auto removed = platform::fs::remove_tree_on_its_drive(move.from); !removed)
    return std::unexpected(removed.error().message());
  return Settled{{}, true};
}

// Where a recorded move left the game, when the record is one the launcher wrote and the disk
// agrees: at the new folder (true) when the registry names `to`, at the old one when it names
// `from`. Otherwise why the record is not acted on.
std::expected<bool, std::string> where_the_game_is(AppState& state, const Move& move) {
  std::optional<fs::path> registered;
  {
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(move.subject); it != registry->installed_apps.end())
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

// What settling one record came to: whether it ended (and is dropped), and what the window is
// told of it.
struct MoveEnd {
  bool ended = false;
  std::optional<std::string> notice;
};

std::string display_name_of(AppState& state, const std::string& app_id) {
  auto registry = state.launcher_state.lock();
  auto it = registry->installed_apps.find(app_id);
  return it == registry->installed_apps.end() || it->second.display_name.empty()
             ? app_id
             : it->second.display_name;
}

// What the log says of a settled move whose removals all went: what was there and went, or that
// nothing was left.
std::string_view settled_message(bool at_new, const Settled& settled) {
  if (at_new)
    return settled.removed ? "relocate: finished removing the old folder of a stopped move"
                           : "relocate: the old folder of a stopped move was already gone";
  if (settled.removed) return "relocate: cleared the copy of a stopped move";
  return settled.folders > 0
             ? "relocate: a stopped move had left no copy; removed the empty folders it made"
             : "relocate: a stopped move had left nothing to clear";
}

// Brings a recorded move that stopped part-way to its end, by where the registry points: at the
// new folder, the old one's rest is removed; at the old one, the copy is taken away, with the
// empty folders the move made, and the window is told that the move did not finish. A record
// that is not one the launcher wrote, or that the disk does not bear out, changes no folder and
// is dropped. The record stays when what is left cannot be removed, for the next start to try
// again.
MoveEnd settle_move(AppState& state, const Move& move, LogBudget& logged) {
  auto old_claim = quarn::claim_install_dir(move.from, "a relocation");
  if (!old_claim) return {};
  auto new_claim = quarn::claim_install_dir(move.to, "a relocation");
  if (!new_claim && !quarn::folder_within(move.from, move.to) &&
      !quarn::folder_within(move.to, move.from))
    return {};
  const std::string from = shown(move.from), to = shown(move.to);
  auto at_new = where_the_game_is(state, move);
  if (!at_new) {
    if (logged.take())
      log::warn(kLog,
                "relocate: a recorded move is not one the launcher made; no folder was changed",
                {{"app_id", move.subject}, {"from", from}, {"to", to}, {"found", at_new.error()}});
    return {true, std::nullopt};
  }
  auto settled = *at_new ? finish_removal(state, move) : clear_copy(state, move);
  if (!settled) {
    if (logged.take())
      log::warn(kLog, "relocate: what a stopped move left could not be removed",
                {{"app_id", move.subject}, {"from", from}, {"to", to}, {"error", settled.error()}});
    return {};
  }
  if (!settled->left.empty()) {
    if (logged.take())
      log::warn(kLog,
                "relocate: a stopped move met folders it did not make and left them as they are",
                {{"app_id", move.subject},
                 {"from", from},
                 {"to", to},
                 {"found", fmt::format("{}", fmt::join(settled->left, "; "))}});
  } else if (logged.take()) {
    log::info(kLog, settled_message(*at_new, *settled),
              {{"app_id", move.subject},
               {"from", from},
               {"to", to},
               {"folders_removed", settled->folders}});
  }
  if (*at_new) return {true, std::nullopt};
  return {true, fmt::format("The move of {} to {} did not finish; the game stays in {}",
                            display_name_of(state, move.subject), to, from)};
}

// Every recorded move, settled one by one, a record given twice once, and those that ended
// dropped in one save; the caller holds the single flight. The first settle of a launcher finds
// only what earlier runs left: the window is told of the moves it undoes.
void settle_moves(AppState& state) {
  std::vector<Move> moves;
  {
    auto registry = state.launcher_state.lock();
    std::copy_if(registry->under_way.begin(), registry->under_way.end(), std::back_inserter(moves),
                 is_move);
  }
  const bool earlier_runs = !std::exchange(state.move_notices.lock()->earlier_runs_settled, true);
  std::set<MoveKey> seen;
  std::vector<Move> ended;
  std::vector<std::string> notices;
  LogBudget logged;
  for (const auto& move : moves) {
    if (!seen.insert(key_of(move)).second) continue;
    auto end = settle_move(state, move, logged);
    if (!end.ended) continue;
    ended.push_back(move);
    if (end.notice && earlier_runs && notices.size() < state::MoveNotices::kKept)
      notices.push_back(std::move(*end.notice));
  }
  if (logged.passed > 0) {
    log::warn(kLog, "relocate: more recorded moves were settled than are logged one by one",
              {{"count", logged.passed}});
  }
  drop_moves(state, ended);
  if (notices.empty()) return;
  {
    auto told = state.move_notices.lock();
    for (auto& n : notices) {
      if (told->texts.size() < state::MoveNotices::kKept) told->texts.push_back(std::move(n));
    }
  }
  // The page takes them now, or when it comes up.
  (void)state.app.emit("relocation-notices", json::Value(nullptr));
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
  // Nothing is made before the move is recorded.
  if (auto valid = quarn::check_relocation(old_dir, new_dir); !valid) {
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

  Move move{Move::Operation::move, std::string(app_id), old_dir.native(), new_dir.native(), {},
            Move::Stage::begun};
  if (auto recorded = record_move(state, move); !recorded)
    return std::unexpected(
        std::move(recorded.error()).context("save state before relocate").chain());
  // The destination's missing parents are made once the record can name them: each is recorded
  // by identity before it takes its place, for a move that does not complete to take them back.
  const std::vector<fs::path> missing = quarn::missing_parents(new_dir);
  auto made =
      quarn::make_missing_parents(missing, [&](const std::vector<Move::MadeFolder>& folders) {
        return record_made_folders(state, move, folders);
      });
  if (!made) {
    // What it made goes again with the failure; when the disk refused that too, the record stays
    // for the next start to take it back.
    std::error_code ec;
    const bool left = !missing.empty() &&
                      (fs::exists(fs::symlink_status(quarn::parents_staging(missing.back()), ec)) ||
                       fs::exists(fs::symlink_status(missing.back(), ec)));
    if (!left) drop_move(state, move);
    return std::unexpected(made.error().message());
  }
  move.made = std::move(*made);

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
    if (!copy_left(move) && take_back_made_folders(move)) drop_move(state, move);
    return std::unexpected(copied.error().message());
  }

  {
    // The new folder and the removal still to do are saved in one step. When the save fails the
    // registry is put back as the file has it, the game at its old folder and the move still
    // copying, so that the next settle takes the copy away.
    auto registry = state.launcher_state.lock();
    const state::LauncherState before = *registry;
    repoint(*registry, app_id, new_dir);
    for (auto& m : registry->under_way) {
      if (same_move(m, move)) m.stage = Move::Stage::placed;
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

  if (!take_guard(Holder::move)) return fail("another relocation is already in progress");
  std::expected<std::string, std::string> result;
  {
    Guarded guard;
    result = relocate_guarded(state, app_id, *new_dir);
  }
  if (!result) return fail(std::move(result.error()));
  shortcuts::save_shortcut_state(state);
  return result;
}

void settle_stopped_relocations(AppState& state) {
  {
    auto registry = state.launcher_state.lock();
    if (std::none_of(registry->under_way.begin(), registry->under_way.end(), is_move)) {
      // What a move of this run leaves on record is no earlier run's.
      state.move_notices.lock()->earlier_runs_settled = true;
      return;
    }
  }
  // A relocation started meanwhile settles them itself first.
  if (!take_guard(Holder::settle)) return;
  Guarded guard;
  settle_moves(state);
}

std::vector<std::string> take_relocation_notices(AppState& state) {
  return std::exchange(state.move_notices.lock()->texts, {});
}

}  // namespace orvane::apps
