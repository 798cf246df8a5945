// The whole sign-in road driven from the real page: "Log in" on the sign-in screen opens the
// "browser" (a handler entry of ours that answers like the store's sign-in page by starting the
// launcher a second time with the callback link), the running launcher redeems the code at the
// fake store and keeps the session in a real keyring, and the page ends on the main frame with
// the profile the store answers. A screenshot of the profile is kept in the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "fakes/fake_store_process.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/fake_browser.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using orvane::testing::write_file;

namespace {

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

class AccountRoad : public ::testing::Test {
 protected:
  AccountRoad()
      : data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str()),
        config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str()),
        renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0"),
        fake(ORVANE_FAKE_STORE_PATH),
        api_env("PELLIX__API__BASE_URL", fake.base_url().c_str()) {}

  // The fake browser: the default handler of http and https links, which takes the state from
  // the sign-in address and starts the launcher again with the callback.
  void install_fake_browser() {
    orvane::testing::install_browser(
        home.path(), work.path(), "fake-browser",
        "#!/bin/sh\n"
        "state=$(printf '%s\\n' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
        "exec '" ORVANE_LAUNCHER_PATH
        "' \"ov-launcher://auth?code=account-road-code&state=$state\"\n");
  }

  orvane::testing::ScopedHome home;
  orvane::testing::TempDir work;
  orvane::testing::ScopedEnv data_env, config_env, renderer;
  orvane::testing::FakeStoreProcess fake;
  orvane::testing::ScopedEnv api_env;
};

}  // namespace

TEST_F(AccountRoad, FromLogInOnThePageToTheProfileOnTheMainFrame) {
  ASSERT_TRUE(orvane::testing::on_private_bus());
  orvane::testing::SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  install_fake_browser();

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const auto heading = [&] {
    return text_of(s.execute("return document.querySelector('h1')?.textContent ?? null;"));
  };
  ASSERT_TRUE(eventually([&] { return heading() == "Sign in to play"; })) << heading();

  s.execute(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Log "
      "in').click(); return null;");

  // The main frame, with the signed-in user's initials and name from the store at the foot of
  // the sidebar.
  const auto profile_button = [&] {
    return text_of(
        s.execute("const nav = document.querySelector('nav[aria-label=\"Main\"]');"
                  "return nav ? [...nav.querySelectorAll('button')].at(-1).textContent : null;"));
  };
  ASSERT_TRUE(eventually([&] { return profile_button() == "ALAda L.Online"; }))
      << profile_button() << "\n"
      << text_of(s.execute("return document.body.innerText;"));
  EXPECT_EQ(fake.requests_for("RedeemLoginCode").size(), 1u);
  EXPECT_FALSE(fake.requests_for("LauncherMe").empty());

  s.execute(
      "[...document.querySelector('nav[aria-label=\"Main\"]').querySelectorAll('button')].at(-1)."
      "click(); return null;");
  ASSERT_TRUE(eventually([&] { return heading() == "Ada L."; })) << heading();
  const json::Value shown = s.execute(
      "const main = document.querySelector('main');"
      "return { view: document.querySelector('[data-testid=\"view-title\"]').textContent,"
      "  username: [...main.querySelectorAll('p')].map((p) => p.textContent).find((t) => "
      "t.startsWith('@')) ?? null,"
      "  userId: [...main.querySelectorAll('p')].map((p) => p.textContent).find((t) => "
      "t.startsWith('User ID')) ?? null,"
      "  signOut: [...main.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Sign "
      "out') };");
  EXPECT_EQ(json::to_compact(shown),
            R"({"view":"Profile","username":"@ada","userId":"User ID user-1","signOut":true})");

  s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  const std::string png = s.screenshot();
  ASSERT_GT(png.size(), 8u);
  const std::filesystem::path out = std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "profile.png";
  std::ofstream(out, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  std::cout << "profile screenshot: " << out.string() << "\n";
}

TEST_F(AccountRoad, AStoreOutOfReachIsSaidOnTheSignInScreenBeforeLogInIsPressed) {
  // Nothing listens on the discard port of the loopback address: neither the store API nor its
  // sign-in page answers.
  orvane::testing::ScopedEnv down("PELLIX__API__BASE_URL", "http://127.0.0.1:9");
  install_fake_browser();
  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const auto notice = [&] {
    return text_of(s.execute(
        "return document.querySelector('[data-testid=\"sign-in-unreachable\"]')?.textContent ?? "
        "null;"));
  };
  ASSERT_TRUE(eventually([&] {
    return notice() == "Can't reach the Orvane store. Check your connection, then try again.";
  })) << notice() << "\n"
      << text_of(s.execute("return document.body.innerText;"));
  EXPECT_EQ(text_of(s.execute("return document.querySelector('h1')?.textContent ?? null;")),
            "Sign in to play");
  EXPECT_TRUE(fake.requests_for("RedeemLoginCode").empty());
}
