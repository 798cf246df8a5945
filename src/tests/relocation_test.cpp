// Moving an installed game: the progress stages, the copy checked file by file with b3sum, the
// refusals, and one relocation at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "apps/installed_registry.hpp"
#include "apps/relocation.hpp"
#include "config/app_config.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/fs/folder_identity.hpp"
#include "platform/json/parse.hpp"
#include "quarn-core/relocate/destination_parents.hpp"
#include "quarn-core/relocate/relocate_tree.hpp"
#include "state/launcher_state.hpp"
#include "support/log_capture.hpp"
#include "support/mount_namespace.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
namespace json = orvane::platform::json;
using orvane::testing::write_file;

namespace {

// An application handle that records events and can hold the first "copying" report (or the
// first event of a given name) until the test lets it go, so that a relocation or a settle stays
// in progress.
class GatedApp final : public orvane::AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const json::Value& payload) override {
    const bool copying = payload.is_object() && payload.find("stage") &&
                         payload.find("stage")->as_string() == "copying";
    auto sent = inner.emit(event, payload);
    std::unique_lock lock(mutex_);
    if (gate_event_.empty() ? copying : event == gate_event_) {
      if (gate_ && !reached_) {
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gate_; });
      }
    }
    return sent;
  }
  void show_main_window() override {}
  void restart() override {}
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  std::expected<void, std::string> open_external(const std::string&) override { return {}; }
  orvane::platform::runtime::Runtime& runtime() override { return inner.runtime(); }
  orvane::ManagedState& managed() override { return inner.managed(); }

  void close_gate(std::string event = {}) {
    std::lock_guard l(mutex_);
    gate_ = true;
    gate_event_ = std::move(event);
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_; });
  }
  void open_gate() {
    std::lock_guard l(mutex_);
    gate_ = false;
    changed_.notify_all();
  }

  orvane::testing::FakeApp inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_ = false;
  bool reached_ = false;
  std::string gate_event_;
};

// b3sum's digest of every regular file under `root`, by relative path.
std::map<std::string, std::string> b3sums(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    auto r = orvane::testing::run_process({"/usr/bin/b3sum", "--no-names", e.path().string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    out[e.path().lexically_relative(root).string()] = r.out;
  }
  return out;
}

using Move = orvane::platform::fs::WorkUnderWay;

Move move_of(std::string app_id, const fs::path& from, const fs::path& to, Move::Stage stage) {
  return {Move::Operation::move, std::move(app_id), from.native(), to.native(), {}, stage, {}};
}

// Adds moves to state.json as launchers before the shared record of work under way kept them.
void add_moves_the_old_way(const std::vector<Move>& moves) {
  const fs::path file = orvane::state::state_path();
  auto doc = json::parse(orvane::testing::read_file(file)).value();
  json::Value list = json::Value::array();
  for (const auto& m : moves) {
    json::Value entry = json::Value::object();
    entry.set("app_id", m.subject);
    entry.set("from", m.from);
    entry.set("to", m.to);
    entry.set("stage", m.stage == Move::Stage::begun ? "copying" : "removing");
    list.push(std::move(entry));
  }
  doc.set("relocations", std::move(list));
  write_file(file, json::to_compact(doc));
}

std::string stage_of(const std::string& payload) {
  return json::parse(payload).value().find("stage")->as_string();
}

class Relocation : public ::testing::Test {
 protected:
  Relocation() {
    auto config = orvane::config::load_app_config({});
    state = std::make_shared<orvane::AppState>(config, config.api, core::default_settings(),
                                               orvane::state::LauncherState{},
                                               orvane::platform::log::ReloadHandle{}, app);
    app.managed().manage(state);
  }

  fs::path install(const std::string& id) {
    const auto dir = core::resolve_library_dir() / id;
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    write_file(dir / "game.bin", big);
    write_file(dir / ".ovsync", "{}");
    write_file(dir / "data/levels/one.pak", "level one");
    write_file(dir / "data/empty.txt", "");
    fs::create_directories(dir / "saves");
    fs::create_symlink("game.bin", dir / "game-link");
    fs::permissions(dir / "game.bin", fs::perms::owner_all);
    auto registry = state->launcher_state.lock();
    EXPECT_TRUE(apps::register_app(*registry, id, "Game " + id, dir, "1.0"));
    return dir;
  }

  std::vector<std::string> events() const { return app.inner.payloads("relocate-progress"); }
  fs::path registered_dir(const std::string& id) {
    return state->launcher_state.lock()->installed_apps.at(id).install_dir;
  }

  orvane::testing::ScopedHome home;
  GatedApp app;
  std::shared_ptr<orvane::AppState> state;
};

}  // namespace

