// Starting games for real: the session channel's test peer installed as a store game, started
// through launch_game with its own pipes, given a credential and watched until it exits; custom
// games; the dry run and the profile list; pause during gameplay with two games.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "game/launch_link_handler.hpp"
#include "game/process_scan.hpp"
#include "platform/json/parse.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tests/game/game_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace core = orvane::core;
using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::GameRoad;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::write_file;

namespace {

// The id 1 comes back in the answer, by which the test knows that the credential was given in
// reply to this request.
const std::string kGetToken = R"({"jsonrpc":"2.0","id":1,"method":"session/getToken"})";

// Expects a list that holds strings only.
std::vector<std::string> strings(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& e : list.items()) out.push_back(e.as_string());
  return out;
}

// A set, because only which descriptors are open matters, not the order in which the game reports
// them.
std::set<long> fd_report(const fs::path& file) {
  std::set<long> out;
  const auto v = json::parse(read_file(file)).value();
  const auto* fds = v.find("fds");
  for (const auto& e : fds->items()) out.insert(e.as_int());
  return out;
}

}  // namespace

// Runs the test peer through three endings and checks the whole life of a start: the answer of
// launch_game, the descriptors passed on, the credential, the exit event and the launcher's return
// to its former state.
TEST_F(GameRoad, AStartedGameGetsItsChannelACredentialAndItsEndingIsReported) {
  struct Case {
    const char* name;
    // The row without options is the one the test kills. A signal leaves no exit code, so its
    // payload says null, and that counts as a crash just as code 3 does.
    std::vector<std::string> script;  // the test peer's options
    bool kill;
    const char* payload;
  } cases[] = {
      {"exit 3",
       {"--send=" + kGetToken, "--until-text=ovc_child_", "--exit=3"},
       false,
       R"({"exit_code":3,"crashed":true})"},
      {"exit 0",
       {"--send=" + kGetToken, "--until-text=ovc_child_"},
       false,
       R"({"exit_code":0,"crashed":false})"},
      {"killed", {}, true, R"({"exit_code":null,"crashed":true})"},
  };
  // Exit events and window counters add up over the rows, so row n expects n of each. The number
  // also gives each row files of its own; a report left by an earlier row would end the wait for
  // `fds` too soon.
  std::size_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++run;
    const fs::path record = home / ("record-" + std::to_string(run));
    const fs::path fds = home / ("fds-" + std::to_string(run));
    std::vector<std::string> args = {"--record=" + record.string(), "--fds-out=" + fds.string()};
    args.insert(args.end(), c.script.begin(), c.script.end());
    install_game({profile("play", "Play", quarn::Platform::linux, "bin/game", args)});

    LogCapture logs;
    const auto [ok, answer] =
        call("launch_game", R"({"gameId":"game","req":{"extra_args":["--extra"]}})");
    ASSERT_TRUE(ok) << answer;
    const json::Value launched = json::parse(answer).value();
    EXPECT_TRUE(launched.find("spawned")->as_bool());
    EXPECT_EQ(launched.find("executable")->as_string(), (dir() / "bin/game").string());
    EXPECT_EQ(launched.find("working_dir")->as_string(), dir().string());
    EXPECT_EQ(launched.find("profile_id")->as_string(), "play");
    EXPECT_TRUE(launched.find("note")->is_null());
    const auto got_args = strings(*launched.find("args"));
    // The two on top are "--extra" and the channel argument. The first row has 2 + 3 arguments in
    // its profile, so its answer lists 7.
    ASSERT_EQ(got_args.size(), args.size() + 2);
    EXPECT_EQ(got_args[args.size()], "--extra") << "the caller's arguments follow the profile's";
    // The channel argument comes last and names the two descriptors by number; they are captured
    // to compare them with what the game itself reports.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(got_args.back(), m, std::regex(R"(--orvane-launcher-ipc=(\d+),(\d+))")))
        << got_args.back();
    EXPECT_EQ(app.hidden.load(), static_cast<int>(run)) << "the window hides while it plays";

    // Only the channel's two ends beside 0, 1 and 2 reach the game.
    ASSERT_TRUE(eventually([&] { return fs::exists(fds); }));
    // The numbers in the argument must be the ones open in the game, as it finds its pipes by
    // them. Another entry in the set would be a launcher descriptor that was passed on by mistake.
    EXPECT_EQ(fd_report(fds), (std::set<long>{0, 1, 2, std::stol(m[1]), std::stol(m[2])}));

    if (c.kill) {
      std::vector<orvane::game::RunningProcess> found;
      // The scan finds the game because its program is a copy in the install folder. The wait
      // makes sure there is a process to kill.
      ASSERT_TRUE(eventually([&] {
        found = orvane::game::find_processes_in_dir(dir());
        return !found.empty();
      }));
      ASSERT_EQ(::kill(static_cast<pid_t>(found.front().pid), SIGKILL), 0);
    }
    ASSERT_TRUE(app.wait_for("game-exited", run, 60s)) << logs.dump();
    EXPECT_EQ(app.payloads("game-exited").back(), c.payload);
    EXPECT_EQ(app.shown.load(), static_cast<int>(run)) << "the window comes back";
    // Checked after the exit event, so the client has to be removed from the registry before the
    // exit is told.
    EXPECT_TRUE(state->session_registry->list_clients().empty()) << "its client is removed";
    if (!c.kill) {
      // The game asks for its credential and is answered; nothing is minted that it did not ask
      // for.
      const std::string received = read_file(record);
      // Position 0 means that the answer is the first thing the game receives; nothing may come
      // before it.
      EXPECT_EQ(received.find(R"({"jsonrpc":"2.0","id":1,"result":{"credential":"ovc_child_)"), 0u)
          << received;
      EXPECT_EQ(received.find("session/tokenUpdated"), std::string::npos) << received;
    }
    ASSERT_EQ(logs.find("game process exited; restoring launcher").size(), 1u);
    EXPECT_TRUE(logs.find("paused update worker because pause_during_gameplay is enabled").empty());
  }
}

