// The whole sign-in road in the real window: the page asks for a sign-in, the desktop opens
// the "browser" (a handler entry of ours that answers like the store's sign-in page by starting
// the launcher a second time with the callback link), the running launcher takes the link over
// from the second start, redeems the code at the fake store, keeps the session in a real
// keyring and registers it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "fakes/fake_store_process.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/fake_browser.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::read_file;
using orvane::testing::write_file;

using orvane::testing::eventually;

namespace {

constexpr const char* kCode = "e2e-code-4711";


std::string text_or_empty(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) ? read_file(p) : std::string();
}

// Every file under `dir` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& dir, std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && read_file(e.path()).find(needle) != std::string::npos)
      out.push_back(e.path().string());
  }
  return out;
}

class SignInRoad : public ::testing::Test {
 protected:
  SignInRoad()
      : data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str()),
        config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str()),
        // WebKitWebDriver's screenshot of a page that paints no new frame never answers under
        // Xvfb with the DMA-BUF renderer off.
        renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0"),
        fake(ORVANE_FAKE_STORE_PATH),
        api_env("PELLIX__API__BASE_URL", fake.base_url().c_str()) {}

  // The desktop's handler of http and https links: a program `name` with the text `script`.
  void install_browser(const std::string& name, const std::string& script) {
    orvane::testing::install_browser(home.path(), work.path(), name, script);
  }

  // The fake browser: a handler of http and https links that reads the state from the sign-in
  // address and starts the launcher again with the callback, as the store's page would have
  // the browser do.
  void install_fake_browser() {
    install_browser(
        "fake-browser",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$1\" > '" +
            (work.path() / "browser-url").string() +
            "'\n"
            "state=$(printf '%s\\n' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
            "'" ORVANE_LAUNCHER_PATH "' \"ov-launcher://auth?code=" +
            std::string(kCode) + "&state=$state\" > '" + (work.path() / "second.out").string() +
            "' 2>&1\n"
            "echo $? > '" +
            (work.path() / "second-exit").string() + "'\n");
  }

  // A browser that cannot start: its handler ends at once with a failure, as Chromium does when
  // run as root.
  void install_failing_browser() {
    install_browser(
        "failing-browser",
        "#!/bin/sh\necho 'Running as root without --no-sandbox is not supported.' >&2\nexit 1\n");
  }

  std::optional<std::string> stored() const {
    return orvane::testing::SecretService::lookup("com.orvane.launcher",
                                                  "orvane-session@" + fake.base_url());
  }

  orvane::testing::ScopedHome home;
  orvane::testing::TempDir work;
  orvane::testing::ScopedEnv data_env, config_env, renderer;
  orvane::testing::FakeStoreProcess fake;
  orvane::testing::ScopedEnv api_env;
};

}  // namespace