TEST_F(Relocation, MovesTheTreeWithEveryStageAndTheSameContent) {
  const auto old_dir = install("game.1");
  const auto before = b3sums(old_dir);
  ASSERT_EQ(before.size(), 4u);

  auto moved =
      apps::relocate_installed_app(*state, "game.1", "  " + (home / "Other").string() + " ");
  ASSERT_TRUE(moved) << moved.error();
  const fs::path new_dir = home / "Other/OrvaneLibrary/game_1";
  EXPECT_EQ(*moved, new_dir.string());
  EXPECT_EQ(b3sums(new_dir), before);
  EXPECT_EQ(fs::read_symlink(new_dir / "game-link"), "game.bin");
  EXPECT_TRUE(fs::is_directory(new_dir / "saves"));
  EXPECT_EQ(fs::status(new_dir / "game.bin").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(registered_dir("game.1"), new_dir);
  EXPECT_EQ(orvane::state::load_launcher_state().installed_apps.at("game.1").install_dir, new_dir);

  const auto sent = events();
  std::vector<std::string> stages;
  for (const auto& e : sent) stages.push_back(stage_of(e));
  EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "copying", "copying", "copying",
                                              "copying", "verifying", "verifying", "verifying",
                                              "verifying", "verifying", "cleaning", "done"}));
  const std::uint64_t total = (3 << 20) + 2 + 9;
  EXPECT_EQ(sent.front(),
            R"({"stage":"preparing","app_id":"game.1","total_files":4,"total_bytes":)" +
                std::to_string(total) + "}");
  EXPECT_NE(
      sent[4].find(R"("bytes_done":)" + std::to_string(total) + R"(,"total_bytes":)" +
                   std::to_string(total) + R"(,"files_done":4,"total_files":4,"current_file":)"),
      std::string::npos)
      << sent[4];
  EXPECT_EQ(
      sent[9],
      R"({"stage":"verifying","app_id":"game.1","files_done":4,"total_files":4,"current_file":""})");
  EXPECT_EQ(sent[10], R"({"stage":"cleaning","app_id":"game.1"})");
  EXPECT_EQ(sent[11],
            R"({"stage":"done","app_id":"game.1","new_install_dir":")" + new_dir.string() + "\"}");
}

TEST_F(Relocation, ASecondRelocationIsRefusedWhileOneRuns) {
  install("first");
  install("second");
  app.close_gate();
  auto running = std::async(std::launch::async, [&] {
    return apps::relocate_installed_app(*state, "first", (home / "Moved").string());
  });
  ASSERT_TRUE(app.wait_reached());

  auto refused = apps::relocate_installed_app(*state, "second", (home / "Moved").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another relocation is already in progress");
  EXPECT_EQ(
      events().back(),
      R"({"stage":"error","app_id":"second","message":"another relocation is already in progress"})");

  app.open_gate();
  auto first = running.get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(stage_of(events().back()), "done");
  EXPECT_EQ(registered_dir("second"), core::resolve_library_dir() / "second");
  EXPECT_TRUE(apps::relocate_installed_app(*state, "second", (home / "Moved").string()))
      << "the flag is cleared afterwards";
}

// A retry of a stopped move asked for while the start settles the moves an earlier run left
// waits for that settle, and is answered with the move's own result.
TEST_F(Relocation, ARetryWhileTheStartSettlesIsAnsweredWithTheMove) {
  const auto dir = install("g");
  const auto before = b3sums(dir);
  const fs::path new_dir = home / "Moved/OrvaneLibrary/g";
  state->launcher_state.lock()->under_way.push_back(move_of("g", dir, new_dir, Move::Stage::begun));
  orvane::testing::LogCapture logs;
  // The settle holds the single flight while it tells the window what it undid.
  app.close_gate("relocation-notices");
  auto settle = std::async(std::launch::async, [&] { apps::settle_stopped_relocations(*state); });
  ASSERT_TRUE(app.wait_reached());
  auto retry = std::async(std::launch::async, [&] {
    return apps::relocate_installed_app(*state, "g", (home / "Moved").string());
  });
  const bool waited = logs.wait_for("relocate: waiting for the settle of stopped moves to end");
  app.open_gate();
  settle.get();
  auto moved = retry.get();
  ASSERT_TRUE(waited) << logs.dump();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, new_dir.string());
  EXPECT_EQ(registered_dir("g"), new_dir);
  EXPECT_EQ(b3sums(new_dir), before);
  EXPECT_EQ(stage_of(events().back()), "done");
  EXPECT_EQ(apps::take_relocation_notices(*state).size(), 1u);
}

