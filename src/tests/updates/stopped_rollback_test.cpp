// A roll-back to an older version, run through the install command and stopped while it puts
// files in place: killed, or failed by the disk, at each removal and rename it makes in the
// game's folder. The folder's record names the run a roll-back, and everything that reads the
// record back says so: the update check the page's button follows, the launch refusal, and the
// run that resumes it, which ends at the older version.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "platform/json/parse.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "state/launcher_state.hpp"
#include "support/process.hpp"
#include "tests/updates/updates_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace std::chrono_literals;
using orvane::testing::UpdatesRoad;

namespace {

constexpr std::string_view kInstall = R"({"gameId":"game","displayName":"Game"})";

// The game's files and what they hold, the engine's own left out.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  namespace ef = quarn::engine_files;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    const std::string name = it->path().filename().string();
    if (rel == ef::kAsideFolder) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || rel == ef::kStateFile || ef::is_state_temp(rel) ||
        name.ends_with(ef::kPartSuffix) || name.ends_with(ef::kAsideSuffix)) {
      continue;
    }
    out[rel] = orvane::testing::read_file(it->path());
  }
  return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

struct ChildRun {
  bool reached = false;  // the fault point was met
  std::string out;
};

// The install command in a launcher of its own, in a child under the fault library, against the
// same fake store: stopped (`action`, as the library takes it) at the `n`th removal or rename in
// the game's folder.
ChildRun install_in_child(const fs::path& home, const fs::path& game_dir, const std::string& store,
                          const std::string& action, long n, const fs::path& mark) {
  std::map<std::string, std::string> env{
      {"HOME", home.string()},
      {"PATH", "/usr/bin:/bin"},
      {"LD_PRELOAD", FAULT_POINTS_PATH},
      {"FAULT_POINTS_UNDER", game_dir.string()},
      {"FAULT_POINTS_CALLS", "remove,rename"},
      {"FAULT_POINTS_AT", std::to_string(n)},
      {"FAULT_POINTS_DO", action},
      {"FAULT_POINTS_MARK", mark.string()},
      {"ORVANE_INSTALL_STORE", store},
  };
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  auto run = orvane::testing::run_process(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=StoppedRollBackChild.DISABLED_Install", "--gtest_also_run_disabled_tests"},
      env, std::nullopt, 120s);
  std::error_code ec;
  return {fs::exists(mark, ec), run.out + run.err};
}

}  // namespace

// The install the test below stops, run in a child of its own: a launcher started in the same
// home, signed in, its store the parent's fake.
TEST(StoppedRollBackChild, DISABLED_Install) {
  const char* store = std::getenv("ORVANE_INSTALL_STORE");
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(store != nullptr && home != nullptr);
  orvane::testing::FakeApp app;
  auto state = orvane::testing::manage_state(app, {{"PELLIX__API__BASE_URL", store}});
  state->settings.lock()->default_install_dir = fs::path(home) / "lib";
  *state->launcher_state.lock() = orvane::state::load_launcher_state();
  *state->session.lock() =
      orvane::auth::Session{orvane::auth::kSessionSchema, "tok-1", 1924992000, "player", {}, true};
  const auto [ok, answer] =
      orvane::testing::start_command(app, "install_updates", kInstall)->wait();
  std::printf("install: %s %s\n", ok ? "ok" : "failed", answer.c_str());
  std::fflush(stdout);
}

