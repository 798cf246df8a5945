#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "app/restart.hpp"
#include "commands/command_table.hpp"

#include "platform/json/serialize.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "steam_fixture.hpp"
#include "steamvr/steam_library.hpp"
#include "steamvr/steam_restart.hpp"
#include "steamvr/steam_shortcut.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace fs = std::filesystem;
namespace steamvr = orvane::steamvr;
using namespace std::chrono_literals;
using orvane::testing::BackgroundProcess;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::SteamFixture;

namespace {

std::vector<int> starts(const SteamFixture& steam) {
  std::vector<int> pids;
  std::ifstream in(steam.root / "fake-steam.starts");
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Calls a command through the dispatcher: "ok " or "failed " and the answer as compact JSON.
std::string call(orvane::testing::FakeApp& app, std::string name) {
  struct Promised final : orvane::commands::Reply {
    std::promise<std::string> answer;
    void resolve(orvane::platform::json::Value v) override {
      answer.set_value("ok " + orvane::platform::json::to_compact(v));
    }
    void reject(orvane::platform::json::Value v) override {
      answer.set_value("failed " + orvane::platform::json::to_compact(v));
    }
  };
  auto reply = std::make_unique<Promised>();
  auto answer = reply->answer.get_future();
  orvane::commands::Invocation inv{std::move(name), orvane::platform::json::Value::object(),
                                   std::move(reply)};
  EXPECT_TRUE(orvane::commands::dispatch_command(inv, app));
  if (answer.wait_for(90s) != std::future_status::ready) return "no answer";
  return answer.get();
}

std::string status() {
  return orvane::platform::json::to_compact(steamvr::current_steam_shortcut_status().to_json());
}

constexpr std::string_view kNothingPending = R"({"pending":null,"restart_blocked":null})";

// A Steam installation with one user and the fake client running from it.
struct RunningSteam {
  RunningSteam() {
    steam.install_fake_steam();
    user = steam.add_user("100");
    client.emplace(std::vector<std::string>{(steam.root / "steam.sh").string()});
    EXPECT_TRUE(eventually(
        [&] { return steamvr::is_steam_running(steam.root) && starts(steam).size() == 1; }));
  }
  ~RunningSteam() {
    // A client the launcher started again is not this test's child.
    for (int pid : starts(steam)) ::kill(pid, SIGTERM);
  }
  SteamFixture steam;
  fs::path user;
  std::optional<BackgroundProcess> client;
};

}  // namespace

TEST(SteamRestart, WithSteamStoppedTheShortcutIsWrittenAtOnce) {
  SteamFixture steam;
  const auto user = steam.add_user("100");
  EXPECT_EQ(status(), R"({"pending":null,"restart_blocked":null})");
  steamvr::ensure_steam_shortcut(true);
  EXPECT_TRUE(fs::exists(user / "shortcuts.vdf"));
  EXPECT_FALSE(steamvr::steam_exit_watcher_running());
  // Nothing pending: the restart leaves Steam alone and starts nothing.
  EXPECT_TRUE(steamvr::restart_steam_to_apply());
  EXPECT_FALSE(fs::exists(steam.root / "fake-steam.starts"));
}

TEST(SteamRestart, ARequestWaitsForSteamToExitAndOneWatcherAppliesTheLastOne) {
  RunningSteam running;
  LogCapture logs;
  steamvr::ensure_steam_shortcut(true);
  steamvr::ensure_steam_shortcut(true);
  EXPECT_EQ(logs.find("steam: running; the library shortcut waits for it to exit").size(), 2u);
  EXPECT_FALSE(fs::exists(running.user / "shortcuts.vdf"));
  EXPECT_TRUE(steamvr::steam_exit_watcher_running());
  EXPECT_EQ(status(), R"({"pending":true,"restart_blocked":null})");

  running.client->stop();
  // The watcher looks every 15 seconds, and a busy machine can cost it a look. Nothing is
  // pending once the change is written.
  EXPECT_TRUE(eventually([&] { return status() == kNothingPending; }, 60s));
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(running.user / "shortcuts.vdf").size(), 2u);
  EXPECT_EQ(logs.find("steam: exited; applying the library shortcut").size(), 1u);
  EXPECT_FALSE(steamvr::steam_exit_watcher_running());
}

TEST(SteamRestart, RestartingSteamAppliesTheChangeAndStartsItAgain) {
  RunningSteam running;
  orvane::testing::FakeApp app;
  steamvr::ensure_steam_shortcut(true);
  ASSERT_EQ(call(app, "steam_shortcut_status"), R"(ok {"pending":true,"restart_blocked":null})");

  EXPECT_EQ(call(app, "restart_steam"), R"(ok {"pending":null,"restart_blocked":null})");
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(running.user / "shortcuts.vdf").size(), 2u);
  EXPECT_EQ(status(), R"({"pending":null,"restart_blocked":null})");
  EXPECT_TRUE(eventually([&] {
    return starts(running.steam).size() == 2 && steamvr::is_steam_running(running.steam.root);
  }));
  const auto pids = starts(running.steam);
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_EQ(running.client->stop(), 0);
}