// The registry cannot be saved once the copy is whole: the game stays at its old folder in
// memory as in the file, and the same move asked again takes the copy away and completes.
TEST_F(Relocation, AMoveWhoseLastSaveFailedLeavesTheGameWhereItWas) {
  const auto old_dir = install("g");
  const auto before = b3sums(old_dir);
  const fs::path new_dir = home / "Moved/OrvaneLibrary/g";
  app.close_gate();
  auto running = std::async(std::launch::async, [&] {
    return apps::relocate_installed_app(*state, "g", (home / "Moved").string());
  });
  ASSERT_TRUE(app.wait_reached());
  // The move is on record; state.json cannot be replaced while a folder stands at its name.
  const fs::path file = orvane::state::state_path();
  const fs::path kept = file.string() + ".kept";
  fs::rename(file, kept);
  write_file(file / "in-the-way", "x");
  app.open_gate();
  auto failed = running.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(registered_dir("g"), old_dir);
  fs::remove_all(file);
  fs::rename(kept, file);
  const auto saved = orvane::state::load_launcher_state();
  EXPECT_EQ(saved.installed_apps.at("g").install_dir, old_dir);
  EXPECT_TRUE(state->launcher_state.lock()->under_way == saved.under_way)
      << "the registry in memory is not the one in the file";
  ASSERT_EQ(saved.under_way.size(), 1u);
  EXPECT_EQ(saved.under_way[0].stage, orvane::platform::fs::WorkUnderWay::Stage::begun);
  EXPECT_EQ(b3sums(old_dir), before);

  auto again = apps::relocate_installed_app(*state, "g", (home / "Moved").string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(registered_dir("g"), new_dir);
  EXPECT_EQ(b3sums(new_dir), before);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
}

TEST_F(Relocation, RefusalsLeaveTheGameWhereItIs) {
  const auto dir = install("g");
  fs::create_directories(home / "Full/OrvaneLibrary/g");
  write_file(home / "Full/OrvaneLibrary/g/other", "x");
  const std::string library = core::resolve_library_dir().string();
  struct Case {
    std::string app_id, parent, error;
    bool event;
  } cases[] = {
      {"g", " ", "Destination directory cannot be empty", false},
      {"g", "rel/dir", "rel/dir is not an absolute path", false},
      {"nope", (home / "X").string(), "app 'nope' is not registered as installed", true},
      // The default install folder is used as it is, without "OrvaneLibrary".
      {"g", library, "relocate: destination is the same as the current install location", true},
      {"g", dir.string(),
       "relocate: destination (" + (dir / "OrvaneLibrary/g").string() +
           ") is inside the current install location (" + dir.string() + ")",
       true},
      {"g", (home / "Full").string(),
       "relocate: destination " + (home / "Full/OrvaneLibrary/g").string() +
           " already exists and is not empty",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    const auto seen = events().size();
    auto got = apps::relocate_installed_app(*state, c.app_id, c.parent);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    ASSERT_EQ(events().size(), seen + (c.event ? 1 : 0));
    if (c.event) {
      EXPECT_EQ(stage_of(events().back()), "error");
    }
  }
  EXPECT_EQ(registered_dir("g"), dir);
  EXPECT_TRUE(fs::exists(dir / "game.bin"));
}

TEST_F(Relocation, AFolderHoldingAnotherGameIsNotMoved) {
  const auto dir = install("g");
  {
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(apps::register_app(*registry, "h", "Game h", dir / "dlc/h", "1.0"));
  }
  write_file(dir / "dlc/h/h.bin", "h");
  const auto seen = events().size();
  auto got = apps::relocate_installed_app(*state, "g", (home / "Elsewhere").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not move " + dir.string() +
                             ": it also holds Game h, installed in " + (dir / "dlc/h").string() +
                             ". Move or uninstall that game first.");
  ASSERT_EQ(events().size(), seen + 1);
  EXPECT_EQ(stage_of(events().back()), "error");
  EXPECT_EQ(registered_dir("g"), dir);
  EXPECT_TRUE(fs::exists(dir / "dlc/h/h.bin"));
  EXPECT_FALSE(fs::exists(home / "Elsewhere/OrvaneLibrary/g"));
}

TEST_F(Relocation, AGameWhoseFolderIsGoneIsOnlyRepointed) {
  const auto dir = install("lost");
  fs::remove_all(dir);
  auto moved = apps::relocate_installed_app(*state, "lost", (home / "Else").string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(registered_dir("lost"), home / "Else/OrvaneLibrary/lost");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(stage_of(events()[0]), "done");
}

namespace {

// What a game's folder holds, read in-process: kind and bytes of every entry by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + orvane::testing::read_file(e.path());
    }
  }
  return out;
}

bool empty_or_missing(const fs::path& dir) {
  std::error_code ec;
  return !fs::exists(dir, ec) || (fs::is_directory(dir, ec) && fs::is_empty(dir, ec));
}

constexpr const char* kGame = "moved.game";

// A registered game in the library of the current home, saved to state.json as a start would
// find it; answers its folder.
fs::path install_saved_game() {
  const auto dir = core::resolve_library_dir() / "moved_game";
  write_file(dir / "game.bin", std::string(200000, 'g'));
  write_file(dir / ".ovsync", "{}");
  write_file(dir / "data/levels/one.pak", "level one");
  write_file(dir / "data/empty.txt", "");
  fs::create_directories(dir / "saves");
  fs::create_symlink("game.bin", dir / "game-link");
  orvane::state::LauncherState registry;
  const auto now = orvane::platform::time::now_utc();
  registry.installed_apps[kGame] = {"Moved Game", dir, "1.0", now, now};
  EXPECT_TRUE(orvane::state::save_launcher_state(registry));
  return dir;
}

// A launcher as the next start makes it, from the files in the current home.
struct Started {
  orvane::testing::FakeApp app;
  std::shared_ptr<orvane::AppState> state;
  Started() : state(orvane::testing::manage_started_state(app)) {}
};

struct ChildRun {
  bool reached = false;  // the fault point was met
  std::string out;
};

// Every call of a move that changes a file: creating, writing, flushing, renaming, removing.
constexpr const char* kChanges = "create,mkdir,symlink,chmod,write,flush,rename,remove";

// One move in a child of its own under the fault library, stopped or failed (`action`, as the
// library takes it) at its `n`th change of a file in the home (or below `under`).
ChildRun move_in_child(const fs::path& home, const std::string& action, int n, const fs::path& mark,
                       const fs::path& under = {}, const std::string& calls = kChanges) {
  std::map<std::string, std::string> env{
      {"HOME", home.string()},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"LD_PRELOAD", FAULT_POINTS_PATH},
      {"FAULT_POINTS_UNDER", (under.empty() ? home : under).string()},
      {"FAULT_POINTS_CALLS", calls},
      {"FAULT_POINTS_AT", std::to_string(n)},
      {"FAULT_POINTS_DO", action},
      {"FAULT_POINTS_MARK", mark.string()},
      {"ORVANE_MOVE_APP", kGame},
      {"ORVANE_MOVE_PARENT", (home / "Moved").string()},
  };
  auto run = orvane::testing::run_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RelocationChild.DISABLED_Move",
       "--gtest_also_run_disabled_tests"},
      env, std::nullopt, std::chrono::seconds(120));
  std::error_code ec;
  return {fs::exists(mark, ec), run.out + run.err};
}

