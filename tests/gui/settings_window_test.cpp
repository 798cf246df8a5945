// The settings screen in the launcher's real window: "Start on Boot" writes and removes the
// desktop's autostart entry under XDG_CONFIG_HOME. A screenshot is kept in the build folder for
// a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/notification_server.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using orvane::testing::WebDriverSession;

namespace {

bool is_true(const json::Value& v) {
  return v.is_bool() && v.as_bool();
}

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

// The switch the label "Start on Boot" names, as the page's script finds it.
constexpr const char* kBootSwitch =
    "const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Start on "
    "Boot');"
    "const boot = label && document.getElementById(label.htmlFor);";

}  // namespace

TEST(SettingsWindow, StartOnBootWritesAndRemovesTheAutostartEntry) {
  orvane::testing::ScopedHome home;
  orvane::testing::TempDir config;
  orvane::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  orvane::testing::ScopedEnv no_login("PELLIX__REQUIRE_LOGIN", "false");
  // WebKitWebDriver's screenshot never answers under Xvfb while the launcher's default of
  // WEBKIT_DISABLE_DMABUF_RENDERER=1 is in force; the launcher keeps a value that is already set.
  orvane::testing::ScopedEnv renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  const auto entry = config.path() / "autostart" / "Orvane Launcher.desktop";

  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  ASSERT_TRUE(eventually([&] {
    return is_true(s.execute(
        "const b = [...document.querySelectorAll('nav[aria-label=\"Main\"] button')]"
        ".find((e) => e.textContent.trim() === 'Settings');"
        "if (b) b.click(); return !!b;"));
  })) << text_of(s.execute("return document.body.innerText;"));

  const auto boot_state = [&] {
    return text_of(
        s.execute(std::string(kBootSwitch) + "return boot ? (boot.disabled ? 'disabled' : "
                                             "boot.getAttribute('aria-checked')) : 'absent';"));
  };
  ASSERT_TRUE(eventually([&] { return boot_state() == "false"; })) << boot_state();
  EXPECT_FALSE(std::filesystem::exists(entry));

  s.execute(std::string(kBootSwitch) + "boot.click(); return null;");
  ASSERT_TRUE(eventually([&] { return boot_state() == "true"; })) << boot_state();
  ASSERT_TRUE(std::filesystem::is_regular_file(entry));
  const std::string desktop = orvane::testing::read_file(entry);
  EXPECT_NE(desktop.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("Exec=" + std::string(ORVANE_LAUNCHER_PATH)), std::string::npos)
      << desktop;

  s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  const std::string png = s.screenshot();
  ASSERT_GT(png.size(), 8u);
  const std::filesystem::path out = std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "settings.png";
  std::ofstream(out, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  std::cout << "settings screenshot: " << out.string() << "\n";

  s.execute(std::string(kBootSwitch) + "boot.click(); return null;");
  ASSERT_TRUE(eventually([&] { return boot_state() == "false"; })) << boot_state();
  EXPECT_FALSE(std::filesystem::exists(entry));
  // The page asked the desktop itself: a fresh read of the screen agrees.
  EXPECT_EQ(json::to_compact(s.invoke("plugin:autostart|is_enabled")), R"({"ok":false})");
}

// "Send test notification" on a desktop where no notification service answers says so in the
// window; once one runs, the notification reaches it and nothing more is said.
TEST(SettingsWindow, ATestNotificationSaysWhenNoNotificationServiceAnswers) {
  orvane::testing::ScopedHome home;
  orvane::testing::ScopedEnv no_login("PELLIX__REQUIRE_LOGIN", "false");
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const auto click = [&](const std::string& within, const std::string& name) {
    return is_true(s.execute("const b = [...document.querySelectorAll('" + within +
                             " button')].find((e) => e.textContent.trim() === '" + name +
                             "'); if (b) b.click(); return !!b;"));
  };
  ASSERT_TRUE(eventually([&] { return click("nav[aria-label=\"Main\"]", "Settings"); }));
  const std::string unanswered =
      "No notification service answered, so this desktop cannot show notifications.";
  const auto said = [&] {
    return is_true(s.execute("return document.body.innerText.includes('" + unanswered + "');"));
  };
  ASSERT_TRUE(eventually([&] { return click("main", "Send test notification"); }));
  EXPECT_TRUE(eventually(said)) << text_of(s.execute("return document.body.innerText;"));

  orvane::testing::NotificationServer notifications(home.path() / "notifications.log");
  ASSERT_TRUE(notifications.ready());
  ASSERT_TRUE(click("main", "Send test notification"));
  EXPECT_TRUE(eventually([&] {
    const auto shown = notifications.shown();
    return shown == std::vector<std::string>{"Orvane Launcher|Notifications are working."};
  })) << notifications.shown().size();
}
