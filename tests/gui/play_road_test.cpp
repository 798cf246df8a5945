// Playing from the launcher's real window: a sandbox game whose program is the session channel's
// test peer is installed and launched from its page, gets its channel and, asking over its pipes,
// a credential, shows Running, exits with code 3 and leaves the page idle again; its launch
// options are saved to settings.json and reset; an added game is launched. A sandbox game whose
// program is a shell script shows Running from its launch to its exit. Screenshots of the running
// games' pages and of the options dialog are kept in the build folder.
#include <algorithm>

#include "gui/sandbox_road.hpp"
#include "support/secret_service.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/window_manager.hpp"

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::files_of;
using orvane::testing::read_file;
using orvane::testing::WebDriverSession;
namespace fs = std::filesystem;
namespace json = orvane::platform::json;

namespace {

class PlayRoad : public orvane::testing::SandboxRoad {
 protected:
  PlayRoad()
      : SandboxRoad({"--play-program", ORVANE_FAKE_GAME, "--play-arg", "--record={work}/record",
                     "--play-arg", "--fds-out={work}/fds", "--play-arg", "--exit-file={work}/end",
                     "--play-arg", "--exit=3", "--play-arg",
                     R"(--send={"jsonrpc":"2.0","id":1,"method":"session/getToken"})"},
                    "Sandbox One|Sandbox Two|Sandbox Play") {}

  // The arguments of the processes whose program lies in `dir`, from /proc.
  static std::vector<std::vector<std::string>> programs_in(const fs::path& dir) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string pid = e.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (ec || exe.parent_path() != dir) continue;
      std::vector<std::string> argv;
      std::string arg;
      for (char c : read_file(e.path() / "cmdline")) {
        if (c != '\0') {
          arg += c;
          continue;
        }
        argv.push_back(arg);
        arg.clear();
      }
      out.push_back(std::move(argv));
    }
    return out;
  }

  std::string saved_launch_overrides() {
    const auto doc =
        json::parse(read_file(home.path() / ".local/share/Orvane Launcher/settings.json")).value();
    const json::Value* all = doc.find("launch_overrides");
    const json::Value* game = all != nullptr ? all->find("sandbox-play") : nullptr;
    return game != nullptr ? json::to_compact(*game) : "none";
  }

  // An unlocked keyring, so that the started game's credential is kept without a prompt.
  orvane::testing::SecretService keyring{home.path()};
  // A panel that shows the launcher's tray icon, to which the window hides while a game plays.
  orvane::testing::StatusNotifierWatcher tray;

  // Types into the first input or text area the expression finds, as React sees typing.
  bool fill(WebDriverSession& s, std::string_view element, std::string_view value) {
    return run(s,
               "const e = " + std::string(element) +
                   "; if (!e) return false;"
                   "const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype"
                   " : HTMLInputElement.prototype;"
                   "Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, '" +
                   std::string(value) +
                   "');"
                   "e.dispatchEvent(new Event('input', { bubbles: true })); return true;") ==
           "true";
  }

  bool visible(WebDriverSession& s) {
    const json::Value r = s.invoke("plugin:window|is_visible");
    const json::Value* ok = r.find("ok");
    return ok != nullptr && ok->is_bool() && ok->as_bool();
  }
};

// The window's state as the launcher has it: "shown", "minimised" or "hidden".
std::string window_state(WebDriverSession& s) {
  const auto yes = [&](const char* command) {
    return json::to_compact(s.invoke(command)) == R"({"ok":true})";
  };
  if (!yes("plugin:window|is_visible")) return "hidden";
  return yes("plugin:window|is_minimized") ? "minimised" : "shown";
}

// Sandbox Play as a shell script that plays until the work folder's "end" appears.
class ScriptPlayRoad : public orvane::testing::SandboxRoad {
 protected:
  ScriptPlayRoad()
      : SandboxRoad(
            {"--play-program", ORVANE_FIXTURES "/script-game.sh", "--play-arg", "{work}/end"},
            "Sandbox One|Sandbox Two|Sandbox Play") {}
};

}  // namespace