// After a stopped or failed move and the next start: one whole copy of the game, where the
// registry says, nothing else of the move left, and the move asked again ends where it should.
void expect_one_whole_copy(const fs::path& home, const fs::path& old_dir,
                           const std::map<std::string, std::string>& before,
                           const std::string& context) {
  SCOPED_TRACE(context);
  const fs::path new_dir = home / "Moved/OrvaneLibrary/moved_game";
  Started next;
  apps::settle_stopped_relocations(*next.state);
  const auto registry = orvane::state::load_launcher_state();
  EXPECT_TRUE(registry.under_way.empty());
  const fs::path at = registry.installed_apps.at(kGame).install_dir;
  EXPECT_EQ(tree_of(at), before);
  EXPECT_FALSE(fs::exists(quarn::relocation_staging(new_dir)));
  if (at == new_dir) {
    EXPECT_FALSE(fs::exists(old_dir));
    return;
  }
  ASSERT_EQ(at, old_dir);
  EXPECT_TRUE(empty_or_missing(new_dir));
  // Nor do the folders the move made on the way, whenever it stopped.
  EXPECT_FALSE(fs::exists(home / "Moved")) << "a folder the move made stays";
  EXPECT_FALSE(fs::exists(quarn::parents_staging(home / "Moved")));
  auto again = apps::relocate_installed_app(*next.state, kGame, (home / "Moved").string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(tree_of(new_dir), before);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(orvane::state::load_launcher_state().installed_apps.at(kGame).install_dir, new_dir);
}

}  // namespace

// The move the tests below stop or fail, run in a child of their own under the fault library.
TEST(RelocationChild, DISABLED_Move) {
  const char* app_id = std::getenv("ORVANE_MOVE_APP");
  const char* parent = std::getenv("ORVANE_MOVE_PARENT");
  ASSERT_TRUE(app_id != nullptr && parent != nullptr);
  Started launcher;
  auto moved = apps::relocate_installed_app(*launcher.state, app_id, parent);
  std::printf("move: %s\n", moved ? "done" : moved.error().c_str());
  std::fflush(stdout);
  ::_exit(0);
}