// The folder scan cannot see these games, so everything that asks whether a game runs must also
// know the processes the launcher started: the list of running games, uninstalling and launch
// links.
TEST_F(GameRoad, AGameRunByAnInterpreterCountsAsRunningWhileItsProcessLives) {
  // Each plays until its file appears. The store game's program is a script, so the process the
  // launcher starts is /bin/sh: nothing runs from under its folder. The added game is a script
  // too, in a folder of its own.
  const fs::path end = home / "end";
  // Installed without the test peer, but install_game makes the bin folder in either case, so the
  // script can be written there.
  install_game({profile("play", "Play", quarn::Platform::linux, "bin/run.sh", {end.string()})},
               false);
  write_file(dir() / "bin/run.sh", "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.05; done\n");
  ::chmod((dir() / "bin/run.sh").c_str(), 0755);
  add_waiting_game("mine", end);
  for (const char* id : {"game", "mine"}) {
    const auto [ok, answer] =
        call("launch_game", R"({"gameId":")" + std::string(id) + R"(","req":{}})");
    ASSERT_TRUE(ok) << answer;
  }
  // Makes sure of the premise: if the scan did find the game, the checks below would pass without
  // showing anything about the tracked process.
  EXPECT_TRUE(orvane::game::find_processes_in_dir(dir()).empty());
  // "other" was not started and is left out of the answer; the ids found come back in the order
  // asked.
  EXPECT_EQ(call("running_games", R"({"gameIds":["game","mine","other"]})").second,
            R"(["game","mine"])");

  // Neither removed nor updated under it, and a launch link does not start a second copy.
  const auto [removed, why] = call("uninstall_app", R"({"appId":"game"})");
  EXPECT_FALSE(removed);
  // The message names the script, not the shell that runs it, so that the user knows the program.
  EXPECT_NE(why.find("Game is still running (run.sh, PID "), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(dir() / "bin/run.sh"));
  LogCapture logs;
  orvane::game::handle_steamvr_launch_link(*state, orvane::game::LaunchLink{"game", std::nullopt});
  EXPECT_EQ(logs.find("steamvr launch: the game is already running").size(), 1u) << logs.dump();
  // Still the two starts from above: the link did not hide the window for a third.
  EXPECT_EQ(app.hidden.load(), 2);

  // Both scripts wait for this one file, so a single write ends both games.
  write_file(end, "");
  ASSERT_TRUE(app.wait_for("game-exited", 2, 60s));
  EXPECT_EQ(call("running_games", R"({"gameIds":["game","mine"]})").second, "[]");
}