TEST(SteamRestart, ASteamThatStaysOpenKeepsTheChangePending) {
  RunningSteam running;
  orvane::testing::write_file(running.steam.root / "fake-steam.ignore-shutdown", "");
  orvane::testing::FakeApp app;
  steamvr::ensure_steam_shortcut(true);
  EXPECT_EQ(
      call(app, "restart_steam"),
      R"(failed "Steam didn't close within 30 seconds. The change applies once Steam exits.")");
  EXPECT_EQ(status(), R"({"pending":true,"restart_blocked":null})");
  EXPECT_FALSE(fs::exists(running.user / "shortcuts.vdf"));
  EXPECT_TRUE(steamvr::steam_exit_watcher_running());
  EXPECT_EQ(starts(running.steam).size(), 1u);

  running.client->stop();
  // The watcher looks every 15 seconds, and a busy machine can cost it a look.
  EXPECT_TRUE(eventually([&] { return status() == kNothingPending; }, 60s));
  EXPECT_TRUE(fs::exists(running.user / "shortcuts.vdf"));
}

TEST(SteamRestart, AChangeBeingWrittenStillShowsAsPending) {
  // The test holds the lock of Steam's files, as an apply in progress does: once Steam has
  // gone, the change cannot be written until the test lets it through, and the status answers
  // what waits without waiting for the lock.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the restart writes it" : "the exit watcher writes it");
    RunningSteam running;
    orvane::testing::FakeApp app;
    steamvr::ensure_steam_shortcut(true);
    std::unique_lock files(steamvr::steam_shortcut_lock());
    std::future<std::string> restarted;
    if (restart) {
      restarted = std::async(std::launch::async, [&] { return call(app, "restart_steam"); });
    } else {
      running.client->stop();
    }
    ASSERT_TRUE(eventually([&] { return !steamvr::is_steam_running(running.steam.root); }, 60s));
    EXPECT_EQ(status(), R"({"pending":true,"restart_blocked":null})");
    EXPECT_FALSE(fs::exists(running.user / "shortcuts.vdf"));
    files.unlock();
    EXPECT_TRUE(eventually([&] { return status() == kNothingPending; }, 60s));
    EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(running.user / "shortcuts.vdf").size(),
              2u);
    if (restart) {
      EXPECT_EQ(restarted.get(), "ok " + std::string(kNothingPending));
    }
  }
}

TEST(SteamRestart, RefusedWhileSteamVrRunsOrWithoutSteam) {
  SteamFixture steam;
  steam.add_user("100");
  const auto runtime = steam.add_steamvr();
  fs::copy_file(ORVANE_FAKE_STEAM_PATH, runtime / "bin" / "vrserver.exe");
  {
    BackgroundProcess vrserver({(runtime / "bin" / "vrserver.exe").string()});
    ASSERT_TRUE(eventually([&] { return steamvr::steamvr_restart_blocker().has_value(); }));
    EXPECT_EQ(steamvr::restart_steam_to_apply().error(),
              "Close SteamVR and any Steam games first.");
  }
  EXPECT_TRUE(eventually([&] { return !steamvr::steamvr_restart_blocker(); }));
  fs::remove_all(steam.root / "userdata");
  EXPECT_EQ(steamvr::restart_steam_to_apply().error(), "Steam isn't installed.");
}

// A restart waits for Steam to close and for Steam's files, on the blocking lane: the light
// commands of the quick lane (here a lane of one thread) answer meanwhile.
TEST(SteamRestart, ARestartHoldsNoThreadOfTheQuickLane) {
  RunningSteam running;
  orvane::testing::FakeApp app(1);
  orvane::testing::manage_state(app);
  steamvr::ensure_steam_shortcut(true);
  std::unique_lock files(steamvr::steam_shortcut_lock());
  auto restarted = orvane::testing::start_command(app, "restart_steam", "{}");
  EXPECT_EQ(orvane::testing::run_command(app, "list_custom_games", "{}", 60s),
            (std::pair<bool, std::string>{true, "[]"}));
  EXPECT_NE(restarted.wait_for(0s), std::future_status::ready);
  files.unlock();
  ASSERT_EQ(restarted.wait_for(90s), std::future_status::ready);
  EXPECT_EQ(restarted.get(), (std::pair<bool, std::string>{true, std::string(kNothingPending)}));
}

// The settings switch waits for the registration a bounded while: one that cannot take Steam's
// files answers at the quick lane's limit and frees its thread, and goes on by itself.
TEST(SteamRestart, TheLibrarySwitchAnswersWhenItsRegistrationHangs) {
  SteamFixture steam;
  steam.add_user("100");
  auto limits = orvane::platform::runtime::Runtime::kDefaultLimits;
  limits.quick = {1, 1, std::chrono::seconds(30)};
  limits.quick_wait = 2s;
  orvane::testing::FakeApp app(limits);
  orvane::testing::manage_state(app);
  LogCapture logs;
  std::unique_lock files(steamvr::steam_shortcut_lock());
  EXPECT_EQ(orvane::testing::run_command(app, "set_steamvr_library", R"({"enabled":true})", 60s),
            (std::pair<bool, std::string>{
                false, orvane::platform::json::to_compact(orvane::platform::json::Value(
                           orvane::platform::runtime::kBlockingJobStillRunning))}));
  EXPECT_EQ(orvane::testing::run_command(app, "list_custom_games", "{}", 60s),
            (std::pair<bool, std::string>{true, "[]"}));
  files.unlock();
  EXPECT_TRUE(eventually(
      [&] { return !logs.find("steamvr: not installed; nothing to register").empty(); }, 60s))
      << logs.dump();
}