TEST_F(PlayRoad, LaunchGivesTheGameItsChannelThenTheOptionsAndAnAddedGame) {
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(tray.ready());
  auto s = open_window();
  ASSERT_TRUE(install_from_page(*s, "Sandbox Play")) << page(*s);
  const fs::path dir = install_dir("sandbox-play");

  // Launch: the game gets its two pipes, over which it asks for its credential.
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return fs::exists(work.path() / "fds"); }, 60s));
  const auto running = programs_in(dir / "bin");
  ASSERT_EQ(running.size(), 1u);
  std::smatch m;
  const std::string channel = running[0].back();
  ASSERT_TRUE(std::regex_match(channel, m, std::regex(R"(--orvane-launcher-ipc=(\d+),(\d+))")))
      << channel;
  // Only the channel's two ends beside 0, 1 and 2 reach it.
  const int a = std::stoi(m[1]), b = std::stoi(m[2]);
  EXPECT_EQ(read_file(work.path() / "fds"), R"({"fds":[0,1,2,)" + std::to_string(std::min(a, b)) +
                                                "," + std::to_string(std::max(a, b)) + "]}");
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(work.path() / "record") &&
               read_file(work.path() / "record").find("ovc_child_") != std::string::npos;
      },
      60s));
  EXPECT_EQ(
      read_file(work.path() / "record").find(R"({"jsonrpc":"2.0","id":1,"result":{"credential":)"),
      0u)
      << read_file(work.path() / "record");
  EXPECT_TRUE(eventually([&] { return !visible(*s); })) << "the window hides while it plays";
  ASSERT_TRUE(eventually([&] { return main_button(*s).starts_with("Running"); }, 30s))
      << main_button(*s);
  s->invoke("plugin:window|show");
  screenshot(*s, "play-game-running.png");

  // It ends with code 3: a crash in the log, the window back and the page idle.
  orvane::testing::write_file(work.path() / "end", "");
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  EXPECT_TRUE(eventually([&] { return visible(*s); })) << "the window comes back";
  std::string log;
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : fs::directory_iterator(home.path() / ".config/Orvane/logs"))
      log += read_file(e.path());
    return log.find("game process exited; restoring launcher") != std::string::npos;
  }));
  EXPECT_NE(log.find("GameExited { exit_code: Some(3), crashed: true }"), std::string::npos);

  // Launch options: saved as settings.json keeps them, and gone again once reset.
  ASSERT_TRUE(click(*s, "byText('button', 'Game options')"));
  ASSERT_TRUE(eventually([&] {
    return click(*s,
                 "[...document.querySelectorAll('[role=dialog] nav button')].find((b) => "
                 "b.textContent.trim() === 'Launch options')");
  }));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Edit launch options')"); }));
  ASSERT_TRUE(fill(*s, "[...document.querySelectorAll('[role=dialog] textarea')][0]",
                   "--fast\\n--windowed"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Save')"); }));
  ASSERT_TRUE(eventually([&] { return saved_launch_overrides() != "none"; }))
      << saved_launch_overrides();
  EXPECT_EQ(
      saved_launch_overrides(),
      R"({"default":{"args":["--fast","--windowed"],"env":{},"executable":"bin/sandbox-play"}})");
  screenshot(*s, "play-game-options.png");
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Reset to defaults')"); }));
  EXPECT_TRUE(eventually([&] { return saved_launch_overrides() == "none"; }))
      << saved_launch_overrides();

  // An added game: a relative executable is refused with the native text, then a script starts
  // in its own folder.
  const fs::path script_dir = work.path() / "script game";
  fs::create_directories(script_dir);
  // "ran" appears whole: a shell's redirection makes the file before the line is written.
  orvane::testing::write_file(script_dir / "run.sh",
                              "#!/bin/sh\npwd > ran.part && mv ran.part ran\n");
  fs::permissions(script_dir / "run.sh", fs::perms::owner_all);
  ASSERT_TRUE(click(*s, "byText('[role=dialog] button', 'Done')"));
  ASSERT_TRUE(open_nav(*s, "Settings"));
  ASSERT_TRUE(eventually([&] {
    return click(*s,
                 "[...document.querySelectorAll('nav[aria-label=\"Settings sections\"] button')]"
                 ".find((b) => b.textContent.trim() === 'Library')");
  }));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Add a game…')"); }));
  const std::string add = "byText('[role=dialog] button', 'Add to library')";
  ASSERT_TRUE(eventually([&] { return run(*s, "return !!" + add + "?.disabled;") == "true"; }))
      << "nothing to add yet";
  ASSERT_TRUE(
      fill(*s, "document.querySelector('[placeholder=\"Shown in the library\"]')", "Script Game"));
  const std::string exe =
      "document.querySelector('[placeholder=\"/home/you/Games/MyGame/MyGame.x86_64\"]')";
  ASSERT_TRUE(fill(*s, exe, "games/run"));
  ASSERT_TRUE(eventually([&] { return click(*s, add); }));
  ASSERT_TRUE(eventually([&] {
    return run(*s,
               "return document.querySelector('[role=dialog] [role=alert]')?.textContent ?? '';")
               .find("games/run is not an absolute path") != std::string::npos;
  })) << page(*s);
  ASSERT_TRUE(fill(*s, exe, (script_dir / "run.sh").string()));
  ASSERT_TRUE(click(*s, add));
  ASSERT_TRUE(eventually([&] { return open_game(*s, "Script Game"); })) << page(*s);
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return fs::exists(script_dir / "ran"); }, 30s));
  EXPECT_EQ(read_file(script_dir / "ran"), script_dir.string() + "\n");
  EXPECT_TRUE(eventually([&] { return visible(*s); })) << "back once it has ended";
}

