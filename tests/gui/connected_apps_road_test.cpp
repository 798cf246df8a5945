// A program asks for the user's session and the user answers in the real window: the launcher
// runs with its session channel on loopback TCP and a stored session in a real keyring, the test
// peer connects and asks, the access prompt shows (found through WebKitWebDriver), "Allow once"
// hands the program its credential, Settings lists it under connected apps and "Revoke" ends its
// session. A flood of connections while the page reads nothing reaches it as two events.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fakes/fake_store_process.hpp"
#include "orvane-ipc/endpoint/channel_endpoint.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/serialize.hpp"
#include "platform/process/spawn.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using namespace std::chrono_literals;

namespace {

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Clicks the button with this text inside the element the selector finds; whether there was one.
std::string click_script(std::string_view scope, std::string_view label) {
  return "const root = document.querySelector('" + std::string(scope) +
         "'); const b = root && [...root.querySelectorAll('button')].find((x) => "
         "x.textContent.trim() === '" +
         std::string(label) + "'); if (b) b.click(); return Boolean(b);";
}

// A connection to the channel that said hello and was answered; none when it was turned away.
std::optional<orvane::platform::fs::UniqueFd> answered_hello() {
  orvane::platform::fs::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(orvane::ipc::kChannelPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  const std::string hello = R"({"jsonrpc":"2.0","id":1,"method":"session/hello"})"
                            "\n";
  if (::send(s.get(), hello.data(), hello.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(hello.size())) {
    return std::nullopt;
  }
  for (char c = 0; c != '\n';) {
    if (::recv(s.get(), &c, 1, 0) != 1) return std::nullopt;
  }
  return s;
}

// The web processes of the window that this test started, wherever WebKit placed them below it.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (!command.starts_with("WebKitWebProces")) continue;
    const pid_t pid = std::stoi(name);
    for (auto up = orvane::ipc::read_parent_pid(pid); up && *up > 1;
         up = orvane::ipc::read_parent_pid(*up)) {
      if (*up == ::getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Processes stopped until the object goes or resume() is called.
class Stopped {
 public:
  explicit Stopped(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (const pid_t pid : pids_) ::kill(pid, SIGSTOP);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  ~Stopped() { resume(); }
  void resume() {
    for (const pid_t pid : pids_) ::kill(pid, SIGCONT);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

TEST(ConnectedAppsRoad, AllowOnceInThePromptThenRevokeInSettings) {
  ASSERT_TRUE(orvane::testing::on_private_bus());
  orvane::testing::ScopedHome home;
  orvane::testing::TempDir work;
  orvane::testing::ScopedEnv data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str());
  orvane::testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  orvane::testing::ScopedEnv renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  orvane::testing::FakeStoreProcess fake(ORVANE_FAKE_STORE_PATH);
  orvane::testing::ScopedEnv api_env("PELLIX__API__BASE_URL", fake.base_url().c_str());
  orvane::testing::SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(orvane::testing::SecretService::store(
      "com.orvane.launcher", "orvane-session@" + fake.base_url(),
      R"({"schema":2,"token":"ovl_gui","expires_at":1924992000,"user_handle":"ada","children":{},"registered":true})"));

  // The desktop's notification server: python3-dbusmock's, logging every notification shown.
  const auto notify_log = work.path() / "notifications.log";
  orvane::testing::BackgroundProcess notifications({"/usr/bin/python3", "-m", "dbusmock",
                                                    "--template", "notification_daemon", "-l",
                                                    notify_log.string()});
  // A program whose file name is markup.
  const auto program = work.path() / "<b>Bake<b>&co";
  std::filesystem::copy_file(ORVANE_FAKE_GAME, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  ASSERT_TRUE(eventually([&] {
    const json::Value* ok = s.invoke("get_session_channel").find("ok");
    return ok != nullptr && ok->find("address") != nullptr && ok->find("address")->is_string();
  }));

  const auto record = work.path() / "record";
  const pid_t peer =
      orvane::platform::process::spawn(
          {{program.string(), "--record=" + record.string(), "--connect=23100",
            R"(--send={"jsonrpc":"2.0","id":1,"method":"session/requestAccess","params":{"purpose":"<img src=x onerror=alert(1)>"}})",
            R"(--after=1:{"jsonrpc":"2.0","id":2,"method":"session/getToken"})"},
           {}})
          .value();
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{peer};

  const auto dialog_text = [&] {
    return text_of(
        s.execute("return document.querySelector('[role=alertdialog]')?.innerText ?? null;"));
  };
  ASSERT_TRUE(eventually(
      [&] { return dialog_text().find("wants to use your Orvane account") != std::string::npos; },
      20s))
      << dialog_text();
  ASSERT_TRUE(eventually(
      [&] {
        if (dialog_text().find("Hide details") == std::string::npos)
          s.execute(click_script("[role=alertdialog]", "Details"));
        return dialog_text().find("<img src=x onerror=alert(1)>") != std::string::npos;
      },
      60s))
      << dialog_text();
  EXPECT_EQ(
      text_of(s.execute("return document.querySelectorAll('[role=alertdialog] img').length;")),
      "0");
  // No signature is checked on Linux; the prompt says so in a sentence of its own.
  EXPECT_NE(dialog_text().find("Code signatures are not checked on this platform. Refuse unless "
                               "you know this program."),
            std::string::npos)
      << dialog_text();
  EXPECT_NE(dialog_text().find("It will act as ada to upload"), std::string::npos) << dialog_text();
  EXPECT_TRUE(
      s.save_screenshot(std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "access-prompt.png"));

  ASSERT_EQ(text_of(s.execute(click_script("[role=alertdialog]", "Allow once"))), "true");
  ASSERT_TRUE(eventually([&] { return lines_of(record).size() >= 2; }, 60s));
  EXPECT_EQ(lines_of(record)[0], R"({"jsonrpc":"2.0","id":1,"result":{"granted":true}})");
  EXPECT_EQ(
      lines_of(record)[1].find(R"({"jsonrpc":"2.0","id":2,"result":{"credential":"ovc_child_)"), 0u)
      << lines_of(record)[1];
  EXPECT_EQ(fake.requests_for("CreateChildSession").size(), 1u);

  // Settings, Connected apps: the program is listed, connected.
  ASSERT_EQ(text_of(s.execute(click_script("nav[aria-label=\"Main\"]", "Settings"))), "true");
  ASSERT_TRUE(eventually([&] {
    return text_of(s.execute(
               click_script("nav[aria-label=\"Settings sections\"]", "Connected apps"))) == "true";
  }));
  const auto section_text = [&] {
    return text_of(s.execute("return document.querySelector('section')?.innerText ?? null;"));
  };
  ASSERT_TRUE(
      eventually([&] { return section_text().find("<b>Bake<b>&co") != std::string::npos; }, 60s))
      << section_text();
  EXPECT_NE(section_text().find("Connected"), std::string::npos);

  ASSERT_EQ(text_of(s.execute(click_script("section", "Revoke"))), "true");
  // session/ended, then the end of the stream, which ends the test peer.
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(peer, &status, WNOHANG) == peer; }, 60s));
  reap.pid = -1;
  EXPECT_EQ(lines_of(record).back(),
            R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})");
  ASSERT_TRUE(eventually(
      [&] {
        return section_text().find("No programs are allowed right now.") != std::string::npos;
      },
      60s))
      << section_text();
}

// Programs on this desktop connect and leave by the hundred while the page reads nothing (its
// web process stopped): once it reads again, it has two "peers-changed", the first, handed to it
// as it stopped, and the last, and not one for each arrival and end.
TEST(ConnectedAppsRoad, AFloodOfConnectionsIsTwoEventsForAPageThatIsNotReading) {
  orvane::testing::ScopedHome home;
  orvane::testing::ScopedEnv data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str());
  orvane::testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  orvane::testing::ScopedEnv renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  orvane::testing::FakeStoreProcess fake(ORVANE_FAKE_STORE_PATH);
  orvane::testing::ScopedEnv api_env("PELLIX__API__BASE_URL", fake.base_url().c_str());

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  ASSERT_TRUE(eventually([&] {
    const json::Value* ok = s.invoke("get_session_channel").find("ok");
    return ok != nullptr && ok->find("address") != nullptr && ok->find("address")->is_string();
  }));
  ASSERT_EQ(
      text_of(s.execute_async(
          "const done = arguments[arguments.length - 1]; window.__peersChanged = 0;"
          "window.__after = false; Promise.all(["
          "  window.__ORVANE__.listen('peers-changed', () => { window.__peersChanged++; }),"
          "  window.__ORVANE__.listen('accelerator-changed', () => { window.__after = true; }),"
          "]).then(() => done(true), (e) => done(String(e)));")),
      "true");
  const auto peers_changed = [&] {
    return std::stoul(text_of(s.execute("return String(window.__peersChanged);")));
  };
  const auto before = peers_changed();

  const auto web = own_web_processes();
  ASSERT_FALSE(web.empty());
  Stopped stopped(web);
  constexpr int kComings = 200;
  int answered = 0;
  for (int tries = 0; answered < kComings && tries < 20 * kComings; ++tries) {
    answered += answered_hello() ? 1 : 0;
  }
  ASSERT_EQ(answered, kComings);
  // Four connections held: the places of this program, so every one before them has left its
  // place.
  std::vector<orvane::platform::fs::UniqueFd> held;
  for (int tries = 0; held.size() < 4u && tries < 20 * kComings; ++tries) {
    if (auto c = answered_hello()) held.push_back(std::move(*c));
  }
  ASSERT_EQ(held.size(), 4u);
  stopped.resume();

  // An event sent after all of them: once the page has it, it has had every one before.
  ASSERT_TRUE(s.invoke("accelerator_link", R"({"path":null})").find("ok") != nullptr);
  ASSERT_TRUE(eventually([&] { return text_of(s.execute("return window.__after;")) == "true"; }));
  // Two, and a few for ends still on their way when the page read again; one for each arrival
  // and end would be over four hundred.
  EXPECT_LE(peers_changed() - before, 20u) << peers_changed() - before;
  EXPECT_GE(peers_changed() - before, 1u);
}
