// The launcher binary started as a user would start it, in a fresh temporary home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "fakes/fake_store_api.hpp"
#include "platform/json/parse.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using orvane::testing::ProcessResult;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::run_process_until;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

class Startup : public ::testing::Test {
 protected:
  TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"NO_COLOR", "1"},
                                         // The listing refresh of a launcher reaches loopback only.
                                         {"PELLIX__KIV__REGISTRY_URL", "http://127.0.0.1:9"}};

  void SetUp() override {
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
  }

  std::filesystem::path settings_path() const {
    return home / ".local/share/Orvane Launcher/settings.json";
  }
  std::filesystem::path log_dir() const { return home / ".config/Orvane/logs"; }

  // Starts the launcher and, once its window is up, asks it to quit. A run whose log level
  // hides the ready line is asked after `limit`.
  ProcessResult launch(const std::vector<std::string>& args = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> argv{ORVANE_LAUNCHER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env, std::string(": launcher ready"), limit);
  }
};

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

bool has_line(const std::string& out, std::string_view message) {
  return out.find(std::string(": ") + std::string(message)) != std::string::npos;
}

// The files beside `file` whose names begin with its name and `suffix`.
std::vector<std::filesystem::path> siblings(const std::filesystem::path& file,
                                            std::string_view suffix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().starts_with(file.filename().string() + std::string(suffix)))
      out.push_back(e.path());
  }
  return out;
}

// The temporary files that interrupted saves of `file` leave.
std::vector<std::filesystem::path> save_temporaries(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("." + file.filename().string() + ".") && name.ends_with(".tmp"))
      out.push_back(e.path());
  }
  return out;
}

}  // namespace

TEST_F(Startup, FirstStartWritesTheDefaultSettingsExactly) {
  // Without NO_COLOR: standard output goes to a pipe here, as to a file, and takes no colour.
  env.erase("NO_COLOR");
  const ProcessResult r = launch();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string golden = read_file(std::filesystem::path(ORVANE_FIXTURES) / "default-settings.json");
  EXPECT_EQ(read_file(settings_path()), replace_all(golden, "@HOME@", home.path().string()));
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Orvane Launcher/library/state.json"));
  EXPECT_TRUE(has_line(r.out, "file logging enabled")) << r.out;
  EXPECT_TRUE(has_line(r.out, "starting Orvane launcher app_config=\"AppConfig { api: ApiConfig {"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "loaded persistent settings + state")) << r.out;
  EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << r.out;
  // The day's file holds the same records, without colour.
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(log_dir())) logged += read_file(e.path());
  EXPECT_TRUE(has_line(logged, "loaded persistent settings + state")) << logged;
  EXPECT_EQ(logged.find("\x1b["), std::string::npos);
}

// A first start's settings reach the disk, but after the window's web view has made its data
// folder: their write and flushes do not hold the first frame back.
TEST_F(Startup, FirstStartSavesItsSettingsAfterTheWindowIsUp) {
  const auto data_root = settings_path().parent_path();
  std::filesystem::create_directories(data_root);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, data_root.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const ProcessResult r = launch();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The events of the run, in the order the folder saw them.
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0) names.emplace_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  const auto at = [&](std::string_view name) {
    return std::ranges::find(names, name) - names.begin();
  };
  ASSERT_LT(at("webview"), std::ssize(names)) << "the web view made no data folder";
  ASSERT_LT(at("settings.json"), std::ssize(names)) << "settings.json was never put in place";
  EXPECT_GT(at("settings.json"), at("webview"));
  EXPECT_GT(at("library"), at("webview")) << "state.json's folder was made before the window";
  const std::string golden = read_file(std::filesystem::path(ORVANE_FIXTURES) / "default-settings.json");
  EXPECT_EQ(read_file(settings_path()), replace_all(golden, "@HOME@", home.path().string()));
  EXPECT_TRUE(std::filesystem::exists(data_root / "library/state.json"));
}