TEST_F(ScriptPlayRoad, AGameRunByAScriptShowsRunningUntilItExits) {
  auto s = open_window();
  ASSERT_TRUE(install_from_page(*s, "Sandbox Play")) << page(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));

  // The launcher counts the script it started as running, and the page follows it: no second
  // copy can be started from it.
  const std::string running = R"({"ok":["sandbox-play"]})";
  ASSERT_TRUE(eventually(
      [&] {
        return json::to_compact(s->invoke("running_games", R"({"gameIds":["sandbox-play"]})")) ==
               running;
      },
      30s));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Running (disabled)"; }, 30s))
      << main_button(*s);
  EXPECT_FALSE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  s->invoke("plugin:window|show");
  screenshot(*s, "play-script-game-running.png");

  orvane::testing::write_file(work.path() / "end", "");
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  EXPECT_EQ(json::to_compact(s->invoke("running_games", R"({"gameIds":["sandbox-play"]})")),
            R"({"ok":[]})");
}

// Where no tray icon shows, nothing could bring a hidden window back during play: the window is
// minimised instead, and shown again once the game has ended.
TEST_F(ScriptPlayRoad, WithNoTrayIconTheWindowIsMinimisedWhileAGamePlays) {
  orvane::testing::WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  auto s = open_window();
  ASSERT_TRUE(install_from_page(*s, "Sandbox Play")) << page(*s);
  ASSERT_EQ(window_state(*s), "shown");
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Running (disabled)"; }, 30s))
      << main_button(*s);
  EXPECT_TRUE(eventually([&] { return window_state(*s) == "minimised"; })) << window_state(*s);

  orvane::testing::write_file(work.path() / "end", "");
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  EXPECT_TRUE(eventually([&] { return window_state(*s) == "shown"; })) << window_state(*s);
}