// Killed at every change a move makes (while it copies, once the copy is whole, while the old
// folder goes, while it saves the registry): the next start leaves one whole copy where the
// registry points and nothing else, and the same move asked again completes.
TEST(RelocationStopped, EveryKillPointEndsInOneWholeCopy) {
  orvane::testing::TempDir marks;
  int n = 1, copying = 0, copied = 0, removing = 0;
  for (; n < 400; ++n) {
    orvane::testing::ScopedHome home;
    const auto old_dir = install_saved_game();
    const auto before = tree_of(old_dir);
    const auto run = move_in_child(home.path(), "kill", n, marks / std::to_string(n));
    if (!run.reached) {
      EXPECT_NE(run.out.find("move: done"), std::string::npos) << run.out;
      break;
    }
    // Where the kill fell: inside the copy, after it was in place, in the old folder's removal.
    const fs::path new_dir = home / "Moved/OrvaneLibrary/moved_game";
    const auto at = orvane::state::load_launcher_state().installed_apps.at(kGame).install_dir;
    copying += fs::exists(quarn::relocation_staging(new_dir)) ? 1 : 0;
    copied += at == old_dir && tree_of(new_dir) == before ? 1 : 0;
    removing += at == new_dir && fs::exists(old_dir) && tree_of(old_dir) != before ? 1 : 0;
    expect_one_whole_copy(home.path(), old_dir, before, "killed at change " + std::to_string(n));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(n, 20) << "the move makes fewer changes than expected";
  EXPECT_LT(n, 400);
  EXPECT_GT(copying, 0);
  EXPECT_GT(copied, 0);
  EXPECT_GT(removing, 0);
}

// A disk error or a full disk on any one change: a move that fails takes away what it copied
// (the game stays where it was, or is registered where it was copied to with the old folder's
// rest still to go), and the next start and the same move asked again end in one whole copy.
TEST(RelocationStopped, EveryInjectedErrorLeavesNoCopyBehind) {
  orvane::testing::TempDir marks;
  for (const auto& [fault, code] : {std::pair<std::string, int>{"EIO", EIO}, {"ENOSPC", ENOSPC}}) {
    int n = 1;
    for (; n < 400; ++n) {
      const std::string context = fault + " at change " + std::to_string(n);
      SCOPED_TRACE(context);
      orvane::testing::ScopedHome home;
      const auto old_dir = install_saved_game();
      const auto before = tree_of(old_dir);
      const auto run = move_in_child(home.path(), "errno-once:" + std::to_string(code), n,
                                     marks / (fault + std::to_string(n)));
      if (!run.reached) break;
      const auto registry = orvane::state::load_launcher_state();
      const fs::path new_dir = home / "Moved/OrvaneLibrary/moved_game";
      if (run.out.find("move: done") == std::string::npos && registry.under_way.empty()) {
        // Failed and forgotten: nothing of the copy may stay.
        EXPECT_EQ(registry.installed_apps.at(kGame).install_dir, old_dir) << run.out;
        EXPECT_TRUE(empty_or_missing(new_dir)) << run.out;
        EXPECT_FALSE(fs::exists(quarn::relocation_staging(new_dir))) << run.out;
        EXPECT_EQ(tree_of(old_dir), before);
      }
      expect_one_whole_copy(home.path(), old_dir, before, context);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(n, 20) << fault;
    EXPECT_LT(n, 400) << fault;
  }
}

// Every change at the destination fails from the nth on, the removal of what the failed copy
// made too: what it could not take away stays on record, and the next start removes it.
TEST(RelocationStopped, ACopyWhoseCleanUpFailedStaysOnRecord) {
  orvane::testing::TempDir marks;
  int n = 1, left = 0;
  for (; n < 400; ++n) {
    const std::string context = "EIO from change " + std::to_string(n);
    SCOPED_TRACE(context);
    orvane::testing::ScopedHome home;
    const auto old_dir = install_saved_game();
    const auto before = tree_of(old_dir);
    const auto run = move_in_child(home.path(), "errno:" + std::to_string(EIO), n,
                                   marks / std::to_string(n), home / "Moved");
    if (!run.reached) break;
    const fs::path new_dir = home / "Moved/OrvaneLibrary/moved_game";
    const auto registry = orvane::state::load_launcher_state();
    EXPECT_EQ(registry.installed_apps.at(kGame).install_dir, old_dir) << run.out;
    if (fs::exists(quarn::relocation_staging(new_dir)) || !empty_or_missing(new_dir)) {
      ++left;
      EXPECT_EQ(registry.under_way.size(), 1u) << run.out;
    }
    expect_one_whole_copy(home.path(), old_dir, before, context);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(n, 10);
  EXPECT_LT(n, 400);
  EXPECT_GT(left, 0) << "no failed clean-up left anything";
}

// An earlier copy of the same game at the destination, left by a move that stopped before this
// launcher kept moves apart from their destination, is taken over rather than refused.
TEST_F(Relocation, AnEarlierPartialCopyAtTheDestinationIsTakenOver) {
  const auto dir = install("g");
  const auto before = b3sums(dir);
  const fs::path dest = home / "Moved/OrvaneLibrary/g";
  write_file(dest / "game.bin", "only the start of it");
  write_file(dest / "data/levels/one.pak", "level one");
  fs::create_directories(dest / "saves");
  auto moved = apps::relocate_installed_app(*state, "g", (home / "Moved").string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(b3sums(dest), before);
  EXPECT_FALSE(fs::exists(dir));

  // Something that is not part of the game is another matter.
  const auto other = install("h");
  const fs::path taken = home / "Moved/OrvaneLibrary/h";
  write_file(taken / "notes.txt", "mine");
  auto refused = apps::relocate_installed_app(*state, "h", (home / "Moved").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "relocate: destination " + taken.string() + " already exists and is not empty");
  EXPECT_EQ(orvane::testing::read_file(taken / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(other / "game.bin"));
}

// A bind mount is the folder it shows: the home folder mounted where a game is registered is
// not moved and emptied, and a destination reached through a mount of the game's own folder is
// inside it.
TEST(RelocationBindMounts, TheFolderAMountShowsIsJudgedAsItself) {
  orvane::testing::ScopedHome home;
  orvane::testing::TempDir elsewhere;
  write_file(home / "Documents/letter.txt", "dear");
  const fs::path alias = elsewhere / "alias", game_alias = elsewhere / "game-alias";
  const fs::path game = core::resolve_library_dir() / "g";
  fs::create_directories(alias);
  fs::create_directories(game_alias);
  write_file(game / "game.bin", "g");
  {
    orvane::state::LauncherState registry;
    const auto now = orvane::platform::time::now_utc();
    registry.installed_apps["home"] = {"Home Game", alias, "1", now, now};
    registry.installed_apps["g"] = {"Game", game, "1", now, now};
    ASSERT_TRUE(orvane::state::save_launcher_state(registry));
  }
  const int status = orvane::testing::in_mount_namespace([&] {
    if (::mount(home.path().c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(game.c_str(), game_alias.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return orvane::testing::kNoNamespace;
    Started launcher;
    int failed = 0;
    auto refused = apps::relocate_installed_app(*launcher.state, "home", (home / "Else").string());
    if (refused || refused.error() != "Could not move " + alias.string() +
                                          ": it holds the library, the launcher's data or the "
                                          "home folder, not just this game")
      failed |= 1;
    auto inside = apps::relocate_installed_app(*launcher.state, "g", game_alias.string());
    if (inside ||
        inside.error() != "relocate: destination (" + (game_alias / "OrvaneLibrary/g").string() +
                              ") is inside the current install location (" + game.string() + ")")
      failed |= 2;
    if (!fs::exists(home / "Documents/letter.txt")) failed |= 4;
    if (orvane::testing::read_file(game / "game.bin") != "g" || fs::exists(game / "OrvaneLibrary"))
      failed |= 8;
    return failed;
  });
  if (status == orvane::testing::kNoNamespace)
    GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "1: the home folder's bind mount was moved, 2: a destination inside "
                          "the game's folder through a mount was taken, 4: the home folder lost "
                          "files, 8: the game's folder changed";
}

namespace {

// A home with an installed game "a", the user's own folders, and one move on record, saved as
// the next start finds them.
struct PlantedMove {
  orvane::testing::ScopedHome home;
  fs::path game = core::resolve_library_dir() / "game-a";

  PlantedMove() {
    write_file(game / "game.bin", "the only copy");
    write_file(game / ".ovsync", "{}");
    write_file(game / "data/levels/one.pak", "level one");
    write_file(home / "Documents/letter.txt", "dear");
    write_file(home / "Pictures/cat.png", "cat");
  }
  void record(const Move& move) const {
    orvane::state::LauncherState registry;
    const auto now = orvane::platform::time::now_utc();
    registry.installed_apps["a"] = {"Game A", game, "1.0", now, now};
    registry.under_way.push_back(move);
    ASSERT_TRUE(orvane::state::save_launcher_state(registry));
  }
  // Every folder a planted record could reach, as it is now.
  std::map<std::string, std::map<std::string, std::string>> folders() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& dir : {home / "Documents", home / "Pictures", home / "Else", game})
      out[dir.string()] = tree_of(dir);
    return out;
  }
};

}  // namespace

// Records the launcher never wrote (state.json edited, restored from a backup or written by
// another program): the start changes no folder, drops the record and says what it found.
TEST(RelocationRecords, ARecordTheLauncherNeverWroteChangesNoFolder) {
  struct Row {
    std::string name;
    std::function<Move(PlantedMove&)> plant;
  };
  const std::vector<Row> rows = {
      {"the user's Documents as the old folder of a game that is not installed",
       [](PlantedMove& p) {
         return move_of("ghost", p.home / "Documents", p.home / "Else/OrvaneLibrary/ghost",
                        Move::Stage::placed);
       }},
      {"the user's Pictures as both folders",
       [](PlantedMove& p) {
         return move_of("a", p.home / "Pictures", p.home / "Pictures", Move::Stage::begun);
       }},
      {"the game's own folder as the new one, written with a final '.'",
       [](PlantedMove& p) { return move_of("a", p.game, p.game / ".", Move::Stage::begun); }},
      {"the game's own folder as the new one, reached through a link",
       [](PlantedMove& p) {
         fs::create_directory_symlink(p.game, p.home / "game-link");
         return move_of("a", p.game, p.home / "game-link", Move::Stage::placed);
       }},
      {"a user's folder at the name a copy is staged under",
       [](PlantedMove& p) {
         const fs::path to = p.home / "Else/OrvaneLibrary/a";
         write_file(quarn::relocation_staging(to) / "notes.txt", "mine");
         return move_of("a", p.game, to, Move::Stage::begun);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PlantedMove planted;
    planted.record(row.plant(planted));
    const auto before = planted.folders();
    orvane::testing::LogCapture logs;
    Started next;
    apps::settle_stopped_relocations(*next.state);
    EXPECT_EQ(planted.folders(), before);
    EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
    EXPECT_TRUE(next.state->launcher_state.lock()->under_way.empty());
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.level == orvane::platform::log::Level::warn && r.field("found").has_value();
    })) << logs.dump();
  }
}

// Staging folders that launchers without a mark on them left: one that holds exactly the game's
// files goes, a part of a copy stays; the record goes either way.
TEST(RelocationRecords, AnUnmarkedStagingFolderGoesOnlyWhenItHoldsExactlyTheGame) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "a whole copy" : "a part of a copy");
    PlantedMove planted;
    const fs::path to = planted.home / "Else/OrvaneLibrary/a";
    const fs::path staging = quarn::relocation_staging(to);
    fs::create_directories(staging.parent_path());
    fs::copy(planted.game, staging, fs::copy_options::recursive);
    if (!whole) fs::resize_file(staging / "game.bin", 3);
    planted.record(move_of("a", planted.game, to, Move::Stage::begun));
    const auto game = tree_of(planted.game);
    const auto staged = tree_of(staging);
    Started next;
    apps::settle_stopped_relocations(*next.state);
    EXPECT_EQ(tree_of(planted.game), game);
    EXPECT_EQ(fs::exists(staging), !whole);
    if (!whole) {
      EXPECT_EQ(tree_of(staging), staged);
    }
    EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
  }
}

// A move asked for while a user's folder stands at the name its copy is staged under is refused,
// and that folder is left as it is.
TEST_F(Relocation, AUserFolderAtTheStagingNameIsNotTaken) {
  const auto dir = install("g");
  const fs::path staging = quarn::relocation_staging(home / "Moved/OrvaneLibrary/g");
  write_file(staging / "notes.txt", "mine");
  auto refused = apps::relocate_installed_app(*state, "g", (home / "Moved").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "relocate: " + staging.string() +
                                 " is in the way of the copy and was not made by the launcher: "
                                 "move or remove it, then try again");
  EXPECT_EQ(orvane::testing::read_file(staging / "notes.txt"), "mine");
  EXPECT_EQ(registered_dir("g"), dir);
  EXPECT_TRUE(fs::exists(dir / "game.bin"));
}

// A state file that holds thousands of such records (as the launcher before the shared record
// kept them, which fits more of them in a file): one start drops them all, changes no folder and
// logs a bounded number of lines.
TEST(RelocationRecords, ThousandsOfRecordsEndInOneBoundedSettle) {
  PlantedMove planted;
  {
    orvane::state::LauncherState registry;
    const auto now = orvane::platform::time::now_utc();
    registry.installed_apps["a"] = {"Game A", planted.game, "1.0", now, now};
    ASSERT_TRUE(orvane::state::save_launcher_state(registry));
    std::vector<Move> moves;
    for (int i = 0; i < 3000; ++i) {
      moves.push_back(move_of("ghost" + std::to_string(i), planted.home / "Documents",
                              planted.home / "Else", Move::Stage::placed));
      moves.push_back(move_of("a", planted.game, planted.home / ("Else/" + std::to_string(i)),
                              Move::Stage::begun));
    }
    add_moves_the_old_way(moves);
  }
  ASSERT_EQ(orvane::state::load_launcher_state().under_way.size(), 6000u);
  const auto before = planted.folders();
  orvane::testing::LogCapture logs;
  Started next;
  apps::settle_stopped_relocations(*next.state);
  EXPECT_EQ(planted.folders(), before);
  EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
  const auto records = logs.records();
  EXPECT_LT(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.message.starts_with("relocate: "); }),
            40)
      << logs.dump();
}

