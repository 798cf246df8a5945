// Signing out in the sandbox and back in, as `make sandbox` has it: the launcher on a session bus
// that starts nothing by itself, with the sandbox's keyring on it. The sign-out of the
// placeholder session works, the sandbox's own sign-in page (its one link followed by the
// "browser") signs the user in again, the keyring keeps that sign-in, and a second sign-out
// removes it.
#include "gui/sandbox_road.hpp"
#include "support/fake_browser.hpp"
#include "support/secret_service.hpp"

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::WebDriverSession;

namespace {

class SignOutRoad : public orvane::testing::SandboxRoad {
 protected:
  SignOutRoad() : SandboxRoad({"--keyring"}) {}

  // The browser: fetches the sign-in page it is sent to and follows its one link, as a click on
  // it would.
  void install_page_browser() {
    orvane::testing::install_browser(
        home.path(), work.path(), "page-browser",
        "#!/bin/sh\n"
        "link=$(/usr/bin/curl -fsS \"$1\" | sed -n 's/.*href=\"\\(ov-launcher:[^\"]*\\)\".*/\\1/p' "
        "| sed 's/&amp;/\\&/g')\n"
        "exec '" ORVANE_LAUNCHER_PATH "' \"$link\"\n");
  }

  std::string profile_button(WebDriverSession& s) {
    return run(
        s, "return [...nav().querySelectorAll('button')].at(-1)?.textContent.trim() ?? 'none';");
  }

  // Opens the profile and presses its "Sign out"; then the sidebar offers "Sign in".
  bool sign_out(WebDriverSession& s) {
    return click(s, "[...nav().querySelectorAll('button')].at(-1)") &&
           eventually([&] { return click(s, "byText('main button', 'Sign out')"); }) &&
           eventually([&] { return profile_button(s) == "Sign in"; });
  }

  std::optional<std::string> kept() const {
    return orvane::testing::SecretService::lookup("com.orvane.launcher",
                                                  "orvane-session@" + store_url);
  }
};

}  // namespace

TEST_F(SignOutRoad, SignsOutAndBackInThroughTheSandboxsOwnSignInPage) {
  ASSERT_TRUE(orvane::testing::on_private_bus());
  install_page_browser();
  auto s = open_window();

  ASSERT_TRUE(sign_out(*s)) << profile_button(*s) << "\n" << page(*s);
  EXPECT_EQ(page(*s).find("Sign out failed"), std::string::npos) << page(*s);

  ASSERT_TRUE(eventually([&] { return click(*s, "byText('main button', 'Sign in')"); }))
      << page(*s);
  ASSERT_TRUE(eventually([&] { return profile_button(*s) == "ALAda L.Online"; }, 60s))
      << profile_button(*s) << "\n"
      << page(*s);
  EXPECT_EQ(page(*s).find("couldn't be saved"), std::string::npos) << page(*s);
  ASSERT_TRUE(kept().has_value());
  EXPECT_NE(kept()->find("ovl_fake_session"), std::string::npos) << *kept();

  ASSERT_TRUE(sign_out(*s)) << profile_button(*s) << "\n" << page(*s);
  EXPECT_EQ(page(*s).find("Sign out failed"), std::string::npos) << page(*s);
  EXPECT_FALSE(kept().has_value()) << *kept();
}
