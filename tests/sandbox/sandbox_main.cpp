// orvane-sandbox: a local store to try the launcher against. Publishes two small games with the
// depot builder, serves them from the fake store API and the fake CDN on loopback, serves a small
// package registry (a few packages, the two Pellix templates, and a third-party repository to
// add), and prints how to start a launcher against them.
//
//   orvane-sandbox [--dir DIR] [--latency-ms N] [--store-port N] [--cdn-port N]
//                  [--control-port N] [--keyring] [--launch LAUNCHER]
//                  [--play-program PROGRAM [--play-arg ARG]...] | --help
//
// Without --dir everything goes into a temporary folder, removed at the end. The first line on
// standard output is "store <url> cdn <url> control <url>". --keyring starts a keyring on the
// session bus for the launcher, unless the bus has one already. --launch starts that launcher
// against the store with a home of its own inside the folder, its output going to launcher.log
// there, and the sandbox ends with it; the rest of what the sandbox prints comes once it has
// started. Otherwise it runs until SIGTERM or SIGINT, and its last lines are the command that
// starts a launcher against it. --play-program adds a third game whose program is a copy of
// PROGRAM, started with the --play-arg arguments. --help prints the usage.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include "sandbox/package_shelf.hpp"
#include "sandbox/sandbox_store.hpp"
#include "shell/tray_host.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: orvane-sandbox [--dir DIR] [--latency-ms N] [--store-port N] [--cdn-port N] "
    "[--control-port N] [--keyring] [--launch LAUNCHER] [--play-program PROGRAM [--play-arg "
    "ARG]...]\n";

int usage(std::string_view why) {
  fmt::print(stderr, "orvane-sandbox: {}\n{}", why, kUsage);
  return 2;
}

std::optional<int> number(const std::string& v) {
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(v);
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The launcher's own home: its settings, state, logs and installs stay inside the sandbox.
std::vector<std::pair<std::string, std::string>> launcher_env(const fs::path& root,
                                                              const std::string& store,
                                                              const std::string& registry) {
  const fs::path home = root / "home";
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()},
          {"PELLIX__API__BASE_URL", store},
          {"PELLIX__KIV__REGISTRY_URL", registry},
          {"PELLIX__REQUIRE_LOGIN", "false"}};
}

// Makes the home and the XDG folders that `env` names.
void make_folders(const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    std::error_code ec;
    if (name == "HOME" || name.starts_with("XDG_")) fs::create_directories(value, ec);
  }
}

// This process's environment with `env` laid over it, as entries "NAME=value".
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// Starts `argv` with this environment and `env` over it, its signals unblocked, its standard
// output and error appended to `output`, and `input` (when given) on its standard input.
pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env, const fs::path& output,
            const std::optional<std::string>& input = std::nullopt) {
  std::vector<std::string> entries = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int in[2] = {-1, -1};
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (input) posix_spawn_file_actions_adddup2(&files, in[0], 0);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argp[0], &files, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (input) {
    ::close(in[0]);
    if (spawned == 0) static_cast<void>(::write(in[1], input->data(), input->size()));
    ::close(in[1]);
  }
  if (spawned != 0) {
    fmt::print(stderr, "orvane-sandbox: cannot start {}: {}\n", argv[0], std::strerror(spawned));
    return -1;
  }
  return child;
}