namespace {

// The folders a move made on the way to `to`, innermost first, as they are now.
std::vector<Move::MadeFolder> made_on_the_way(const fs::path& to, std::size_t count) {
  std::vector<Move::MadeFolder> made;
  fs::path p = to.parent_path();
  for (std::size_t i = 0; i < count; ++i, p = p.parent_path())
    made.push_back({p, orvane::platform::fs::folder_identity(p).value()});
  return made;
}

}  // namespace

// Killed while it copies: the next start takes the copy away with the folders the move made,
// and the window is told once, that start and not the one after.
TEST(RelocationStopped, AMoveKilledHalfWayIsToldOnceAndTakesBackItsFolders) {
  orvane::testing::TempDir marks;
  orvane::testing::ScopedHome home;
  const auto old_dir = install_saved_game();
  const auto before = tree_of(old_dir);
  write_file(home / "Moved.txt", "a neighbour of the folder the move makes");
  // The second file made below the destination: the first copied file, after the copy's mark.
  const auto run = move_in_child(home.path(), "kill", 2, marks / "kill", home / "Moved", "create");
  ASSERT_TRUE(run.reached) << run.out;
  const fs::path new_dir = home / "Moved/OrvaneLibrary/moved_game";
  ASSERT_TRUE(fs::exists(quarn::relocation_staging(new_dir))) << "not killed while copying";
  {
    Started next;
    apps::settle_stopped_relocations(*next.state);
    EXPECT_EQ(apps::take_relocation_notices(*next.state),
              std::vector<std::string>{"The move of Moved Game to " + new_dir.string() +
                                       " did not finish; the game stays in " + old_dir.string()});
    EXPECT_EQ(next.app.payloads("relocation-notices"), std::vector<std::string>{"null"});
    EXPECT_TRUE(apps::take_relocation_notices(*next.state).empty()) << "told twice";
  }
  EXPECT_FALSE(fs::exists(home / "Moved")) << "the folders the move made stay";
  EXPECT_TRUE(fs::exists(home / "Moved.txt"));
  EXPECT_EQ(tree_of(old_dir), before);
  const auto registry = orvane::state::load_launcher_state();
  EXPECT_EQ(registry.installed_apps.at(kGame).install_dir, old_dir);
  EXPECT_TRUE(registry.under_way.empty());

  Started after;
  apps::settle_stopped_relocations(*after.state);
  EXPECT_TRUE(apps::take_relocation_notices(*after.state).empty());
  EXPECT_TRUE(after.app.payloads("relocation-notices").empty());
}

