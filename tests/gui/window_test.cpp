// The launcher's real window under a virtual display, driven through WebDriver and through the
// tray menu it exports on the session bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "fakes/fake_store_api.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/dbus_menu.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/window_manager.hpp"
#include "support/x_system_tray.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using orvane::testing::WebDriverSession;

using orvane::testing::eventually;
using orvane::testing::process_running;

namespace {

constexpr const char* kBusName = "com.orvane.launcher";

class Window : public ::testing::Test {
 protected:
  orvane::testing::ScopedHome home;

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env;
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "PATH"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
    env["HOME"] = home.path().string();
    env["NO_COLOR"] = "1";
    return env;
  }

  bool visible(WebDriverSession& s) {
    const json::Value r = s.invoke("plugin:window|is_visible");
    const json::Value* ok = r.find("ok");
    return ok != nullptr && ok->is_bool() && ok->as_bool();
  }
};

std::string ok_text(const json::Value& r) {
  const json::Value* ok = r.find("ok");
  return ok != nullptr ? json::to_compact(*ok) : "error: " + json::to_compact(r);
}

std::string error_text(const json::Value& r) {
  const json::Value* e = r.find("error");
  return e != nullptr && e->is_string() ? e->as_string() : "no error: " + json::to_compact(r);
}

std::vector<std::string> cmdline_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string part;
  while (std::getline(in, part, '\0')) out.push_back(part);
  return out;
}

}  // namespace

TEST_F(Window, OpensUndecoratedAtItsSizeAndKeepsItsMinimum) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  EXPECT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  json::Value rect = s.window_rect();
  EXPECT_EQ(rect.find("width")->as_uint(), 1280u) << json::to_compact(rect);
  EXPECT_EQ(rect.find("height")->as_uint(), 800u) << json::to_compact(rect);
  EXPECT_EQ(ok_text(s.invoke("plugin:window|is_decorated")), "false");
  s.set_window_rect(600, 400);
  rect = s.window_rect();
  EXPECT_GE(rect.find("width")->as_uint(), 1100u) << json::to_compact(rect);
  EXPECT_GE(rect.find("height")->as_uint(), 720u) << json::to_compact(rect);
}

TEST_F(Window, BridgeAnswersCommandsAndRefusesWhatIsNotAllowed) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const std::string config = ok_text(s.invoke("get_config"));
  EXPECT_NE(config.find("\"app_version\":\"0.6.37\""), std::string::npos) << config;
  EXPECT_EQ(ok_text(s.invoke("list_apps")), "[]");
  EXPECT_EQ(error_text(s.invoke("no_such_command")), "Command no_such_command not found");
  EXPECT_EQ(error_text(s.invoke("plugin:window|maximize")),
            "Command plugin:window|maximize not allowed by ACL");
  EXPECT_EQ(error_text(s.invoke("plugin:dialog|save")),
            "Command plugin:dialog|save not allowed by ACL");
  EXPECT_EQ(error_text(s.invoke("plugin:opener|open_url", R"({"url": "file:///etc/passwd"})")),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(error_text(s.invoke("get_settings", R"({"x": 1})")).substr(0, 8), "no error");
}

TEST_F(Window, StaysOnItsOwnOrigin) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  s.execute("location.href = 'file:///etc/hostname'; return null;");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const json::Value href = s.execute("return location.href;");
  ASSERT_TRUE(href.is_string());
  EXPECT_EQ(href.as_string().rfind("orvane://app/", 0), 0u) << href.as_string();
  EXPECT_EQ(s.execute("return window.open('https://example.com/') === null;").as_bool(), true);
}

TEST_F(Window, EventsReachThePageWithTheirPayload) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const std::string payload = R"({"a":[1,"two",null],"b":{"c":true},"d":"quote \" and \u2028"})";
  const json::Value got = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__ORVANE__.listen('test-event', (e) => done(e.payload)).then(() =>"
      "  window.__ORVANE__.invoke('plugin:event|emit', { event: 'test-event', payload: " +
      payload + " }));");
  EXPECT_EQ(json::to_compact(got), json::to_compact(json::parse(payload).value()));
  EXPECT_NE(error_text(s.invoke("plugin:event|emit", R"({"event": "bad name!"})"))
                .find("invalid event name"),
            std::string::npos);
}