// A store game needs a session, a custom game does not. The custom game's script writes down the
// folder it was started in, which shows the real working folder and not only the one in the
// answer.
TEST_F(GameRoad, SignedOutAStoreGameIsRefusedAndACustomGameStartsInItsFolder) {
  install_game({profile("play", "Play")});
  const fs::path where = home / "where";
  const fs::path folder = add_custom_game("mine", "pwd > \"$1\"", {where.string()});
  sign_out();

  // A refusal for want of a session fails the command itself; the error is a JSON string, hence
  // the quotes inside the text.
  EXPECT_EQ(call("launch_game", R"({"gameId":"game","req":{}})"),
            (std::pair<bool, std::string>{false, R"("Not signed in")"}));
  EXPECT_EQ(app.hidden.load(), 0);

  const auto [ok, answer] = call("launch_game", R"({"gameId":"mine","req":{}})");
  ASSERT_TRUE(ok) << answer;
  // The arguments are the game's own and nothing more: a custom game gets no channel argument.
  // With no profile behind it, profile_id is null.
  EXPECT_EQ(answer, R"({"spawned":true,"executable":)" + quoted((folder / "run.sh").string()) +
                        R"(,"args":[)" + quoted(where.string()) + R"(],"env":{},"working_dir":)" +
                        quoted(folder.string()) + R"(,"profile_id":null,"note":null})");
  ASSERT_TRUE(app.wait_for("game-exited", 1, 60s));
  EXPECT_EQ(read_file(where), folder.string() + "\n");
  EXPECT_EQ(app.payloads("game-exited"),
            (std::vector<std::string>{R"({"exit_code":0,"crashed":false})"}));
}