TEST_F(Startup, OneShotSwitchesEndTheProcess) {
  // Both switches: only the SteamVR one runs, so settings.json is not even read.
  ProcessResult both = launch({"--remove-shortcuts", "--steamvr-unregister"});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(std::filesystem::exists(log_dir()));

  // A switch counts only as the whole argument.
  ProcessResult near = launch({"--remove-shortcuts=1"});
  EXPECT_EQ(near.exit_code, 0);
  EXPECT_TRUE(has_line(near.out, "loaded persistent settings + state")) << near.out;

  // Shortcut removal saves the settings unchanged, when they hold shortcut state.
  const std::string with_shortcuts =
      R"({"default_install_dir": "/g", "game_shortcuts": {"a": {"desktop": "deleted", "start_menu": "unplaced"}}})";
  write_file(settings_path(), with_shortcuts);
  ProcessResult remove = launch({"--remove-shortcuts"});
  EXPECT_EQ(remove.exit_code, 0);
  EXPECT_NE(read_file(settings_path()), with_shortcuts);
  EXPECT_NE(read_file(settings_path()).find("\"desktop\": \"deleted\""), std::string::npos);
}

TEST_F(Startup, HelpPrintsTheSwitchesAndCreatesNothing) {
  for (const std::string help : {"--help", "-h"}) {
    // Beside a switch that would otherwise do its job, and before a link.
    const ProcessResult r = launch({"--remove-shortcuts", help, "ov-launcher://launch/x"});
    EXPECT_EQ(r.exit_code, 0) << help << r.err;
    for (const char* named :
         {"Usage: orvane-launcher", "--steamvr-unregister", "--remove-shortcuts",
          "--handle-launch-link", "ov-launcher://", "--help"}) {
      EXPECT_NE(r.out.find(named), std::string::npos) << help << " names " << named << "\n"
                                                      << r.out;
    }
    EXPECT_EQ(r.err, "") << help;
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << help << ": the home gained files";
  }
}

TEST_F(Startup, LogFilterFromTheEnvironmentAndFromSettings) {
  // Unset: the saved level applies.
  write_file(settings_path(), R"({"default_install_dir": "/g", "log_level": "debug"})");
  ProcessResult debug = launch();
  EXPECT_TRUE(has_line(debug.out, "applied saved log level level=debug")) << debug.out;
  write_file(settings_path(), R"({"default_install_dir": "/g", "log_level": "warn"})");
  ProcessResult saved = launch({}, std::chrono::seconds(5));
  EXPECT_FALSE(has_line(saved.out, "loaded persistent settings + state")) << saved.out;

  // Set to a level: it wins over the saved one.
  env["ORVANE_LOG"] = "info";
  ProcessResult set = launch();
  EXPECT_FALSE(has_line(set.out, "applied saved log level"));
  EXPECT_TRUE(has_line(set.out, "loaded persistent settings + state"));

  // Set to something that does not parse: "info", and the saved level still not applied.
  env["ORVANE_LOG"] = "info,loud";
  ProcessResult bad = launch();
  EXPECT_FALSE(has_line(bad.out, "applied saved log level"));
  EXPECT_TRUE(has_line(bad.out, "loaded persistent settings + state"));

  // A saved level in capitals is ignored silently.
  env.erase("ORVANE_LOG");
  write_file(settings_path(), R"({"default_install_dir": "/g", "log_level": "WARN"})");
  ProcessResult capital = launch();
  EXPECT_FALSE(has_line(capital.out, "applied saved log level"));
  EXPECT_TRUE(has_line(capital.out, "loaded persistent settings + state"));
}

TEST_F(Startup, ALogFolderThatIsAFileMeansStdoutOnly) {
  write_file(log_dir(), "not a folder");
  ProcessResult r = launch();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has_line(r.out, "could not create log dir - logging to stdout only")) << r.out;
  EXPECT_NE(r.out.find("log_dir=" + log_dir().string()), std::string::npos) << r.out;
  EXPECT_EQ(read_file(log_dir()), "not a folder");
}

