// The launcher binary started as a user would start it, in a fresh temporary home.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/json/parse.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using orvane::testing::ProcessResult;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

class Startup : public ::testing::Test {
 protected:
  TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"NO_COLOR", "1"}};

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

}  // namespace

TEST_F(Startup, FirstStartWritesTheDefaultSettingsExactly) {
  const ProcessResult r = launch();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string golden = read_file(std::filesystem::path(ORVANE_FIXTURES) / "default-settings.json");
  EXPECT_EQ(read_file(settings_path()), replace_all(golden, "@HOME@", home.path().string()));
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Orvane Launcher/library/state.json"));
  EXPECT_TRUE(has_line(r.out, "file logging enabled")) << r.out;
  EXPECT_TRUE(has_line(r.out, "starting Orvane launcher app_config=\"AppConfig { api: ApiConfig {"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "loaded persistent settings + state")) << r.out;
  // The day's file holds the same records, without colour.
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(log_dir())) logged += read_file(e.path());
  EXPECT_TRUE(has_line(logged, "loaded persistent settings + state")) << logged;
  EXPECT_EQ(logged.find("\x1b["), std::string::npos);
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

TEST_F(Startup, RaisesTheOpenFileLimit) {
  const ProcessResult r = run_process(
      {"/usr/bin/prlimit", "--nofile=1024:4096", ORVANE_LAUNCHER_PATH}, env, std::string(": launcher ready"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "raised open file limit before=1024 after=4096")) << r.out;

  const ProcessResult equal = run_process(
      {"/usr/bin/prlimit", "--nofile=4096:4096", ORVANE_LAUNCHER_PATH}, env, std::string(": launcher ready"));
  EXPECT_EQ(equal.out.find("open file limit"), std::string::npos) << equal.out;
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