// Tells two kinds of failure apart. A launch that is refused beforehand answers successfully with
// spawned false and a note; one that the system fails to start is an error of the command.
TEST_F(GameRoad, RefusalsAndStartFailuresAreReportedNotSwallowed) {
  // Installed, but the profile's program is not on disk.
  install_game({profile("play", "Play")}, /*with_program=*/false);
  auto [ok, answer] = call("launch_game", R"({"gameId":"game","req":{}})");
  ASSERT_TRUE(ok) << answer;
  const json::Value refused = json::parse(answer).value();
  EXPECT_FALSE(refused.find("spawned")->as_bool());
  EXPECT_TRUE(refused.find("executable")->is_null());
  EXPECT_EQ(refused.find("note")->as_string(),
            "Game files are incomplete - choose Repair files under Game options > Manage install.");
  // The channel argument is in the answer even though nothing was started.
  EXPECT_TRUE(std::regex_match(strings(*refused.find("args")).back(),
                               std::regex(R"(--orvane-launcher-ipc=\d+,\d+)")));

  // A program that cannot be started: the system's own text, and the launcher stays as it was.
  write_file(dir() / "bin/game", "not a program");
  ::chmod((dir() / "bin/game").c_str(), 0644);
  // The file now exists, so the check for missing files passes and the start itself fails, for
  // want of the execute permission.
  std::tie(ok, answer) = call("launch_game", R"({"gameId":"game","req":{}})");
  EXPECT_FALSE(ok);
  // The first letter is left out so that the check does not depend on its case.
  EXPECT_NE(answer.find("ermission denied"), std::string::npos) << answer;

  // An update, a repair or a roll-back that stopped while it put files in place: its program is
  // there, but the folder holds neither version whole, and the note names the page's button.
  std::filesystem::copy_file(ORVANE_FAKE_GAME, dir() / "bin/game",
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod((dir() / "bin/game").c_str(), 0755);
  const auto installation = quarn::new_installation(dir(), quarn::Platform::linux);
  const auto whole = quarn::read_install_state(installation);
  ASSERT_TRUE(whole);
  // The installed version is 1.0.0 throughout, and the target decides the wording: 2.0.0 is newer,
  // so an update; 1.0.0 is equal, so a repair; 0.9.0 is older, so a roll-back.
  const std::pair<std::string, std::string_view> stopped[] = {
      {"2.0.0",
       "The game's last update didn't finish, so its files are partly of the new version. Open "
       "its page in the launcher and choose Resume update."},
      {"1.0.0",
       "The game's last repair didn't finish. Open its page in the launcher and choose Resume "
       "repair."},
      {"0.9.0",
       "The game's last roll-back didn't finish, so its files are partly of the older version. "
       "Open its page in the launcher and choose Resume roll-back."},
  };
  for (const auto& [to, note] : stopped) {
    // Starts from the whole state in each round, so that only this round's mark is on it.
    quarn::InstallState marked = *whole;
    marked.unfinished = quarn::run_under_way(marked.game_id, "1.0.0", to, false);
    ASSERT_TRUE(quarn::write_install_state(installation, marked));
    std::tie(ok, answer) = call("launch_game", R"({"gameId":"game","req":{}})");
    ASSERT_TRUE(ok) << answer;
    const json::Value told = json::parse(answer).value();
    EXPECT_FALSE(told.find("spawned")->as_bool());
    EXPECT_EQ(told.find("note")->as_string(), note);
  }
  // Takes the last mark away again, so that "game" is left as it was installed.
  ASSERT_TRUE(quarn::write_install_state(installation, *whole));

  // Without install state the note names the button the game page shows: "Resume install" where
  // the folder holds files, registered or not, and "Install" where it is empty or absent.
  constexpr std::string_view install =
      "The game isn't installed. Open its page in the launcher and choose Install.";
  constexpr std::string_view resume =
      "The game isn't fully installed - its last install or update didn't finish. Open its page "
      "in the launcher and choose Resume install.";
  // `registered` and `files` vary independently to show that the files decide: "half" is
  // registered but its folder is empty, which gives Install, while "begun" is unregistered and
  // holds a part file, which gives Resume install.
  struct Row {
    const char* id;
    bool registered;
    bool folder;
    bool files;
    std::string_view note;
  };
  for (const Row& row :
       {Row{"other", false, false, false, install}, Row{"half", true, true, false, install},
        Row{"begun", false, true, true, resume}, Row{"kept", true, true, true, resume}}) {
    SCOPED_TRACE(row.id);
    if (row.folder) std::filesystem::create_directories(game_dir(row.id));
    if (row.files) write_file(game_dir(row.id) / "data.pak.ovpart", "part");
    if (row.registered) {
      auto registry = state->launcher_state.lock();
      ASSERT_TRUE(orvane::apps::register_app(*registry, row.id, row.id, game_dir(row.id), "1.0.0"));
    }
    std::tie(ok, answer) =
        call("launch_game", fmt::format(R"({{"gameId":"{}","req":{{}}}})", row.id));
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(json::parse(answer).value().find("note")->as_string(), row.note);
  }
  // Over the whole test no refusal or failed start hid the window or reported an exit for a game
  // that did not run.
  EXPECT_EQ(app.hidden.load(), 0);
  EXPECT_TRUE(app.payloads("game-exited").empty());
}

// A dry run resolves a launch as a real one does but starts nothing, so it shows how settings,
// request and profile are combined, down to the exact text of the answer.
TEST_F(GameRoad, DryRunAndProfileList) {
  install_game(
      {profile("win", "Windows", quarn::Platform::windows, "Game.exe"),
       profile("play", "Play", quarn::Platform::linux, "bin/game", {"-a", "${cache_dir}/m"}),
       profile("vr", "VR", quarn::Platform::linux, "bin/game", {"--vr"})});
  {
    // The block gives the lock back before the commands below are called, since they go by these
    // same settings.
    auto settings = state->settings.lock();
    settings->ugc_cache_dir = "/ugc";
    settings->selected_profiles["game"] = "play";
    // Entered as B, then A, but kept in an ordered map, so the answer below lists A first.
    settings->launch_overrides["game"]["vr"] =
        core::LaunchOverrides{{"--from-options"}, {{"B", "2"}, {"A", "1"}}, "sub", std::nullopt};
    ASSERT_TRUE(core::save_settings(*settings));
  }
  sign_out();  // neither needs a session
  fs::create_directories(dir() / "sub");

  // Windows profiles are not offered here, and the entry has just the id and the name.
  EXPECT_EQ(call("launch_profiles", R"({"gameId":"game"})").second,
            R"([{"id":"play","name":"Play"},{"id":"vr","name":"VR"}])");
  // The request names no profile, so the selected "play" is used. "${cache_dir}/m" becomes
  // "/ugc/m", the request's "x" follows, and the channel argument has words in place of numbers
  // because no pipes are opened.
  EXPECT_EQ(call("dry_run_launch", R"({"gameId":"game","req":{"extra_args":["x"]}})").second,
            R"({"spawned":false,"executable":)" + quoted((dir() / "bin/game").string()) +
                R"(,"args":["-a","/ugc/m","x","--orvane-launcher-ipc=<read>,<write>"],"env":{},)"
                R"("working_dir":)" +
                quoted(dir().string()) +
                R"(,"profile_id":"play","note":"dry-run: no process spawned"})");
  // A request may also be a list, its fields taken by position, the profile id first. The stored
  // options replace "--vr" altogether, and their folder "sub" is taken from the install folder.
  EXPECT_EQ(call("dry_run_launch", R"({"gameId":"game","req":["vr"]})").second,
            R"({"spawned":false,"executable":)" + quoted((dir() / "bin/game").string()) +
                R"(,"args":["--from-options","--orvane-launcher-ipc=<read>,<write>"],)"
                R"("env":{"A":"1","B":"2"},"working_dir":)" +
                quoted((dir() / "sub").string()) +
                R"(,"profile_id":"vr","note":"dry-run: no process spawned"})");
  // With the program gone the executable turns null and the note tells why, while arguments and
  // folder are still resolved.
  fs::remove(dir() / "bin/game");
  EXPECT_EQ(
      call("dry_run_launch", R"({"gameId":"game","req":{}})").second,
      R"({"spawned":false,"executable":null,"args":["-a","/ugc/m",)"
      R"("--orvane-launcher-ipc=<read>,<write>"],"env":{},"working_dir":)" +
          quoted(dir().string()) +
          R"(,"profile_id":"play","note":"Game files are incomplete - choose Repair files under Game options > Manage install."})");
  // An absent extra_args is fine, as above, but an explicit null is refused.
  EXPECT_EQ(call("dry_run_launch", R"({"gameId":"game","req":{"extra_args":null}})").first, false);

  // Not installed, and a custom game.
  EXPECT_EQ(call("launch_profiles", R"({"gameId":"other"})").second,
            R"([{"id":"custom","name":"Custom executable"}])");
  add_custom_game("mine", "true");
  EXPECT_EQ(call("launch_profiles", R"({"gameId":"mine"})").second, "[]");
  const auto custom = call("dry_run_launch", R"({"gameId":"mine","req":{}})").second;
  EXPECT_NE(custom.find(R"("spawned":false)"), std::string::npos);
  EXPECT_NE(custom.find(R"("note":"dry-run: no process spawned")"), std::string::npos) << custom;
  EXPECT_EQ(app.hidden.load(), 0);
}

// Two games pause the same install. Each takes its own hold on it, and the pause may be lifted
// only when the last of them has exited.
TEST_F(GameRoad, TwoGamesHoldAnInstallThatGoesOnOnlyAfterBothExit) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = noise(16000, 40 + i);
  LogCapture logs;
  // The CDN answers two downloads and holds the rest, so the install is surely in the middle of
  // its work when the games start.
  auto install = start_held_install(tree, 2);
  // Has to be set before the launches below, which decide by it whether they pause the install.
  state->settings.lock()->pause_during_gameplay = true;
  const fs::path end_a = home / "end-a", end_b = home / "end-b";
  add_waiting_game("a", end_a);
  add_waiting_game("b", end_b);
  ASSERT_TRUE(call("launch_game", R"({"gameId":"a","req":{}})").first);
  ASSERT_TRUE(call("launch_game", R"({"gameId":"b","req":{}})").first);
  // Read once at launch: turning it off now does not let the install go on.
  state->settings.lock()->pause_during_gameplay = false;

  // The request waits, and says so, rather than answering paused.
  ASSERT_TRUE(eventually([&] { return held_said(); })) << logs.dump();
  // From here on the CDN holds nothing back, so only the games keep the install from finishing.
  cdn->release();
  EXPECT_FALSE(install->ready());

  write_file(end_a, "");
  ASSERT_TRUE(app.wait_for("game-exited", 1, 60s));
  // The pause is lifted before the exit is told, and only by the last game.
  EXPECT_TRUE(quarn::is_paused(*state->install_job.lock())) << "the other game still plays";
  // The first exit must not even log a resume, as the second game's hold is still there.
  EXPECT_TRUE(logs.find("resumed update worker after game exit (auto-pause)").empty());

  write_file(end_b, "");
  ASSERT_TRUE(app.wait_for("game-exited", 2, 60s));
  const auto [ok, answer] = install->wait();
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(installed_after(answer), "1.0.0") << answer;
  // Being stopped half-way must not leave a file cut short or mixed up, so the contents are
  // compared and not only the version.
  for (const auto& [rel, content] : tree) EXPECT_EQ(read_file(dir() / rel), content) << rel;
  // One pause for each game but a single resume, logged by the one that exits last.
  EXPECT_EQ(logs.find("paused update worker because pause_during_gameplay is enabled").size(), 2u);
  EXPECT_EQ(logs.find("resumed update worker after game exit (auto-pause)").size(), 1u);
  EXPECT_EQ(logs.find("install: requested").size(), 1u) << "one request, gone on with";
  EXPECT_EQ(logs.find("install: resuming after gameplay").size(), 1u);
}