// Ends a child: SIGTERM, then SIGKILL when it is still there after five seconds.
void end_child(pid_t child) {
  ::kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

bool session_bus_has(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

// A keyring on the session bus, as a desktop has one, so that the launcher can keep a sign-in
// and remove it again: gnome-keyring-daemon with its secrets component, its login keyring in the
// launcher's home, created with an empty password and unlocked. Its output goes to keyring.log.
class Keyring {
 public:
  Keyring(const fs::path& root, std::vector<std::pair<std::string, std::string>> env) {
    if (session_bus_has(kName)) {
      fmt::print("a keyring is on the session bus already; the launcher uses that one\n");
      return;
    }
    // Its sockets go to a runtime folder of its own inside the sandbox.
    const fs::path runtime = root / "keyring-run";
    std::error_code ec;
    fs::create_directories(runtime, ec);
    ::chmod(runtime.c_str(), 0700);
    env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
    make_folders(env);
    // An empty line is the empty password of a new login keyring, which it then unlocks.
    pid_ =
        spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              env, root / "keyring.log", "\n");
    bool up = false;
    for (int i = 0; i < 400 && pid_ > 0 && !up; ++i) {
      up = session_bus_has(kName);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!up)
      fmt::print(stderr,
                 "orvane-sandbox: the keyring did not start (see {}); signing out will fail\n",
                 (root / "keyring.log").string());
  }
  ~Keyring() {
    if (pid_ > 0) end_child(pid_);
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

 private:
  static constexpr const char* kName = "org.freedesktop.secrets";
  pid_t pid_ = -1;
};

// The last lines of a file, at most `count`.
std::string last_lines(const fs::path& file, std::size_t count) {
  std::ifstream in(file);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.pop_front();
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Starts the launcher with its output in `log`, then prints `banner`, so that the sandbox's
// addresses and catalogue are what the terminal shows last.
int run_launcher(const std::string& launcher,
                 const std::vector<std::pair<std::string, std::string>>& env,
                 const sigset_t& signals, const fs::path& log, const std::string& banner) {
  make_folders(env);
  const pid_t child = spawn({launcher}, env, log);
  if (child < 0) return 1;
  // As the launcher decides it: hidden to a tray where the desktop shows one, else it quits.
  // GDK alone opens the display: GTK would also look for the accessibility bus and say in the
  // terminal that a session bus of the sandbox's own has none.
  const bool tray = gdk_init_check(nullptr, nullptr) &&
                    orvane::shell::desktop_has_tray_host(gdk_display_get_default());
  fmt::print("started the launcher (pid {}); closing its window {}, Ctrl-C ends both\n", child,
             tray ? "hides it to the tray" : "quits it, as this desktop shows no tray");
  fmt::print("the launcher's output and log go to {}\n{}", log.string(), banner);
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    sigwait(&signals, &sig);
    int status = 0;
    if (sig == SIGCHLD) {
      if (waitpid(child, &status, WNOHANG) != child) continue;
      // It ended by itself: its failure (no display, say) is the sandbox's, told with the end
      // of what it said.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code != 0) {
        fmt::print(stderr,
                   "orvane-sandbox: the launcher ended with code {}; the end of its output:\n{}",
                   code, last_lines(log, 20));
      }
      return code;
    }
    end_child(child);
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvane::sandbox::SandboxOptions options;
  options.latency = std::chrono::milliseconds(200);
  std::optional<fs::path> dir;
  std::string launcher;
  bool keyring = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--keyring") {
      keyring = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return usage(fmt::format("{} needs a value", a));
    const std::string v = argv[++i];
    if (a == "--dir") {
      dir = fs::absolute(v);
    } else if (a == "--launch") {
      launcher = fs::absolute(v).string();
    } else if (a == "--play-program") {
      if (!options.play) options.play.emplace();
      options.play->program = fs::absolute(v);
    } else if (a == "--play-arg") {
      if (!options.play) options.play.emplace();
      options.play->args.push_back(v);
    } else if (auto n = number(v); !n) {
      return usage(fmt::format("{} takes a whole number", a));
    } else if (a == "--latency-ms") {
      options.latency = std::chrono::milliseconds(*n);
    } else if (a == "--store-port") {
      options.store_port = *n;
    } else if (a == "--cdn-port") {
      options.cdn_port = *n;
    } else if (a == "--control-port") {
      options.control_port = *n;
    } else {
      return usage(fmt::format("unknown option {}", a));
    }
  }
  bool temporary = false;
  if (!dir) {
    std::string pattern = (fs::temp_directory_path() / "orvane-sandbox-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return usage("cannot make a temporary folder");
    dir = pattern;
    temporary = true;
  }
  options.root = *dir;

  // Taken by sigwait, never delivered to a server thread; blocked before those threads start.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (!launcher.empty()) sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  int code = 0;
  try {
    orvane::sandbox::SandboxStore sandbox(options);
    orvane::sandbox::PackageShelf packages(*dir / "packages");
    const std::string store = sandbox.store_url();
    fmt::print("store {} cdn {} control {}\n", store, sandbox.cdn_url(), sandbox.control_url());
    std::fflush(stdout);
    std::string banner = fmt::format("catalogue in {}:\n", dir->string());
    for (const auto& g : sandbox.catalogue().games) {
      std::string versions;
      for (const auto& v : g.versions) versions += (versions.empty() ? "" : ", ") + v.version;
      banner += fmt::format("  {} ({}): {}; the store answers {}\n", g.name, g.id, versions,
                            g.versions.front().version);
    }
    banner += fmt::format(
        "publish {} 2.0.0:\n  curl -X POST '{}/__sandbox/publish?game={}&version=2.0.0'\n",
        orvane::sandbox::kGameTwo, sandbox.control_url(), orvane::sandbox::kGameTwo);
    std::set<std::string> names;
    for (const auto& p : orvane::sandbox::PackageShelf::built_in()) names.insert(p.name);
    banner +=
        fmt::format("package registry {} ({} packages); a third-party repository to add:\n  {}\n",
                    packages.registry_url(), names.size(), packages.third_party_url());
    const auto env = launcher_env(*dir, store, packages.registry_url());
    // How to start a launcher against it, when the sandbox has not started one itself (a second
    // would only find the first running). The bus is started inside that environment too, so
    // that nothing it starts reaches the user's own home (their keyring, say).
    if (launcher.empty()) {
      std::string command = "env";
      for (const auto& [name, value] : env) command += " " + name + "=" + quoted(value);
      command += " dbus-run-session -- " + quoted(std::string(ORVANE_LAUNCHER_PATH));
      banner += fmt::format(
          "start a launcher against it (a home and a session bus of its own):\n  {}\n", command);
    }
    std::optional<Keyring> secrets;
    if (keyring) secrets.emplace(*dir, env);
    if (!launcher.empty()) {
      code = run_launcher(launcher, env, signals, *dir / "launcher.log", banner);
    } else {
      fmt::print("{}", banner);
      std::fflush(stdout);
      int sig = 0;
      sigwait(&signals, &sig);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "orvane-sandbox: {}\n", e.what());
    code = 1;
  }
  if (temporary) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
  return code;
}