TEST_F(SignInRoad, FromThePageThroughTheBrowserBackIntoTheSession) {
  ASSERT_TRUE(orvane::testing::on_private_bus());
  orvane::testing::SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  install_fake_browser();

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  EXPECT_EQ(json::to_compact(s.invoke("current_session")),
            R"({"ok":{"authenticated":false,"user_handle":null}})");

  // The page listens before it asks, so that the event cannot be missed.
  const json::Value got = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "let start = null;"
      "window.__ORVANE__.listen('login-finished', (e) => done({ finished: e.payload, start }))"
      "  .then(() => window.__ORVANE__.invoke('begin_login'))"
      "  .then((r) => { start = r; }, (e) => done({ error: String(e) }));");
  ASSERT_NE(got.find("finished"), nullptr) << json::to_compact(got);
  // (The driver hands objects back with their keys sorted; the order is checked without it.)
  const json::Value& finished = *got.find("finished");
  ASSERT_NE(finished.find("session"), nullptr) << json::to_compact(finished);
  EXPECT_EQ(json::to_compact(*finished.find("session")),
            R"({"authenticated":true,"user_handle":"ada"})");
  EXPECT_TRUE(finished.find("error") != nullptr && finished.find("error")->is_null())
      << json::to_compact(finished);
  EXPECT_EQ(finished.find("warning"), nullptr);

  // The browser was sent to the sign-in page with the attempt's state.
  const std::string browser_url = read_file(work.path() / "browser-url");
  const auto at = browser_url.find("state=");
  ASSERT_NE(at, std::string::npos) << browser_url;
  const std::string sent_state = browser_url.substr(at + 6, 32);
  EXPECT_EQ(browser_url.rfind(fake.base_url() + "/v1/auth/login?client=desktop&state=", 0), 0u)
      << browser_url;

  // The second start handed the link over and ended well.
  ASSERT_TRUE(eventually([&] { return !text_or_empty(work.path() / "second-exit").empty(); }));
  EXPECT_EQ(text_or_empty(work.path() / "second-exit"), "0\n")
      << text_or_empty(work.path() / "second.out");

  // The code was redeemed without a bearer token, with the attempt's state.
  const auto redeem = fake.requests_for("RedeemLoginCode");
  ASSERT_EQ(redeem.size(), 1u);
  EXPECT_FALSE(redeem[0].has_header("Authorization"));
  const auto body = json::parse(redeem[0].body);
  ASSERT_TRUE(body);
  const json::Value* variables = body->find("variables");
  ASSERT_NE(variables, nullptr);
  EXPECT_EQ(variables->find("code")->as_string(), kCode);
  EXPECT_EQ(variables->find("state")->as_string(), sent_state);

  // The registration followed with the new session's token, and the keyring holds the session.
  ASSERT_TRUE(eventually([&] { return !fake.requests_for("RegisterLauncherSession").empty(); }));
  EXPECT_EQ(fake.requests_for("RegisterLauncherSession")[0].header("Authorization"),
            "Bearer ovl_fake_session");
  const std::string registered =
      R"({"schema":2,"token":"ovl_fake_session","expires_at":1924992000,"user_handle":"ada","children":{},"registered":true})";
  EXPECT_TRUE(eventually([&] { return stored() == registered; })) << stored().value_or("no entry");
  EXPECT_EQ(json::to_compact(s.invoke("current_session")),
            R"({"ok":{"authenticated":true,"user_handle":"ada"}})");

  // Neither the state nor the code reached the launcher's own files (its logs among them).
  EXPECT_EQ(files_holding(home.path(), sent_state), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home.path(), kCode), std::vector<std::string>{});
}

TEST_F(SignInRoad, ABrowserThatDoesNotStartIsSaidAndTheLinkIsThereToCopy) {
  install_failing_browser();
  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const auto shown = [&] { return json::to_compact(s.execute("return document.body.innerText;")); };
  ASSERT_TRUE(eventually([&] {
    const json::Value clicked = s.execute(
        "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === "
        "'Log in'); if (!b) return false; b.click(); return true;");
    return clicked.is_bool() && clicked.as_bool();
  })) << shown();
  EXPECT_TRUE(eventually([&] {
    return shown().find("Your browser didn't open. Copy this link into it to sign in.") !=
           std::string::npos;
  })) << shown();
  const json::Value link = s.execute(
      "const i = document.querySelector('input[aria-label=\"Sign-in link\"]');"
      "return i ? { value: i.value, label: "
      "document.querySelector(`label[for=\"${i.id}\"]`)?.textContent } : null;");
  ASSERT_TRUE(link.is_object()) << json::to_compact(link);
  EXPECT_EQ(link.find("value")->as_string().rfind(
                fake.base_url() + "/v1/auth/login?client=desktop&state=", 0),
            0u)
      << json::to_compact(link);
  EXPECT_EQ(link.find("label")->as_string(), "Sign-in link");
  // Nothing waits on the browser: no spinner, and another try in place of "Waiting for browser…".
  EXPECT_EQ(json::to_compact(s.execute(
                "return { spinners: document.querySelectorAll('svg.animate-spin').length, buttons: "
                "[...document.querySelectorAll('button')].map((b) => b.textContent.trim())"
                ".filter((t) => t === 'Try again' || t.startsWith('Waiting')) };")),
            R"({"spinners":0,"buttons":["Try again"]})");
  ASSERT_TRUE(
      s.save_screenshot(std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "sign-in-no-browser.png"));
}