// The other order: the game plays first and the install is requested afterwards. It has to wait at
// its very start, so the CDN needs no holding back here.
TEST_F(GameRoad, AnInstallStartedWhileAGamePlaysWaitsForItToExit) {
  Tree tree;
  for (int i = 0; i < 3; ++i) tree["f" + std::to_string(i)] = noise(16000, 80 + i);
  publish(tree, "1.0.0");
  state->settings.lock()->pause_during_gameplay = true;
  const fs::path end = home / "end";
  add_waiting_game("a", end);
  ASSERT_TRUE(call("launch_game", R"({"gameId":"a","req":{}})").first);
  LogCapture logs;
  auto install = start_install();
  // Held before it asks the store for anything.
  ASSERT_TRUE(eventually([&] { return held_said(); })) << logs.dump();
  // A request at the store would mean that the install had begun its work before it looked whether
  // a game plays.
  EXPECT_EQ(store->count("manifest"), 0u);
  EXPECT_FALSE(install->ready());

  write_file(end, "");
  const auto [ok, answer] = install->wait();
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(installed_after(answer), "1.0.0") << answer;
  for (const auto& [rel, content] : tree) EXPECT_EQ(read_file(dir() / rel), content) << rel;
  // The request that was waiting goes on by itself; nobody asks for the install a second time.
  EXPECT_EQ(logs.find("install: resuming after gameplay").size(), 1u);
}