TEST_F(Startup, DeveloperEndpointOnlyInDeveloperMode) {
  const char* kWarning = "developer endpoint override active - this launcher is NOT pointed at production";
  write_file(settings_path(), R"({"default_install_dir": "/g", "dev_mode": true})");
  EXPECT_FALSE(has_line(launch().out, kWarning));
  write_file(settings_path(), R"({"default_install_dir": "/g", "dev_api_base_url": "http://127.0.0.1:1/"})");
  EXPECT_FALSE(has_line(launch().out, kWarning));
  write_file(settings_path(),
             R"({"default_install_dir": "/g", "dev_mode": true, "dev_api_base_url": "http://127.0.0.1:1/"})");
  const ProcessResult r = launch();
  EXPECT_TRUE(has_line(r.out, std::string(kWarning) + " base_url=http://127.0.0.1:1")) << r.out;
}

// A package-manager link given at start waits for the page; it is logged without its package
// and changes nothing on disk.
TEST_F(Startup, APackageManagerLinkAtStartIsKeptForThePage) {
  const auto kiv_home = home / ".config/Orvane/kiv";
  const std::string config = R"({"launcher": {"projects": ["/p"]}})";
  write_file(kiv_home / "config.json", config);
  const ProcessResult r = launch({"ov-launcher://kiv/install?name=com.example.tools&version=%5E1.2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "kiv install link version=true repo=false")) << r.out;
  EXPECT_EQ(r.out.find("com.example.tools"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(kiv_home / "config.json"), config);
}

TEST_F(Startup, RaisesTheOpenFileLimit) {
  const ProcessResult r = run_process(
      {"/usr/bin/prlimit", "--nofile=1024:4096", ORVANE_LAUNCHER_PATH}, env, std::string(": launcher ready"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "raised open file limit before=1024 after=4096")) << r.out;

  const ProcessResult equal = run_process(
      {"/usr/bin/prlimit", "--nofile=4096:4096", ORVANE_LAUNCHER_PATH}, env, std::string(": launcher ready"));
  EXPECT_EQ(equal.out.find("open file limit"), std::string::npos) << equal.out;
}

TEST_F(Startup, TheSessionChannelListensWhenSwitchedOn) {
  // In a network namespace of its own, where the channel's port is free.
  const auto run = [&] {
    return run_process({ORVANE_NET_SESSION, ORVANE_LAUNCHER_PATH}, env,
                       std::string(": launcher ready"));
  };
  const ProcessResult on = run();
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_TRUE(has_line(on.out, "session channel listening on TCP addr=127.0.0.1:23100")) << on.out;
  write_file(settings_path(), R"({"default_install_dir": "/g", "session_channel_enabled": false})");
  const ProcessResult off = run();
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out.find("session channel"), std::string::npos) << off.out;
}

// Killing the process while it saves never leaves a torn or empty settings.json.
TEST_F(Startup, KilledDuringSavesLeavesAWholeFile) {
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("HOME", home.path().c_str(), 1);
      ::execl(ORVANE_SAVE_LOOP_PATH, ORVANE_SAVE_LOOP_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(2000 + rng() % 30000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself";
    if (!std::filesystem::exists(settings_path())) continue;
    const std::string text = read_file(settings_path());
    ASSERT_FALSE(text.empty()) << "round " << round;
    auto parsed = orvane::platform::json::parse(text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error().text();
  }

  // The next start removes what the killed saves left, once it is older than a save takes; a
  // fresh one (a save of another start in flight) and files of other names stay.
  const auto dir = settings_path().parent_path();
  write_file(dir / ".settings.json.abcdefABCDEF.tmp", "{");
  write_file(dir / ".settings.json.notours.tmp", "{");
  const timespec old_times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  for (const auto& t : save_temporaries(settings_path()))
    ::utimensat(AT_FDCWD, t.c_str(), old_times, 0);
  const std::size_t stale = save_temporaries(settings_path()).size();
  write_file(dir / ".settings.json.freshFRESH12.tmp", "{");
  const ProcessResult r = launch();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(
      r.out, "removed temporary files of interrupted saves count=" + std::to_string(stale - 1)))
      << r.out;
  auto left = save_temporaries(settings_path());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::filesystem::path>{dir / ".settings.json.freshFRESH12.tmp",
                                                      dir / ".settings.json.notours.tmp"}));
}

// A settings or state file that is no regular file (a FIFO would hold the start forever, a link
// to /dev/zero fill the memory) is unreadable: kept aside, and the launcher starts on defaults.
TEST_F(Startup, FilesThatAreNotRegularAreKeptAside) {
  const auto state_path = home / ".local/share/Orvane Launcher/library/state.json";
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::function<void(const std::filesystem::path&)> make;
    std::string warning;
  } cases[] = {
      {"settings.json as a FIFO", settings_path(), [](const auto& p) { ::mkfifo(p.c_str(), 0600); },
       "settings.json could not be parsed - falling back to defaults (existing file kept aside)"},
      {"settings.json linked to /dev/zero", settings_path(),
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "settings.json could not be parsed - falling back to defaults (existing file kept aside)"},
      {"state.json as a FIFO", state_path, [](const auto& p) { ::mkfifo(p.c_str(), 0600); },
       "state.json could not be parsed - falling back to empty state (existing file kept aside)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home / ".local");
    std::filesystem::create_directories(c.file.parent_path());
    c.make(c.file);
    const ProcessResult r = launch({}, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "launcher ready")) << r.out;
    EXPECT_TRUE(has_line(r.out, c.warning)) << r.out;
    EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << r.out;
    ASSERT_EQ(siblings(c.file, ".unreadable-").size(), 1u);
    EXPECT_FALSE(std::filesystem::is_regular_file(siblings(c.file, ".unreadable-")[0]));
  }
}

// A saved developer endpoint that names no host is refused at start; the launcher runs on.
TEST_F(Startup, AHostlessDeveloperEndpointIsRefused) {
  write_file(
      settings_path(),
      R"({"default_install_dir": "/g", "dev_mode": true, "dev_api_base_url": "http:nohost"})");
  const ProcessResult r = launch();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "launcher ready")) << r.out;
  EXPECT_TRUE(has_line(
      r.out,
      "developer endpoint override refused - using the built-in endpoint error=\"Endpoint must "
      "name a host, as in https://api.example.com\" base_url=http:nohost"))
      << r.out;
  EXPECT_FALSE(has_line(r.out, "developer endpoint override active")) << r.out;
}

