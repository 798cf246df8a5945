// Launch links for real: the handler against installed games in a temporary home, the fake
// store and CDN for updating first, and python3-dbusmock's notification service for the
// launches that did not start.
#include <signal.h>

#include <stdexcept>

#include "config/app_config.hpp"
#include "game/launch_link_handler.hpp"
#include "game/process_scan.hpp"
#include "game/vr_profile.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/notification_server.hpp"
#include "tests/game/game_fixture.hpp"

namespace fs = std::filesystem;
namespace game = orvane::game;
using namespace std::chrono_literals;
using game::LaunchLink;
using game::LaunchMode;
using orvane::testing::eventually;
using orvane::testing::GameRoad;
using orvane::testing::LogCapture;
using orvane::testing::NotificationServer;

namespace {

// Adds a notification service to the signed-in game fixture, so that a launch that does not start
// can be checked by its log lines, by how often the window came up and by what the user was told.
class LaunchLinks : public GameRoad {
 protected:
  void SetUp() override {
    GameRoad::SetUp();
    // A skip in the base SetUp still returns here, and the service must not be asserted on over a
    // fixture that was not set up.
    if (IsSkipped()) return;
    ASSERT_TRUE(notifications.ready());
    app.notify_over_bus = true;
  }

  // Kills whatever runs from the folder and waits for the watcher to report it.
  void end_games_in(const fs::path& folder, std::size_t exits) {
    // `exits` counts the game-exited events of the whole test, not those of this call: the second
    // game ended in a test needs 2. Waiting for the event, and not just for the processes to go,
    // keeps the watcher from reporting into the next step.
    for (const auto& p : game::find_processes_in_dir(folder))
      ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    ASSERT_TRUE(app.wait_for("game-exited", exits, 60s));
  }

  // Built after the base class, whose `home` gives the log its place, and destroyed before it.
  NotificationServer notifications{home / "notifications.log"};
};

// The one game in these tests that a link may start without a session; signed out, the other
// game's link is answered with a request to sign in.
const std::string kPellix(orvane::config::kDefaultGameId);

}  // namespace

// VR counts as a word of its own, also in brackets, while in VRChat letters follow it and it does
// not. SteamVR counts although its VR is no separate word. A no-break space parts words like a
// plain one, and Ö is not taken for O.
TEST(VrProfiles, TheMentionAndWordRules) {
  struct Case {
    const char* id;
    const char* name;
    bool vr;
  } cases[] = {
      {"vr", "VR", true},
      {"steam", "SteamVR Mode", true},
      {"open", "VR Mode", true},
      {"play", "Play (VR)", true},
      {"chat", "VRChat Mode", false},
      {"oculus", "Oculus XR", true},
      {"desktop", "Desktop", false},
      {"x", "Open\u00a0XR", true},
      {"x", "Über vr", true},
      {"x", "Öpenxr", false},
  };
  for (const auto& c : cases) {
    // Platform, program and the empty fields are the same in each row, so the verdict can only
    // come from the id and the name.
    EXPECT_EQ(game::is_vr_profile({c.id, c.name, quarn::Platform::linux, "g", {}, {}, {}}), c.vr)
        << c.id << " / " << c.name;
  }
}