// A stop by the user outranks the going on after a game. In the second row the user starts the
// install again, and then it is this new request, not the stopped one, that goes on when the game
// exits.
TEST_F(GameRoad, AnInstallTheUserStoppedIsNotGoneOnWithByAGameExit) {
  Tree tree;
  for (int i = 0; i < 4; ++i) tree["f" + std::to_string(i)] = noise(16000, 60 + i);
  state->settings.lock()->pause_during_gameplay = true;
  struct Case {
    const char* name;
    bool again;             // started again by hand while the game plays, after the stop
    // 1 for the stopped request alone, 2 when it is followed by the one started by hand. An
    // install revived by the exit must not add to it.
    std::size_t requested;  // install requests in all
  } cases[] = {{"paused by the user", false, 1}, {"started again while the game plays", true, 2}};
  // Numbers the games, their end files and the exits over both rows, since the events of the first
  // row are still recorded in the second.
  std::size_t played = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto install = start_held_install(tree, 1);
    const fs::path end = home / ("end-" + std::to_string(++played));
    add_waiting_game("g" + std::to_string(played), end);
    ASSERT_TRUE(
        call("launch_game", R"({"gameId":"g)" + std::to_string(played) + R"(","req":{}})").first);
    // Held messages add up too: the first row sends one, so the second row waits for 2 here and
    // for 3 once the install is started again.
    ASSERT_TRUE(eventually([&] { return held_said(played); })) << logs.dump();
    // The user's Pause ends the waiting request, paused.
    ASSERT_TRUE(call("cancel_install", R"({"discard":false})").first);
    // A stop is not an error: the command succeeds and says that the install is paused.
    const auto [stopped, answer] = install->wait();
    ASSERT_TRUE(stopped) << answer;
    EXPECT_NE(answer.find(R"("paused":true)"), std::string::npos) << answer;
    // Released only after the stop has been answered, so that the stopped install could not finish
    // in the meantime.
    cdn->release();
    std::shared_ptr<orvane::testing::Answer> again;
    // Started again while the game plays, it waits like the others.
    if (c.again) {
      again = start_install();
      ASSERT_TRUE(eventually([&] { return held_said(played + 1); })) << logs.dump();
    }
    write_file(end, "");
    ASSERT_TRUE(app.wait_for("game-exited", played, 60s));
    // In the first row there is no request left that could go on, so the exit must pass without a
    // resume in the log.
    if (again) {
      const auto [ok, done] = again->wait();
      ASSERT_TRUE(ok) << done;
      EXPECT_EQ(installed_after(done), "1.0.0") << done;
      EXPECT_EQ(logs.find("install: resuming after gameplay").size(), 1u);
    } else {
      EXPECT_TRUE(logs.find("install: resuming after gameplay").empty());
    }
    EXPECT_EQ(logs.find("install: requested").size(), c.requested);
    // The game's exit lifts its hold even with no install waiting; a hold left behind would stop
    // every later install.
    EXPECT_FALSE(quarn::is_paused(*state->install_job.lock()))
        << "the shared pause is lifted all the same";
  }
}