namespace {

// The close button of the window's title bar, once the interface has drawn its frame (the
// loading screen painted before the interface's script runs has a button that does nothing yet)
// and the button says what closing will do. The press comes after the script has answered:
// where it quits the launcher, a press inside the script could end the window before its answer
// reached the driver.
bool press_close(WebDriverSession& s, const std::string& label) {
  const json::Value pressed = s.execute(
      "if (!document.querySelector('nav[aria-label=\"Main\"]')) return false;"
      "const b = document.querySelector('header button[aria-label=\"" + label + "\"]');"
      "if (!b || b.title !== b.getAttribute('aria-label')) return false;"
      "setTimeout(() => b.click(), 0); return true;");
  return pressed.is_bool() && pressed.as_bool();
}

}  // namespace

// Closing the window from its own title bar, in the interface's frame.
class ClosingTheWindow : public Window {
 protected:
  orvane::testing::ScopedEnv no_login{"PELLIX__REQUIRE_LOGIN", "false"};
};

// With a tray on the desktop, of either kind and however late it came, closing the window
// hides it; the launcher runs on and its tray brings the window back.
class WindowWithATray : public ClosingTheWindow,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(WindowWithATray, ClosingHidesAndTheTrayBringsItBack) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  std::unique_ptr<orvane::testing::StatusNotifierWatcher> watcher;
  std::unique_ptr<orvane::testing::XSystemTray> x_tray;
  if (GetParam() == "StatusNotifierWatcher") {
    watcher = std::make_unique<orvane::testing::StatusNotifierWatcher>();
    ASSERT_TRUE(watcher->ready());
  } else {
    x_tray = std::make_unique<orvane::testing::XSystemTray>();
    ASSERT_TRUE(x_tray->ready());
  }
  ASSERT_TRUE(eventually([&] { return press_close(s, "Hide to system tray"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(eventually([&] { return !visible(s); }));
  ASSERT_TRUE(eventually(
      [&] { return orvane::testing::click_tray_item(kBusName, "Show Orvane Launcher"); }));
  EXPECT_TRUE(eventually([&] { return visible(s); }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, WindowWithATray,
                         ::testing::Values("StatusNotifierWatcher", "XSystemTray"),
                         [](const auto& row) { return row.param; });

// With no tray on the desktop, or one that does not show the launcher's icon, nothing could
// bring a hidden window back: the button says so, and closing quits as the tray's "Quit
// Launcher" does.
class WindowWithoutATrayIcon : public ClosingTheWindow,
                               public ::testing::WithParamInterface<std::string> {};

TEST_P(WindowWithoutATrayIcon, ClosingQuitsWithCodeZero) {
  std::unique_ptr<orvane::testing::StatusNotifierWatcher> refusing;
  if (GetParam() == "WatcherRefusingTheIcon") {
    refusing = std::make_unique<orvane::testing::StatusNotifierWatcher>(false);
    ASSERT_TRUE(refusing->ready());
  } else {
    ASSERT_FALSE(orvane::testing::bus_name_has_owner("org.kde.StatusNotifierWatcher"));
  }
  orvane::testing::TempDir out;
  const fs::path status = out / "status";
  // The launcher's exit status, written once it has ended, by a shell that WebKitWebDriver
  // starts in its place.
  WebDriverSession s("/bin/sh", {"-c", "\"$0\" \"$@\"; echo $? >'" + status.string() +
                                           ".part' && mv '" + status.string() + ".part' '" +
                                           status.string() + "'",
                                 ORVANE_LAUNCHER_PATH, "--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  // The press's own answer can be lost: the click may end the launcher before the answer of the
  // script that scheduled it has left the window, and then the ending is the answer.
  ASSERT_TRUE(eventually([&] { return press_close(s, "Quit Launcher") || fs::exists(status); },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return fs::exists(status); }, std::chrono::seconds(60)))
      << "the launcher still runs";
  EXPECT_EQ(orvane::testing::read_file(status), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowWithoutATrayIcon,
                         ::testing::Values("NoTray", "WatcherRefusingTheIcon"),
                         [](const auto& row) { return row.param; });

TEST_F(Window, ASecondStartHandsOverAndShowsTheWindowUnlessItCarriesALaunchLink) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  ASSERT_TRUE(
      eventually([&] { return orvane::testing::bus_name_owner_pid(kBusName).has_value(); }));

  s.invoke("plugin:window|hide");
  ASSERT_TRUE(eventually([&] { return !visible(s); }));
  const auto second = orvane::testing::run_process({ORVANE_LAUNCHER_PATH}, environment());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(eventually([&] { return visible(s); }));

  // A link for the social VR application while it already runs from the folder it would be
  // installed to: the handler leaves it alone, so nothing brings the window up.
  const fs::path client_dir =
      home.path() / ".local/share/Orvane Launcher/library/pellixV7qK2mZr8Xw3NtA";
  fs::create_directories(client_dir);
  fs::copy_file("/bin/sleep", client_dir / "client");
  orvane::testing::BackgroundProcess client({(client_dir / "client").string(), "60"});
  s.invoke("plugin:window|hide");
  ASSERT_TRUE(eventually([&] { return !visible(s); }));
  const std::string link = "ov-launcher://launch/pellixV7qK2mZr8Xw3NtA?mode=vr";
  const auto with_link = orvane::testing::run_process({ORVANE_LAUNCHER_PATH, link}, environment());
  EXPECT_EQ(with_link.exit_code, 0) << with_link.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(visible(s));
  EXPECT_EQ(ok_text(s.invoke("plugin:deep-link|get_current")), "[\"" + link + "\"]");
}

TEST_F(Window, TheTraysQuitEndsTheLauncherWithCodeZero) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::execl(ORVANE_LAUNCHER_PATH, ORVANE_LAUNCHER_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool clicked =
      eventually([&] { return orvane::testing::click_tray_item(kBusName, "Quit Launcher"); },
                 std::chrono::seconds(60));
  if (!clicked) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Window, RestartStartsTheProgramAgainWithoutItsOneShotArguments) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH,
                     {"--automation", "--handle-launch-link", "ov-launcher://launch/some-game"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  std::optional<int> first;
  ASSERT_TRUE(eventually(
      [&] { return (first = orvane::testing::bus_name_owner_pid(kBusName)).has_value(); }));
  s.execute("window.__ORVANE__.invoke('restart_app'); return null;");
  std::optional<int> next;
  ASSERT_TRUE(eventually(
      [&] {
        next = orvane::testing::bus_name_owner_pid(kBusName);
        return next && *next != *first;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(cmdline_of(*next), (std::vector<std::string>{ORVANE_LAUNCHER_PATH, "--automation"}));
  ::kill(*next, SIGTERM);
}

// The unread count shows in the real window's title (as the X server has it) and as a badge
// update of the launcher entry on the session bus.
TEST_F(Window, UnreadCountShowsInTheTitleAndTheBadge) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const std::map<std::string, std::string> env = environment();
  auto window_named = [&](const std::string& name) {
    return orvane::testing::run_process({"/usr/bin/xprop", "-name", name, "WM_NAME"}, env).exit_code == 0;
  };

  std::string monitored;
  std::atomic<bool> heard{false};
  std::thread monitor([&] {
    monitored = orvane::testing::run_process_until(
                    {"/usr/bin/dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                    env,
                    // The page clears the count at start as well: wait for the clear after 3.
                    [&](const std::string& out) {
                      const auto three = out.find("int64 3");
                      heard = three != std::string::npos && out.find("boolean false", three) != std::string::npos;
                      return heard.load();
                    })
                    .out;
    heard = true;
  });
  // The monitor may not listen yet when the first count goes out, and the page's own clear at
  // start can land just after it: a busy machine gets another round until the title has shown
  // the count and gone back, and the monitor has heard both.
  bool titled = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  do {
    EXPECT_EQ(ok_text(s.invoke("chat_set_unread", R"({"count": 3})")), "null");
    const bool shown = eventually(
        [&] { return window_named("Orvane Launcher - 3 unread messages"); }, std::chrono::seconds(5));
    EXPECT_EQ(ok_text(s.invoke("chat_set_unread", R"({"count": 0})")), "null");
    const bool back = eventually([&] { return window_named("Orvane Launcher"); });
    titled = titled || (shown && back && !window_named("Orvane Launcher - 3 unread messages"));
    if (!heard || !titled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } while ((!heard || !titled) && std::chrono::steady_clock::now() < give_up);
  EXPECT_TRUE(titled) << "the title never showed 3 unread messages and went back";
  monitor.join();
  const auto first = monitored.find("application://orvane-launcher.desktop");
  ASSERT_NE(first, std::string::npos) << monitored;
  const auto three = monitored.find("int64 3", first);
  EXPECT_NE(three, std::string::npos) << monitored;
  EXPECT_NE(monitored.find("boolean true", first), std::string::npos) << monitored;
  EXPECT_NE(monitored.find("boolean false", three), std::string::npos) << "0 clears the badge\n" << monitored;
}

// Profile fetches whose answers the store holds back and lets go one by one, each from a second
// to a minute after it came and so out of the order of the calls, some of the first page's only
// after the page has reloaded. Every answer let go reaches its call on the page that is there,
// those for the page that is gone go to nobody, and the launcher runs on.
TEST_F(Window, LateAnswersInAnyOrderReachTheirCallsAndLeaveTheLauncherRunning) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(orvane::testing::on_private_bus());
  orvane::testing::FakeStoreApi store;
  store.hold_bodies("LauncherMe");
  orvane::testing::ScopedEnv api{"PELLIX__API__BASE_URL", store.base_url().c_str()};
  orvane::testing::SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(orvane::testing::SecretService::store(
      "com.orvane.launcher", "orvane-session@" + store.base_url(),
      R"({"schema":2,"token":"ovl_gui","expires_at":1924992000,"user_handle":"ada","children":{},"registered":true})"));
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  std::optional<int> pid;
  ASSERT_TRUE(eventually([&] { return (pid = orvane::testing::bus_name_owner_pid(kBusName)).has_value(); }));

  // The nth request to come (the page's own fetches among them) is let go this long after the
  // test saw it come: the longest among the first page's, so that those outlive it.
  constexpr int kLateBy[] = {33, 58, 4, 45, 1, 37, 21, 60, 9, 30, 2, 52, 15, 6, 26, 3, 31, 12, 8, 18};
  std::vector<Clock::time_point> due;
  std::size_t let_go = 0;
  // Lets every request go that is due, until `done` or `limit`; false once the launcher is gone.
  auto drive = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !done()) {
      while (due.size() < store.bodies_held("LauncherMe"))
        due.push_back(Clock::now() + std::chrono::seconds(kLateBy[due.size() % std::size(kLateBy)]));
      for (std::size_t n = 0; n < due.size(); ++n) {
        if (due[n] != Clock::time_point::max() && Clock::now() >= due[n]) {
          store.let_go("LauncherMe", n);
          due[n] = Clock::time_point::max();
          ++let_go;
        }
      }
      if (!process_running(*pid)) return false;
      std::this_thread::sleep_for(100ms);
    }
    return process_running(*pid);
  };
  // Calls numbered [from, to), each noting on the page what it was answered.
  auto call = [&](int from, int to) {
    s.execute("window.__late = window.__late || {};"
              "for (let i = " + std::to_string(from) + "; i < " + std::to_string(to) + "; i++)"
              "  window.__ORVANE__.invoke('fetch_profile').then("
              "    (v) => { window.__late[i] = v && v.id === 'user-1' ? 'ok' : JSON.stringify(v); },"
              "    (e) => { window.__late[i] = 'error: ' + e; });"
              "return null;");
  };
  auto answered = [&] {
    const json::Value v = s.execute("return JSON.stringify(window.__late || {});");
    return v.is_string() ? v.as_string() : std::string();
  };
  auto oks = [&] {
    const json::Value v = s.execute(
        "return Object.values(window.__late || {}).every((a) => a === 'ok') ? "
        "Object.keys(window.__late || {}).length : -1;");
    return v.is_number() ? v.as_int() : -1;
  };

  // As the page does, the session first: the stored one is restored while the launcher starts,
  // and a profile asked for before it is there answers that nobody is signed in.
  ASSERT_TRUE(eventually([&] {
    return ok_text(s.invoke("current_session")).find("\"authenticated\":true") != std::string::npos;
  }));
  constexpr int kFirst = 12;
  call(0, kFirst);
  ASSERT_TRUE(drive([] { return false; }, 40s)) << "the launcher ended while answers came late";
  const std::size_t came_before_reload = due.size();
  ASSERT_GE(came_before_reload, std::size_t{kFirst});
  const std::size_t held = came_before_reload - let_go;
  EXPECT_GT(held, 0u) << "some of the first page's calls are still held";
  // Each of the page's calls whose answer went has it, whichever of the held ones are its own.
  const int due_on_first = kFirst - static_cast<int>(std::min<std::size_t>(held, kFirst));
  EXPECT_TRUE(eventually([&] { return oks() >= due_on_first; })) << answered();

  s.execute("location.reload(); return null;");
  ASSERT_TRUE(eventually([&] {
    const json::Value v = s.execute(
        "return document.readyState === 'complete' && !!window.__ORVANE__ && "
        "window.__late === undefined;");
    return v.is_bool() && v.as_bool();
  }));
  call(100, 106);
  ASSERT_TRUE(drive([&] { return due.size() >= came_before_reload + 6 && let_go == due.size(); },
                    90s))
      << "the launcher ended while answers came late";
  EXPECT_EQ(let_go, due.size()) << "every request was let go";
  const std::string all_ok =
      R"({"100":"ok","101":"ok","102":"ok","103":"ok","104":"ok","105":"ok"})";
  EXPECT_TRUE(eventually([&] { return answered() == all_ok; })) << answered();
  EXPECT_TRUE(process_running(*pid));
  EXPECT_NE(ok_text(s.invoke("get_config")).find("\"app_version\""), std::string::npos);
}

// The window under a window manager (openbox, as a desktop has one), pressed on the middle of the
// title bar's empty stretch by the X server's own pointer, as a user's hand would.
class ManagedWindow : public Window {
 protected:
  // A long double-click time lets a busy machine still make a double click of two clicks.
  void open(bool long_double_click) {
    if (long_double_click) {
      fs::create_directories(home.path() / ".config/gtk-3.0");
      orvane::testing::write_file(home.path() / ".config/gtk-3.0/settings.ini",
                                  "[Settings]\ngtk-double-click-time=3000\n");
    }
    wm = std::make_unique<orvane::testing::WindowManager>();
    ASSERT_TRUE(wm->ready()) << "openbox did not start";
    session = std::make_unique<WebDriverSession>(ORVANE_LAUNCHER_PATH,
                                                 std::vector<std::string>{"--automation"});
    ASSERT_TRUE(eventually([&] { return session->title() == "Orvane Launcher"; }));
    ASSERT_TRUE(eventually([&] {
      const auto found =
          x({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Orvane Launcher$"});
      window = found.out.substr(0, found.out.find('\n'));
      return found.exit_code == 0 && !window.empty();
    }));
  }

  orvane::testing::ProcessResult x(const std::vector<std::string>& argv) {
    return orvane::testing::run_process(argv, environment());
  }

  // xdotool's steps, the first of them on the title bar's empty stretch, wherever the window's
  // size puts it.
  void on_title_bar(const std::vector<std::string>& steps) {
    json::Value spot;
    ASSERT_TRUE(eventually([&] {
      spot = session->execute(
          "const e = document.querySelector('header > div[data-orvane-drag-region]');"
          "if (!e) return null; const r = e.getBoundingClientRect();"
          "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
      return spot.is_array() && spot.size() == 2;
    })) << json::to_compact(spot);
    std::vector<std::string> argv{"/usr/bin/xdotool", "mousemove", "--sync", "--window", window,
                                  std::to_string(spot[0].as_int()), std::to_string(spot[1].as_int())};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const auto done = x(argv);
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }

  std::string maximised() { return ok_text(session->invoke("plugin:window|is_maximized")); }

  // Where the window manager has the window on the screen, "X,Y".
  std::string place() {
    const std::string out = x({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}).out;
    const auto value = [&](const std::string& key) {
      const auto at = out.find(key + "=");
      return at == std::string::npos ? std::string("?")
                                     : out.substr(at + key.size() + 1,
                                                  out.find('\n', at) - at - key.size() - 1);
    };
    return value("X") + "," + value("Y");
  }

  orvane::testing::ScopedEnv no_login{"PELLIX__REQUIRE_LOGIN", "false"};
  std::unique_ptr<orvane::testing::WindowManager> wm;
  std::unique_ptr<WebDriverSession> session;
  std::string window;
};

TEST_F(ManagedWindow, ADoubleClickOnTheTitleBarMaximisesAndASecondRestores) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  ASSERT_EQ(maximised(), "false");
  on_title_bar({"click", "--repeat", "2", "--delay", "150", "1"});
  EXPECT_TRUE(eventually([&] { return maximised() == "true"; }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] {
    return x({"/usr/bin/xprop", "-id", window, "_NET_WM_STATE"})
               .out.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  })) << "the window manager has it maximised";

  on_title_bar({"click", "--repeat", "2", "--delay", "150", "1"});
  EXPECT_TRUE(eventually([&] { return maximised() == "false"; }, std::chrono::seconds(10)));
}

TEST_F(ManagedWindow, APressAndAMoveOnTheTitleBarMovesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  const std::string before = place();
  // The button held, the pointer goes on moving until the window manager moves the window with
  // it: the move starts once the page has seen the pointer go.
  on_title_bar({"mousedown", "1"});
  EXPECT_TRUE(eventually([&] {
    x({"/usr/bin/xdotool", "mousemove_relative", "--", "6", "4"});
    return place() != before;
  })) << "still at " << before;
  x({"/usr/bin/xdotool", "mouseup", "1"});
  EXPECT_EQ(maximised(), "false");
}

// The undecorated window resizes from its edges and corners as a decorated one does: a press
// there by the X server's own pointer and a drag, with the window manager doing the resize.
struct EdgeDrag {
  const char* name;
  // Where the press lands, as a fraction of the window's width and height, and a pixel inward.
  double fx, fy;
  int inward_x, inward_y;
  // Which way the pointer goes; the sides that move with it grow the window that way.
  int dx, dy;
};

void PrintTo(const EdgeDrag& drag, std::ostream* out) { *out << drag.name; }

class ResizingTheWindow : public ManagedWindow, public ::testing::WithParamInterface<EdgeDrag> {
 protected:
  std::map<std::string, int> geometry() {
    const std::string out = x({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}).out;
    std::map<std::string, int> g;
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
      const auto at = out.find(std::string(key) + "=");
      g[key] = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
    }
    return g;
  }
};

TEST_P(ResizingTheWindow, ADragFromTheEdgeResizesIt) {
  const EdgeDrag& drag = GetParam();
  ASSERT_NO_FATAL_FAILURE(open(false));
  ASSERT_EQ(maximised(), "false");
  const auto before = geometry();
  ASSERT_GT(before.at("WIDTH"), 0) << "no geometry";
  const int px = static_cast<int>(drag.fx * (before.at("WIDTH") - 1)) + drag.inward_x;
  const int py = static_cast<int>(drag.fy * (before.at("HEIGHT") - 1)) + drag.inward_y;
  ASSERT_EQ(x({"/usr/bin/xdotool", "mousemove", "--sync", "--window", window, std::to_string(px),
               std::to_string(py), "mousedown", "1"})
                .exit_code,
            0);
  // The button held, the pointer goes on until the window manager has the window follow it.
  std::map<std::string, int> now;
  const bool grew = eventually([&] {
    x({"/usr/bin/xdotool", "mousemove_relative", "--", std::to_string(drag.dx * 8), std::to_string(drag.dy * 8)});
    now = geometry();
    const bool wider = drag.dx == 0 || now.at("WIDTH") > before.at("WIDTH");
    const bool taller = drag.dy == 0 || now.at("HEIGHT") > before.at("HEIGHT");
    return wider && taller;
  });
  x({"/usr/bin/xdotool", "mouseup", "1"});
  ASSERT_TRUE(grew) << drag.name << ": still " << before.at("WIDTH") << "x" << before.at("HEIGHT");
  // Only the sides it was taken by move: the others stay where they were.
  if (drag.dx == 0) {
    EXPECT_EQ(now.at("WIDTH"), before.at("WIDTH")) << drag.name;
  }
  if (drag.dy == 0) {
    EXPECT_EQ(now.at("HEIGHT"), before.at("HEIGHT")) << drag.name;
  }
  // The left and top sides move only when the drag goes that way.
  EXPECT_EQ(now.at("X") < before.at("X"), drag.dx < 0) << drag.name;
  EXPECT_EQ(now.at("Y") < before.at("Y"), drag.dy < 0) << drag.name;
  if (drag.dx >= 0) {
    EXPECT_EQ(now.at("X"), before.at("X")) << drag.name;
  }
  if (drag.dy >= 0) {
    EXPECT_EQ(now.at("Y"), before.at("Y")) << drag.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ResizingTheWindow,
    ::testing::Values(EdgeDrag{"Right", 1, 0.5, -1, 0, 1, 0}, EdgeDrag{"Left", 0, 0.5, 1, 0, -1, 0},
                      EdgeDrag{"Bottom", 0.5, 1, 0, -1, 0, 1}, EdgeDrag{"Top", 0.5, 0, 0, 1, 0, -1},
                      EdgeDrag{"BottomRight", 1, 1, -2, -2, 1, 1}, EdgeDrag{"TopLeft", 0, 0, 2, 2, -1, -1}),
    [](const auto& row) { return std::string(row.param.name); });
