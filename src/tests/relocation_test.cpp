// Moving an installed game: the progress stages, the copy checked file by file with b3sum, the
// refusals, and one relocation at a time.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "apps/installed_registry.hpp"
#include "apps/relocation.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/parse.hpp"
#include "state/launcher_state.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
namespace json = orvane::platform::json;
using orvane::testing::write_file;

namespace {

// An application handle that records events and can hold the first "copying" report until
// the test lets it go, so that a relocation stays in progress.
class GatedApp final : public orvane::AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const json::Value& payload) override {
    const bool copying = payload.find("stage") && payload.find("stage")->as_string() == "copying";
    auto sent = inner.emit(event, payload);
    if (copying) {
      std::unique_lock lock(mutex_);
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

  void close_gate() {
    std::lock_guard l(mutex_);
    gate_ = true;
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
  EXPECT_EQ(got.error(), "Could not move " + dir.string() + ": it also holds Game h, installed in " +
                             (dir / "dlc/h").string() + ". Move or uninstall that game first.");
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