// The program started here is only a bootstrapper that starts the real game, so it gets no pipes.
// The launcher notes instead which program to expect, and the test reads that note.
TEST_F(GameRoad, AStartThroughEasyAntiCheatHasNoChannelAndIsExpected) {
  const fs::path fds = home / "fds";
  install_game({profile("play", "Play", quarn::Platform::linux, "EACLauncher.exe",
                        {"--fds-out=" + fds.string()})});
  // install_game puts the peer at bin/game, but this profile runs EACLauncher.exe, so a second
  // copy is needed under that name.
  fs::copy_file(ORVANE_FAKE_GAME, dir() / "EACLauncher.exe");
  fs::create_directories(dir() / "EasyAntiCheat");
  write_file(dir() / "EasyAntiCheat/Settings.json", R"({"executable":"bin/Real.exe"})");
  LogCapture logs;
  const auto [ok, answer] = call("launch_game", R"({"gameId":"game","req":{}})");
  ASSERT_TRUE(ok) << answer;
  // The closing bracket right after the profile's argument is part of the check: a channel
  // argument would stand between them.
  EXPECT_NE(answer.find(R"("args":[)" + quoted("--fds-out=" + fds.string()) + "]"),
            std::string::npos)
      << answer;
  const auto expected = state->eac_handoffs.entries();
  ASSERT_EQ(expected.size(), 1u);
  // Only the last part of "bin/Real.exe" from the settings file is kept, as a process is
  // recognised by its program's name.
  EXPECT_EQ(expected[0].image_name, "Real.exe");
  EXPECT_EQ(expected[0].game_id, "game");
  const auto started =
      logs.find("started the game through Easy Anti-Cheat; expecting it on the session channel");
  ASSERT_EQ(started.size(), 1u);
  // The log and the noted entry must name the same process, the bootstrapper that was started.
  EXPECT_EQ(started[0].field("bootstrapper"), std::to_string(expected[0].pid));
  // No client is registered at the start; the expected program has yet to come to the channel.
  EXPECT_TRUE(state->session_registry->list_clients().empty());
  ASSERT_TRUE(app.wait_for("game-exited", 1, 60s));
  EXPECT_EQ(read_file(fds), R"({"fds":[0,1,2]})");
}