// A keyring that takes the call and never answers (one that is stuck on a read-only home, say)
// does not hold the window back: the launcher is ready before the call gives up. D-Bus gives up
// on it after 25 s, and the launcher then logs that it found no stored session; it used to wait
// for that before its window. The order of the two lines is the check, so a loaded machine that
// starts slowly does not fail it.
TEST_F(Startup, AStuckKeyringDoesNotHoldTheWindowBack) {
  orvane::testing::BackgroundProcess keyring({"/usr/bin/python3", "-c",
                                              "import dbus, sys, time\n"
                                              "bus = dbus.SessionBus()\n"
                                              "bus.request_name('org.freedesktop.secrets')\n"
                                              "print('ready', flush=True)\n"
                                              "time.sleep(600)\n"});
  ASSERT_EQ(keyring.first_line(), "ready");
  env["ORVANE_LOG"] = "info,orvane::auth=debug";
  bool ready = false;
  const ProcessResult r = run_process_until(
      {ORVANE_LAUNCHER_PATH}, env,
      [&](const std::string& out) {
        return ready = has_line(out, "launcher ready") || has_line(out, "no stored session");
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(ready) << r.out;
  const auto ready_at = r.out.find(": launcher ready");
  const auto gave_up_at = r.out.find(": no stored session");
  EXPECT_NE(ready_at, std::string::npos) << r.out;
  EXPECT_TRUE(gave_up_at == std::string::npos || ready_at < gave_up_at)
      << "the window waited for the keyring\n" << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Startup, WithoutADisplayItSaysSoAndExits101) {
  env.erase("DISPLAY");
  const ProcessResult r = launch({}, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 101) << r.out << r.err;
  EXPECT_NE(r.err.find("error while running Orvane launcher: "), std::string::npos) << r.err;
  EXPECT_FALSE(has_line(r.out, "launcher ready")) << r.out;
}

// Quit (SIGTERM, as the session's end or the tray's item) while a store reply trickles in: the
// request is aborted and the process ends within a few seconds, while a second start in that
// time never becomes a second primary instance.
TEST_F(Startup, QuitDoesNotWaitForAReplyInFlight) {
  orvane::testing::FakeStoreApi store;
  orvane::testing::FakeReply trickle =
      orvane::testing::FakeReply::json(std::string(600, ' ') + "[]");
  trickle.trickle_bytes = 1;
  trickle.trickle_every = std::chrono::seconds(1);
  store.reply("library", trickle);
  env["PELLIX__API__BASE_URL"] = store.base_url();
  env["PELLIX__REQUIRE_LOGIN"] = "false";

  using Clock = std::chrono::steady_clock;
  Clock::time_point stopped_at;
  std::optional<Clock::time_point> second_ready;
  std::thread second_start;
  const ProcessResult r = run_process_until(
      {ORVANE_LAUNCHER_PATH}, env, [&](const std::string&) { return store.count("library") > 0; },
      std::chrono::seconds(60),
      [&] {
        stopped_at = Clock::now();
        second_start = std::thread([&] {
          run_process_until(
              {ORVANE_LAUNCHER_PATH}, env,
              [&](const std::string& out) {
                if (out.find(": launcher ready") == std::string::npos) return false;
                second_ready = Clock::now();
                return true;
              },
              std::chrono::seconds(15));
        });
      });
  if (second_start.joinable()) second_start.join();
  ASSERT_GT(store.count("library"), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(r.stop_to_exit) << r.out << r.err;
  EXPECT_LT(*r.stop_to_exit, std::chrono::seconds(5)) << r.out;
  EXPECT_TRUE(has_line(r.out, "quit: asking running work to stop")) << r.out;
  // A second start either handed over to the first or came up once it had gone.
  if (second_ready) {
    EXPECT_GE(*second_ready, stopped_at + *r.stop_to_exit);
  }
}

TEST_F(Startup, SteamVrUnregisterWhileSteamRunsSaysWhatItLeft) {
  namespace fs = std::filesystem;
  using namespace std::string_literals;
  // A Steam user whose library holds the launcher's VR entry and its picture; the Steam client
  // runs from its root.
  const fs::path root = home / ".local/share/Steam";
  const fs::path config = root / "userdata/42/config";
  fs::create_directories(config / "grid");
  write_file(home / ".local/share/openvr/openvrpaths.vrpath",
             R"({"config": [")" + (root / "config").string() + R"("], "runtime": []})");
  const std::string entries = "\x00shortcuts\x00"s +
                              "\x00"
                              "0\x00"s +
                              "\x01"
                              "AppName\x00PELLIX\x00"s +
                              "\x01"
                              "Exe\x00\"" ORVANE_LAUNCHER_PATH "\"\x00\x08"s +
                              "\x08\x08"s;
  write_file(config / "shortcuts.vdf", entries);
  write_file(config / "grid/2999999999.png", "picture");
  fs::create_directories(root / "ubuntu12_32");
  fs::copy_file(ORVANE_FAKE_STEAM_PATH, root / "ubuntu12_32/steam");
  std::optional<orvane::testing::BackgroundProcess> steam;
  steam.emplace(std::vector<std::string>{(root / "ubuntu12_32/steam").string()});
  ASSERT_TRUE(orvane::testing::eventually([&] { return fs::exists(root / "fake-steam.pid"); }));

  ProcessResult left = launch({"--steamvr-unregister"});
  EXPECT_EQ(left.exit_code, 1) << left.err;
  EXPECT_NE(left.err.find("Steam is running: close Steam, then run --steamvr-unregister again."),
            std::string::npos)
      << left.err;
  EXPECT_EQ(read_file(config / "shortcuts.vdf"), entries);
  EXPECT_EQ(read_file(config / "grid/2999999999.png"), "picture");

  // With Steam closed the same switch takes the entry out and says so.
  steam->stop();
  steam.reset();
  ProcessResult done = launch({"--steamvr-unregister"});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.err.find("Steam's library holds none of the launcher's entries.\n"),
            std::string::npos)
      << done.err;
  EXPECT_EQ(read_file(config / "shortcuts.vdf"), "\x00shortcuts\x00\x08\x08"s);
}

// A named pipe at SteamVR's path registry or at a user's shortcuts.vdf: the switch does not wait
// for a writer that never comes, and ends, saying what it could not do.
TEST_F(Startup, SteamVrUnregisterEndsWithAPipeAtASteamFile) {
  namespace fs = std::filesystem;
  const fs::path root = home / ".local/share/Steam";
  const fs::path registry = home / ".local/share/openvr/openvrpaths.vrpath";
  const fs::path shortcuts = root / "userdata/42/config/shortcuts.vdf";
  struct Case {
    fs::path pipe;
    int exit_code;
    std::string said;
  };
  const Case cases[] = {
      {registry, 0, "Steam is not installed; its library was not looked at.\n"},
      {shortcuts, 1,
       "Could not change Steam's library files: " + shortcuts.parent_path().string() +
           ": it is not a regular file.\n"},
  };
  for (const auto& [pipe, exit_code, said] : cases) {
    SCOPED_TRACE(pipe.filename().string());
    fs::remove_all(home / ".local");
    fs::create_directories(shortcuts.parent_path());
    fs::create_directories(registry.parent_path());
    if (pipe != registry) {
      write_file(registry,
                 R"({"config": [")" + (root / "config").string() + R"("], "runtime": []})");
    }
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ProcessResult done = launch({"--steamvr-unregister"});
    EXPECT_EQ(done.exit_code, exit_code) << done.err;
    EXPECT_NE(done.err.find(said), std::string::npos) << done.err;
    struct stat st {};
    EXPECT_TRUE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
}

TEST_F(Startup, SteamVrUnregisterTakesTheLibraryEntriesOutAndEnds) {
  namespace fs = std::filesystem;
  // Steam as SteamVR's path registry names it, with one user whose library holds the launcher's
  // VR entry and a game of the user's own.
  const fs::path root = home / ".local/share/Steam";
  fs::create_directories(root / "userdata/42/config");
  write_file(home / ".local/share/openvr/openvrpaths.vrpath",
             R"({"config": [")" + (root / "config").string() + R"("], "runtime": []})");
  using namespace std::string_literals;
  auto entry = [](const std::string& key, const std::string& name, const std::string& exe) {
    return "\x00"s + key + "\x00"s + "\x01" "AppName\x00"s + name + "\x00"s + "\x01" "Exe\x00"s + exe +
           "\x00\x08"s;
  };
  const fs::path shortcuts = root / "userdata/42/config/shortcuts.vdf";
  write_file(shortcuts, "\x00shortcuts\x00"s + entry("0", "PELLIX", "\"" ORVANE_LAUNCHER_PATH "\"") +
                            entry("1", "Mine", "\"/games/mine\"") + "\x08\x08"s);
  const fs::path steamvr_dir = home / ".local/share/Orvane Launcher/steamvr";
  write_file(steamvr_dir / "pellix.vrmanifest", "{}");
  write_file(steamvr_dir / "pellix-library.png", "png");

  const auto started = std::chrono::steady_clock::now();
  ProcessResult done = launch({"--steamvr-unregister"});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(read_file(shortcuts), "\x00shortcuts\x00"s + entry("1", "Mine", "\"/games/mine\"") + "\x08\x08"s);
  EXPECT_FALSE(fs::exists(steamvr_dir / "pellix.vrmanifest"));
  EXPECT_FALSE(fs::exists(steamvr_dir / "pellix-library.png"));
  EXPECT_FALSE(fs::exists(settings_path()));

  // Shortcut removal with no shortcut state leaves settings.json as it was written.
  const std::string plain = R"({"default_install_dir":   "/g"})";
  write_file(settings_path(), plain);
  const auto mtime = fs::last_write_time(settings_path());
  ProcessResult remove = launch({"--remove-shortcuts"});
  EXPECT_EQ(remove.exit_code, 0);
  EXPECT_EQ(read_file(settings_path()), plain);
  EXPECT_EQ(fs::last_write_time(settings_path()), mtime);
}