TEST_F(UpdatesRoad, ARollBackStoppedHalfWayIsRecordedAndResumedAsOne) {
  // Each kind of change: a file kept, one changed, one that goes, one that comes, and a file
  // where the older version has a folder, which the run sets aside.
  const Tree newer{{"bin/game", noise(20000, 1)},
                   {"keep.dat", noise(20000, 2)},
                   {"a.dat", noise(20000, 3)},
                   {"only-in-2.dat", noise(20000, 4)},
                   {"data", noise(3000, 5)}};
  const Tree older{{"bin/game", noise(20000, 6)},
                   {"keep.dat", noise(20000, 2)},
                   {"a.dat", noise(20000, 7)},
                   {"only-in-1/file.dat", noise(20000, 8)},
                   {"data/inside.dat", noise(3000, 9)}};
  publish(newer, "2.0.0", std::nullopt, 16384, {"bin/game"});
  {
    const auto [ok, answer] = call("install_updates", kInstall);
    ASSERT_TRUE(ok) << answer;
  }
  ASSERT_EQ(files_in(dir()), newer);
  publish(older, "1.0.0", std::nullopt, 16384, {"bin/game"});
  const fs::path pristine = home / "pristine";
  copy_tree(dir(), pristine);
  const auto installation = quarn::new_installation(dir(), quarn::Platform::linux);

  struct Stop {
    const char* name;
    std::string action;
  };
  orvane::testing::TempDir marks;
  for (const Stop& stop : {Stop{"killed", "kill"},
                           Stop{"a change the disk fails", fmt::format("errno-once:{}", EIO)}}) {
    int recorded = 0;
    long n = 1;
    for (; n < 200; ++n) {
      SCOPED_TRACE(fmt::format("{} at change {}", stop.name, n));
      copy_tree(pristine, dir());
      const auto run = install_in_child(home.path(), dir(), store->base_url(), stop.action, n,
                                        marks / fmt::format("{}-{}", stop.name, n));
      if (!run.reached) {
        EXPECT_NE(run.out.find("install: ok"), std::string::npos) << run.out;
        EXPECT_EQ(files_in(dir()), older);
        break;
      }
      const auto stopped = quarn::read_install_state(installation);
      ASSERT_TRUE(stopped) << run.out;
      if (!stopped->unfinished) {
        // Stopped before its first change, or after its last: one version whole.
        EXPECT_EQ(files_in(dir()), stopped->version == "1.0.0" ? older : newer) << stopped->version;
        continue;
      }
      ++recorded;
      // The record on the disk: the one entry of work under way, a roll-back from 2.0.0.
      const json::Value saved =
          json::parse(orvane::testing::read_file(dir() / quarn::engine_files::kStateFile)).value();
      const json::Value* under_way = saved.find("underWay");
      ASSERT_NE(under_way, nullptr);
      ASSERT_EQ(under_way->size(), 1u);
      const json::Value& entry = (*under_way)[0];
      EXPECT_EQ(entry.find("operation")->as_string(), "roll-back");
      EXPECT_EQ(entry.find("subject")->as_string(), "game");
      EXPECT_EQ(entry.find("from")->as_string(), "2.0.0");
      EXPECT_EQ(entry.find("to")->as_string(), "1.0.0");
      EXPECT_EQ(stopped->version, "2.0.0") << "the state still names what was installed";

      // The page: an older version offered over a run that did not finish, which its main
      // button resumes as "Resume roll-back" and its status line names so.
      {
        const auto [ok, answer] = call("check_for_updates", R"({"gameId":"game","fresh":true})");
        ASSERT_TRUE(ok) << answer;
        const json::Value check = json::parse(answer).value();
        EXPECT_EQ(check.find("kind")->as_string(), "available") << answer;
        EXPECT_EQ(check.find("installed_version")->as_string(), "2.0.0") << answer;
        EXPECT_EQ(check.find("available_version")->as_string(), "1.0.0") << answer;
        const json::Value* is_older = check.find("older");
        EXPECT_TRUE(is_older != nullptr && is_older->as_bool()) << answer;
        const json::Value* condition = check.find("install_condition");
        ASSERT_NE(condition, nullptr) << answer;
        EXPECT_EQ(condition->as_string(), "update_unfinished");
      }
      // The launch is refused, naming the same button.
      {
        const auto [ok, answer] = call("launch_game", R"({"gameId":"game","req":{}})");
        ASSERT_TRUE(ok) << answer;
        const json::Value told = json::parse(answer).value();
        EXPECT_FALSE(told.find("spawned")->as_bool());
        EXPECT_EQ(told.find("note")->as_string(),
                  "The game's last roll-back didn't finish, so its files are partly of the older "
                  "version. Open its page in the launcher and choose Resume roll-back.");
      }
      // Resumed: the older version, whole, and nothing under way.
      {
        const auto [ok, answer] = call("install_updates", kInstall);
        ASSERT_TRUE(ok) << answer;
        EXPECT_EQ(json::parse(answer).value().find("installed_version_after")->as_string(),
                  "1.0.0");
      }
      EXPECT_EQ(files_in(dir()), older);
      const auto resumed = quarn::read_install_state(installation);
      ASSERT_TRUE(resumed);
      EXPECT_EQ(resumed->version, "1.0.0");
      EXPECT_FALSE(resumed->unfinished);
      EXPECT_FALSE(fs::exists(dir() / quarn::engine_files::kAsideFolder));
      EXPECT_EQ(call("check_for_updates", R"({"gameId":"game","fresh":true})"),
                (std::pair<bool, std::string>{true, R"({"kind":"up_to_date","version":"1.0.0"})"}));
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_LT(n, 200) << stop.name;
    EXPECT_GT(recorded, 0) << "no " << stop.name << " fell while the run put files in place";
  }
}