// Where a program may lie is checked when the launch is resolved, so a dry run is enough and
// nothing outside the folder is ever started. The user gets the ordinary note about a missing
// profile; the real reason goes to the log.
TEST_F(GameRoad, AProgramOutsideTheInstallFolderIsRefusedWithAWarning) {
  const std::string no_profile =
      "No launch profile available for this platform yet - re-check for updates to refresh it, or "
      "set a custom executable under Game options > Launch options.";
  struct Case {
    // /usr/bin/true is an absolute path, which a profile may not use at all. In the last row the
    // profile's own program is in place, yet the refused custom one is not replaced by it.
    std::string exe;
    std::optional<std::string> custom;  // the launch options' executable
    const char* warning;
  } cases[] = {
      {"../game", std::nullopt, "launch blocked: profile executable escapes the install directory"},
      {"/usr/bin/true", std::nullopt,
       "launch blocked: profile executable escapes the install directory"},
      {".", std::nullopt, "launch blocked: profile executable escapes the install directory"},
      {"bin/game", "../run.sh", "launch blocked: custom executable escapes the install directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    install_game({profile("play", "Play", quarn::Platform::linux, c.exe)});
    {
      auto settings = state->settings.lock();
      // Drops what an earlier row stored, so that only a row with a custom executable has launch
      // options.
      settings->launch_overrides.clear();
      if (c.custom)
        settings->launch_overrides["game"]["play"] = {{}, {}, "../elsewhere", *c.custom};
    }
    LogCapture logs;
    const auto [ok, answer] = call("dry_run_launch", R"({"gameId":"game","req":{}})");
    ASSERT_TRUE(ok);
    const json::Value dry = json::parse(answer).value();
    EXPECT_EQ(dry.find("note")->as_string(), no_profile);
    // The last row's options also ask for "../elsewhere" as working folder; that falls back to the
    // install folder instead of being followed.
    EXPECT_EQ(dry.find("working_dir")->as_string(), dir().string()) << "never outside either";
    const auto warned = logs.find(c.warning);
    ASSERT_EQ(warned.size(), 1u) << logs.dump();
    // The warning has the path as it was configured, such as "../run.sh", so that it can be found
    // again in the profile or the settings.
    EXPECT_EQ(warned[0].field("executable"), c.custom.value_or(c.exe));
  }
}