TEST_F(ScriptPlayRoad, RepairAndUninstallWaitForTheGameToCloseAndThePageKeepsItsRealState) {
  auto s = open_window();
  ASSERT_TRUE(install_from_page(*s, "Sandbox Play")) << page(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Running (disabled)"; }, 30s))
      << main_button(*s);
  s->invoke("plugin:window|show");

  // While it runs, Manage install offers neither, and says why.
  ASSERT_TRUE(click(*s, "byText('button', 'Game options')"));
  ASSERT_TRUE(eventually(
      [&] { return click(*s, "byText('[role=dialog] nav button', 'Manage install')"); }));
  const std::string reason = "Close Sandbox Play first to repair or uninstall it.";
  ASSERT_TRUE(eventually([&] {
    return run(*s, "return shown('[data-testid=\"manage-reason\"]') ?? '';") == reason;
  })) << page(*s);
  for (const char* name : {"Repair files", "Uninstall"}) {
    const std::string button = "byText('[role=dialog] button', '" + std::string(name) + "')";
    EXPECT_EQ(run(*s, "return " + button + "?.disabled ?? 'none';"), "true") << name;
    EXPECT_EQ(run(*s, "return " + button + "?.title ?? 'none';"), reason) << name;
    EXPECT_FALSE(click(*s, button)) << name;
  }
  screenshot(*s, "play-manage-install-while-running.png");
  ASSERT_TRUE(click(*s, "byText('[role=dialog] button', 'Done')"));

  // Asked anyway, the launcher refuses both and changes nothing; checks asked at the same time
  // all answer with the install as it is.
  for (const auto& [command, args] :
       {std::pair{"install_updates", R"({"gameId":"sandbox-play","displayName":"Sandbox Play"})"},
        std::pair{"uninstall_app", R"({"appId":"sandbox-play"})"}}) {
    const json::Value refused = s->invoke(command, args);
    ASSERT_NE(refused.find("error"), nullptr) << json::to_compact(refused);
    EXPECT_TRUE(refused.find("error")->as_string().starts_with("Sandbox Play is still running"))
        << json::to_compact(refused);
  }
  const json::Value checks = s->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const check = () => window.__ORVANE__.invoke('check_for_updates', { gameId: "
      "'sandbox-play', fresh: false });"
      "Promise.all([check(), check(), check(), check()]).then((all) => done(all.map((r) => "
      "r.kind)), (e) => done(String(e)));");
  EXPECT_EQ(json::to_compact(checks), R"(["up_to_date","up_to_date","up_to_date","up_to_date"])");

  // Once it has closed, the page is the installed game's again, and stays so when opened anew:
  // nothing to discard.
  orvane::testing::write_file(work.path() / "end", "");
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  const std::string notice = "return !!document.querySelector('[data-testid=\"discard-notice\"]');";
  EXPECT_EQ(status_text(*s), "Up to date");
  EXPECT_EQ(run(*s, notice), "false") << page(*s);
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 30s)) << main_button(*s);
  ASSERT_TRUE(open_game(*s, "Sandbox Play"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 30s)) << main_button(*s);
  EXPECT_EQ(status_text(*s), "Up to date");
  EXPECT_EQ(run(*s, notice), "false") << page(*s);
}

TEST_F(ScriptPlayRoad, AnInstallStartedWhileAGamePlaysWaitsForItWithPauseDuringGameplayOn) {
  auto s = open_window();
  // The setting, switched on where the user finds it.
  ASSERT_TRUE(open_nav(*s, "Settings"));
  ASSERT_TRUE(eventually([&] {
    return click(*s, "byText('nav[aria-label=\"Settings sections\"] button', 'Library')");
  }));
  const std::string pause_switch =
      "document.getElementById([...document.querySelectorAll('label')].find((l) => "
      "l.textContent.trim() === 'Pause downloads while a game is running')?.htmlFor)";
  ASSERT_TRUE(eventually([&] { return click(*s, pause_switch); })) << page(*s);
  ASSERT_TRUE(eventually([&] {
    return run(*s, "return " + pause_switch + "?.getAttribute('aria-checked') ?? 'none';") ==
           "true";
  }));

  ASSERT_TRUE(install_from_page(*s, "Sandbox Play")) << page(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Running (disabled)"; }, 30s))
      << main_button(*s);
  s->invoke("plugin:window|show");

  // Another game's install, asked for while the first plays, waits for it and says so.
  const std::uint64_t chunks_before = get("/__sandbox/cdn").find("chunks")->as_uint();
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually(
      [&] { return status_text(*s) == "Paused Sandbox One while a game is running"; }, 60s))
      << page(*s);
  EXPECT_EQ(main_button(*s), "Paused (disabled)");
  EXPECT_EQ(get("/__sandbox/cdn").find("chunks")->as_uint(), chunks_before)
      << "nothing is fetched while it waits";
  EXPECT_TRUE(installed_version("sandbox-one").empty());
  EXPECT_EQ(run(*s, "return shown('section[aria-label=\"Download\"] h3') ?? 'none';"),
            "Paused while a game is running")
      << page(*s);
  screenshot(*s, "play-install-held-for-the-game.png");

  // Once the game has closed, it goes on by itself to the end.
  orvane::testing::write_file(work.path() / "end", "");
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(main_button(*s), "Launch");
  EXPECT_EQ(installed_version("sandbox-one"), "1.0.0");
  EXPECT_EQ(files_of(install_dir("sandbox-one")), files_of(trees["sandbox-one@1.0.0"]));
  EXPECT_TRUE(finished_card(*s).starts_with("Installed 1.0.0")) << finished_card(*s);
}