// Both modes are asked of the same recorded profiles. Where none fits the mode the answer is
// nullopt, not a profile of the other kind.
TEST_F(LaunchLinks, TheProfileForALinksMode) {
  auto p = [](const char* id, const char* name, quarn::Platform platform = quarn::Platform::linux) {
    return profile(id, name, platform);
  };
  struct Case {
    std::vector<quarn::LaunchProfile> profiles;
    std::optional<std::string> vr, desktop;
  } cases[] = {
      {{p("desktop", "Desktop"), p("vr", "VR")}, "vr", "desktop"},
      // The first pass looks for openvr and steamvr only.
      {{p("vr", "VR"), p("steam", "SteamVR Mode")}, "steam", std::nullopt},
      {{p("xr", "OpenXR"), p("flat", "Flat")}, "xr", "flat"},
      {{p("flat", "Flat")}, std::nullopt, "flat"},
      // Windows profiles never count.
      {{p("steam", "SteamVR", quarn::Platform::windows), p("flat", "Flat")}, std::nullopt, "flat"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row writes over the install state of the same game. No program is copied, because the
    // choice is made from the recorded profiles alone.
    install_game(c.profiles, false);
    // In the second row "vr" is listed first, yet "steam" wins the VR mode; the desktop mode finds
    // nothing there, since both profiles count as VR.
    EXPECT_EQ(game::pick_profile_for_mode(dir(), "game", LaunchMode::vr), c.vr);
    EXPECT_EQ(game::pick_profile_for_mode(dir(), "game", LaunchMode::desktop), c.desktop);
  }
}

// The admission is held by an object and given back by its destructor, so scope decides how long
// other links are turned away. It takes no state as an argument: there is one place for the whole
// process.
TEST_F(LaunchLinks, TheAdmissionIsGivenBackOnEveryWayOut) {
  {
    const game::LaunchLinkAdmission first;
    ASSERT_TRUE(first.admitted());
    LogCapture logs;
    // Called on this thread while `first` is alive, so the handler has to give up at once instead
    // of waiting for the place.
    game::handle_steamvr_launch_link(*state, LaunchLink{"game", std::nullopt});
    EXPECT_EQ(logs.find("steamvr launch: one is already being handled").size(), 1u);
    // The handler's refused attempt is over by now, and the place is still taken: a refusal must
    // not free what `first` holds.
    EXPECT_FALSE(game::LaunchLinkAdmission().admitted());
  }
  // Unwinding destroys `failing` before the catch block is entered, so an exception in the middle
  // of handling gives the place back as a normal return does.
  try {
    const game::LaunchLinkAdmission failing;
    ASSERT_TRUE(failing.admitted());
    throw std::runtime_error("the update step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(game::LaunchLinkAdmission().admitted());
}

// Each row handles one link to its end on this thread, then checks the log line, the notification,
// the window and that the admission is free for the next row.
TEST_F(LaunchLinks, LinksThatStartNothingSayWhy) {
  install_game({profile("play", "Play")}, false);
  // An update check that fails lets the launch go on with what is installed.
  store->reply("manifest", orvane::testing::FakeReply::text(500, "down"));
  // "game" is installed without its program and the client is not installed at all, which is why
  // the last two rows fail with different notes although both get past the session check.
  struct Case {
    const char* name;
    LaunchLink link;
    bool signed_in;
    const char* log;  // the line that tells what happened
    std::vector<std::string> shown;
    int windows;  // how often the main window came up
  } cases[] = {
      {"an empty game id",
       {"", std::nullopt},
       true,
       "launch link names a game that is not installed; ignored",
       {},
       1},
      {"signed out, another game",
       {"game", LaunchMode::vr},
       false,
       "steamvr launch: not started",
       {"Game couldn't start|Sign in to the launcher to start it."},
       1},
      {"signed in, files missing",
       {"game", std::nullopt},
       true,
       "steamvr launch: not started",
       {"Game couldn't start|Game files are incomplete - choose Repair files under Game options > "
        "Manage install."},
       1},
      {"signed out, the client not installed",
       {kPellix, LaunchMode::vr},
       false,
       "steamvr launch: no session; the client will sign itself in",
       {"PELLIX couldn't start|No launch profile available for this platform yet - re-check for "
        "updates to refresh it, or set a custom executable under Game options > Launch options."},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *state->session.lock() = c.signed_in ? orvane::auth::Session{orvane::auth::kSessionSchema,
                                                                 "tok-1",
                                                                 1924992000,
                                                                 "player",
                                                                 {},
                                                                 true}
                                         : orvane::auth::Session{};
    // The manifest check below must see only this row's requests, not the update check of an
    // earlier signed-in row.
    store->clear_requests();
    // The service keeps what earlier rows showed, so this row's notifications are those from index
    // `before` on.
    const auto before = notifications.shown().size();
    const int shown_before = app.shown.load();
    LogCapture logs;
    game::handle_steamvr_launch_link(*state, c.link);
    EXPECT_EQ(logs.find(c.log).size(), 1u) << logs.dump();
    // The store answers a manifest request with an error, so a check made while signed out would
    // show up twice: as a failure in the log and as a request at the store.
    if (!c.signed_in) {
      EXPECT_TRUE(logs.find("steamvr launch: update check failed").empty());
      for (const auto& r : store->requests())
        EXPECT_NE(r.key, "manifest") << "signed out, no update is looked for";
    }
    // Notifications travel over the bus and may arrive after the handler has returned. Equality,
    // not "at least", is awaited; a row that expects none passes at once.
    ASSERT_TRUE(
        eventually([&] { return notifications.shown().size() == before + c.shown.size(); }));
    const auto all = notifications.shown();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.shown);
    EXPECT_EQ(app.shown.load() - shown_before, c.windows);
    // Were the place still taken, the next row's link would be dropped as a second one and its own
    // log line would be missing.
    EXPECT_TRUE(game::LaunchLinkAdmission().admitted());
  }
}

// The running process was not started by the launcher, so only the scan of the install folder can
// tell that the game is running.
TEST_F(LaunchLinks, AGameAlreadyRunningIsLeftAlone) {
  install_game({profile("play", "Play")});
  // Copied into the install folder because the scan goes by where a program lies; the system's own
  // sleep would not be found.
  fs::copy_file("/bin/sleep", dir() / "bin/sleeper");
  orvane::testing::BackgroundProcess sleeper({(dir() / "bin/sleeper").string(), "60"});
  // The process needs a moment to show up in the scan; a link handled earlier would find no
  // running game and go on to start one.
  ASSERT_TRUE(eventually([&] { return !game::find_processes_in_dir(dir()).empty(); }));
  LogCapture logs;
  game::handle_steamvr_launch_link(*state, LaunchLink{"game", LaunchMode::desktop});
  EXPECT_EQ(logs.find("steamvr launch: the game is already running").size(), 1u) << logs.dump();
  EXPECT_EQ(app.shown.load(), 0);
  EXPECT_EQ(app.hidden.load(), 0);
  // That nothing arrives cannot be waited for, so a late notification is given a short time to
  // appear before the list is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notifications.shown().empty());
}

// Covers the start without a session by both ways in, through a link and by a direct call. Each
// must leave out the channel argument and its pipes.
TEST_F(LaunchLinks, SignedOutTheClientStartsWithoutAChannel) {
  const fs::path fds = home / "fds";
  // Both profiles run the same program, so the log's profile field, not the process, shows that
  // the VR mode chose "vr".
  install_game({profile("desktop", "Desktop", quarn::Platform::linux, "bin/game",
                        {"--fds-out=" + fds.string()}),
                profile("vr", "VR", quarn::Platform::linux, "bin/game",
                        {"--fds-out=" + fds.string(), "--vr"})},
               true, kPellix, "PELLIX");
  sign_out();
  LogCapture logs;
  game::handle_steamvr_launch_link(*state, LaunchLink{kPellix, LaunchMode::vr});
  ASSERT_EQ(logs.find("steamvr launch: started").size(), 1u) << logs.dump();
  EXPECT_EQ(logs.find("steamvr launch: started")[0].field("profile"), "vr");
  ASSERT_EQ(logs.find("game launched without a session").size(), 1u);
  // The test peer ends at once without a channel, which counts as a crash.
  ASSERT_TRUE(app.wait_for("game-exited", 1, 60s));
  EXPECT_EQ(app.payloads("game-exited")[0], R"({"exit_code":2,"crashed":true})");
  // Standard input, output and error only: no end of a session pipe, nor any other descriptor of
  // the launcher, reaches the game.
  EXPECT_EQ(orvane::testing::read_file(fds), R"({"fds":[0,1,2]})");

  const auto direct = game::start_game_without_session(*state, kPellix, {"desktop", {"--x"}});
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->spawned);
  // The profile's arguments come first, then the request's. A start with a session would add the
  // channel argument after them.
  EXPECT_EQ(direct->args, (std::vector<std::string>{"--fds-out=" + fds.string(), "--x"}));
  ASSERT_TRUE(app.wait_for("game-exited", 2, 60s));
  // A handover that is tried on this platform leaves this line. Neither start has one, though the
  // first used the VR profile.
  EXPECT_TRUE(logs.find("steamvr: could not clear the scene").empty())
      << "SteamVR is not located here";
}

// Version 1.0.0 is recorded and registered and 2.0.0 is published, so the link has something to
// update. The download is held to keep the first link in its update while the second arrives.
TEST_F(LaunchLinks, SignedInTheGameIsUpdatedFirstAndASecondLinkIsDropped) {
  write_state("1.0.0");
  {
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(orvane::apps::register_app(*registry, "game", "Game", dir(), "1.0.0"));
  }
  publish({{"bin/game", orvane::testing::read_file(ORVANE_FAKE_GAME)}, {"data", noise(30000, 7)}},
          "2.0.0", std::nullopt, 16384, {"bin/game"});
  // With 0 answered requests even the first download waits, so the update cannot finish before the
  // second link has been handled.
  cdn->hold_after(0);
  LogCapture logs;
  // Handled in the background, unlike the direct calls in the other tests; this thread has to stay
  // free to send the second link and release the CDN.
  game::spawn_launch_link_handler(*state, LaunchLink{"game", LaunchMode::desktop});
  // A depot request shows that the first link has reached its update and so holds the admission.
  // Without this wait the second link might be the one admitted.
  ASSERT_TRUE(cdn->wait_for("/depot/", 1, 60s));
  game::handle_steamvr_launch_link(*state, LaunchLink{"game", std::nullopt});
  EXPECT_EQ(logs.find("steamvr launch: one is already being handled").size(), 1u);
  cdn->release();

  ASSERT_TRUE(eventually([&] { return !logs.find("steamvr launch: started").empty(); }, 90s))
      << logs.dump();
  ASSERT_EQ(logs.find("steamvr launch: updating first").size(), 1u);
  EXPECT_EQ(logs.find("steamvr launch: updating first")[0].field("available_version"), "2.0.0");
  ASSERT_EQ(logs.find("steamvr launch: update finished").size(), 1u);
  EXPECT_EQ(logs.find("steamvr launch: update finished")[0].field("installed"), "2.0.0");
  EXPECT_EQ(logs.find("steamvr launch: started")[0].field("profile"), "default");
  EXPECT_EQ(app.hidden.load(), 1);
  end_games_in(dir(), 1);
  EXPECT_TRUE(game::LaunchLinkAdmission().admitted());
}

// Starts the client through launch_game, not through a link, and checks that the handover to
// SteamVR belongs to the VR profile alone. It cannot succeed on this platform, so its failure
// lines are the proof that it was tried.
TEST_F(LaunchLinks, AVrStartOfTheClientHandsOverToARunningSteamVr) {
  // SteamVR located through its path registry, its server running from the runtime's bin.
  const fs::path runtime = home / "SteamVR";
  // On Linux a backslash is an ordinary character, so the file written next lies directly in
  // `runtime` under that whole name, not in nested folders.
  fs::create_directories(runtime / "bin");
  orvane::testing::write_file(runtime / "bin\\win64\\openvr_api.dll", "");
  const fs::path registry = home / ".local/share/openvr/openvrpaths.vrpath";
  fs::create_directories(registry.parent_path());
  orvane::testing::write_file(registry, R"({"runtime":[)" + quoted(runtime.string()) +
                                            R"(],"config":[)" +
                                            quoted((home / "vrconfig").string()) + "]}");
  // A copy of sleep under the server's name gives a live process with the right program name in
  // the right folder; nothing in it talks to the launcher.
  fs::copy_file("/bin/sleep", runtime / "bin/vrserver.exe");
  orvane::testing::BackgroundProcess server({(runtime / "bin/vrserver.exe").string(), "60"});
  ASSERT_TRUE(eventually([&] { return !game::find_processes_in_dir(runtime / "bin").empty(); }));
  install_game({profile("desktop", "Desktop"), profile("vr", "VR")}, true, kPellix, "PELLIX");

  struct Case {
    const char* profile;
    std::size_t handovers;
  } cases[] = {{"desktop", 0}, {"vr", 1}};
  // Counts over both rows, because end_games_in waits for the test's total of exits: 1 after the
  // desktop start, 2 after the VR start.
  std::size_t started = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    LogCapture logs;
    const auto [ok, answer] =
        call("launch_game", R"({"gameId":)" + quoted(kPellix) + R"(,"req":{"profile_id":")" +
                                c.profile + R"("}})");
    ASSERT_TRUE(ok) << answer;
    ++started;
    const auto cleared = logs.find("steamvr: could not clear the scene");
    ASSERT_EQ(cleared.size(), c.handovers) << logs.dump();
    const auto identified = logs.find("steamvr launch: could not identify the client");
    ASSERT_EQ(identified.size(), c.handovers) << logs.dump();
    if (c.handovers > 0) {
      EXPECT_EQ(cleared[0].field("error"), "SteamVR registration is Windows-only");
      // The pid in the log has to be that of the game just started, so it is compared with what
      // the scan finds while the game still runs.
      const auto running = game::find_processes_in_dir(game_dir(kPellix));
      ASSERT_FALSE(running.empty());
      EXPECT_EQ(identified[0].field("pid"), std::to_string(running.back().pid));
    }
    // Ended before the next row, so that the scan there finds only that row's process.
    end_games_in(game_dir(kPellix), started);
  }
}