// Of the folders a record names as made by its move, only those that are still those folders by
// identity and hold nothing go, innermost first; the game stays, the window is told either way.
TEST(RelocationRecords, OnlyTheEmptyFoldersTheMoveMadeGo) {
  struct Row {
    std::string name;
    bool library_made;  // else only Else was made by the move
    // What happened to the library folder since the move made its folders.
    std::function<void(const fs::path& library)> since;
    bool library_stays, else_stays;
  };
  const std::vector<Row> rows = {
      {"both made and empty", true, [](const fs::path&) {}, false, false},
      {"the library folder was there before", false, [](const fs::path&) {}, true, true},
      {"a file was put in the library folder since", true,
       [](const fs::path& library) { write_file(library / "notes.txt", "mine"); }, true, true},
      {"the library folder was made again by someone else", true,
       [](const fs::path& library) {
         // Made while the first still stands, so that it cannot take over its inode.
         fs::create_directory(library.parent_path() / "new");
         fs::remove(library);
         fs::rename(library.parent_path() / "new", library);
       },
       true, true},
      {"a link stands where the move made its folder", true,
       [](const fs::path& library) {
         fs::remove(library);
         fs::create_directory_symlink(library.parent_path().parent_path() / "Documents", library);
       },
       true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PlantedMove planted;
    const fs::path to = planted.home / "Else/OrvaneLibrary/a";
    auto move = move_of("a", planted.game, to, Move::Stage::begun);
    fs::create_directories(to.parent_path());
    move.made = row.library_made ? made_on_the_way(to, 2) : made_on_the_way(to.parent_path(), 1);
    row.since(to.parent_path());
    planted.record(move);
    const auto game = tree_of(planted.game);
    const auto documents = tree_of(planted.home / "Documents");
    Started next;
    apps::settle_stopped_relocations(*next.state);
    EXPECT_EQ(fs::exists(fs::symlink_status(to.parent_path())), row.library_stays);
    EXPECT_EQ(fs::exists(planted.home / "Else"), row.else_stays);
    EXPECT_EQ(tree_of(planted.game), game);
    EXPECT_EQ(tree_of(planted.home / "Documents"), documents);
    EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
    EXPECT_EQ(apps::take_relocation_notices(*next.state).size(), 1u);
  }
}

// What the log says of a stopped move taken back is what was there: a copy cleared, or nothing.
TEST(RelocationRecords, TheLogSaysWhatASettleCleared) {
  struct Row {
    std::string name;
    bool staged;
    std::string said;
  } rows[] = {
      {"stopped before it copied anything", false,
       "relocate: a stopped move had left nothing to clear"},
      {"stopped with its copy staged", true, "relocate: cleared the copy of a stopped move"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PlantedMove planted;
    const fs::path to = planted.home / "Else/OrvaneLibrary/a";
    if (row.staged) {
      const fs::path staging = quarn::relocation_staging(to);
      fs::create_directories(staging.parent_path());
      fs::copy(planted.game, staging, fs::copy_options::recursive);
    }
    planted.record(move_of("a", planted.game, to, Move::Stage::begun));
    orvane::testing::LogCapture logs;
    Started next;
    apps::settle_stopped_relocations(*next.state);
    EXPECT_EQ(logs.find(row.said).size(), 1u) << logs.dump();
    if (!row.staged) {
      EXPECT_TRUE(logs.find("relocate: cleared the copy of a stopped move").empty()) << logs.dump();
    }
    EXPECT_FALSE(fs::exists(quarn::relocation_staging(to)));
  }
}

// A state file written by the launcher before the shared record of work under way: its moves
// are settled as before, and the file is written back in the shared shape.
TEST(RelocationRecords, MovesRecordedTheOldWayAreStillSettled) {
  PlantedMove planted;
  const fs::path to = planted.home / "Else/OrvaneLibrary/a";
  const fs::path staging = quarn::relocation_staging(to);
  fs::create_directories(staging.parent_path());
  fs::copy(planted.game, staging, fs::copy_options::recursive);
  {
    orvane::state::LauncherState registry;
    const auto now = orvane::platform::time::now_utc();
    registry.installed_apps["a"] = {"Game A", planted.game, "1.0", now, now};
    ASSERT_TRUE(orvane::state::save_launcher_state(registry));
  }
  add_moves_the_old_way(
      {move_of("a", planted.game, to, Move::Stage::begun),
       move_of("ghost", planted.home / "Documents", planted.home / "Else/x", Move::Stage::placed)});
  const auto read = orvane::state::load_launcher_state();
  ASSERT_EQ(read.under_way.size(), 2u);
  EXPECT_EQ(read.under_way[0], move_of("a", planted.game, to, Move::Stage::begun));
  EXPECT_EQ(read.under_way[1], move_of("ghost", planted.home / "Documents", planted.home / "Else/x",
                                       Move::Stage::placed));
  const auto documents = tree_of(planted.home / "Documents");
  Started next;
  apps::settle_stopped_relocations(*next.state);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(tree_of(planted.home / "Documents"), documents);
  EXPECT_EQ(orvane::testing::read_file(orvane::state::state_path()).find("relocations"),
            std::string::npos);

  auto one = orvane::state::load_launcher_state();
  one.under_way.push_back(move_of("a", planted.game, to, Move::Stage::begun));
  ASSERT_TRUE(orvane::state::save_launcher_state(one));
  const std::string text = orvane::testing::read_file(orvane::state::state_path());
  EXPECT_EQ(text.find("relocations"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("underWay")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("operation": "move")"), std::string::npos) << text;
  EXPECT_EQ(orvane::state::load_launcher_state().under_way, one.under_way);
  one.under_way.clear();
  ASSERT_TRUE(orvane::state::save_launcher_state(one));
  EXPECT_TRUE(orvane::state::load_launcher_state().under_way.empty());
}
