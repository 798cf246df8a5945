#pragma once

// A signed-in launcher state in a temporary home (the updates fixture) with a way to install a
// store game whose program is the session channel's test peer, and to add custom games.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/installed_registry.hpp"
#include "game/process_scan.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "quarn-core/state/install_state.hpp"
#include "tests/updates/updates_fixture.hpp"

namespace orvane::testing {

class GameRoad : public UpdatesRoad {
 protected:
  // Every game a test left running is ended, and its watcher has reported it, before the state
  // the watcher uses goes.
  void TearDown() override {
    for (const auto& folder : {home / "lib", home / "custom"}) {
      for (const auto& p : game::find_processes_in_dir(folder))
        ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    }
    const auto started = static_cast<std::size_t>(app.hidden.load());
    EXPECT_TRUE(app.wait_for("game-exited", started, std::chrono::seconds(60)));
    UpdatesRoad::TearDown();
  }

  static quarn::LaunchProfile profile(std::string id, std::string name,
                                      quarn::Platform platform = quarn::Platform::linux,
                                      std::optional<std::string> exe = "bin/game",
                                      std::vector<std::string> args = {}) {
    return {std::move(id), std::move(name), platform, std::move(exe), std::move(args), {}, {}};
  }

  std::filesystem::path game_dir(const std::string& id) const { return home / "lib" / id; }

  // A game ("game" unless told) recorded as installed with these profiles; its bin/game is a
  // copy of the test peer (a copy, so that the running-process scan finds it under the install
  // folder).
  void install_game(std::vector<quarn::LaunchProfile> profiles, bool with_program = true,
                    const std::string& id = "game", const std::string& name = "Game") {
    const auto folder = game_dir(id);
    std::filesystem::create_directories(folder / "bin");
    quarn::InstallState s;
    s.version = "1.0.0";
    s.game_id = id;
    s.branch = "main";
    s.config.launch = std::move(profiles);
    ASSERT_TRUE(
        quarn::write_install_state(quarn::new_installation(folder, quarn::Platform::linux), s));
    if (with_program) {
      std::filesystem::copy_file(ORVANE_FAKE_GAME, folder / "bin/game",
                                 std::filesystem::copy_options::overwrite_existing);
      ::chmod((folder / "bin/game").c_str(), 0755);
    }
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(apps::register_app(*registry, id, name, folder, "1.0.0"));
  }

  // The arguments of a running process, from /proc.
  static std::vector<std::string> command_line(std::uint32_t pid) {
    const std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\0') continue;
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
    return out;
  }

  // A custom game running `script` with /bin/sh, kept in a folder of its own.
  std::filesystem::path add_custom_game(const std::string& id, const std::string& script,
                                        std::vector<std::string> args = {}) {
    const auto folder = home / "custom" / id;
    std::filesystem::create_directories(folder);
    write_file(folder / "run.sh", "#!/bin/sh\n" + script + "\n");
    ::chmod((folder / "run.sh").c_str(), 0755);
    core::CustomGame game{id, "Custom " + id, folder / "run.sh", std::move(args), {}, {}};
    state->settings.lock()->custom_games.push_back(std::move(game));
    return folder;
  }

  // A custom game that plays until the file `end` appears.
  void add_waiting_game(const std::string& id, const std::filesystem::path& end) {
    add_custom_game(id, "while [ ! -e \"$1\" ]; do sleep 0.05; done", {end.string()});
  }

  // An install of "game" (files of 16000 bytes) that runs with the CDN holding its requests
  // after the first `answered`, once those have come.
  std::shared_ptr<Answer> start_held_install(const Tree& tree, std::size_t answered) {
    publish(tree, "1.0.0");
    // Requests of earlier installs in the same test are still recorded: count from here.
    const std::size_t before = cdn->requests_under("/depot/").size();
    cdn->hold_after(answered);
    auto install = start("install_updates", R"({"gameId":"game","displayName":"Game"})");
    EXPECT_TRUE(cdn->wait_for("/depot/", before + answered + 1, std::chrono::seconds(60)));
    return install;
  }

  std::shared_ptr<Answer> start_install() {
    return start("install_updates", R"({"gameId":"game","displayName":"Game"})");
  }
  // The version an install's answer says is installed now, or "none".
  static std::string installed_after(const std::string& answer) {
    const auto v = platform::json::parse(answer);
    const platform::json::Value* after = v ? v->find("installed_version_after") : nullptr;
    return after != nullptr && after->is_string() ? after->as_string() : "none";
  }
  // Whether the interface was told at least `times` times that an install waits for the games
  // that play.
  bool held_said(std::size_t times = 1) const {
    const auto events = app.payloads("update-progress");
    return static_cast<std::size_t>(
               std::ranges::count(events, std::string(R"({"kind":"held"})"))) >= times;
  }

  void sign_out() { *state->session.lock() = auth::Session{}; }
};

}  // namespace orvane::testing
