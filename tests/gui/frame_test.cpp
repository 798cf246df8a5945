// The interface's frame in the launcher's real window: with sign-in not required it shows the
// title bar and sidebar without a session, in its own fonts. A screenshot is kept in the build
// folder for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::WebDriverSession;

using orvane::testing::eventually;

namespace {


bool is_true(const json::Value& v) { return v.is_bool() && v.as_bool(); }

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? json::to_compact(*v) : "missing";
}

}  // namespace

TEST(Frame, ShowsTheMainFrameWithItsFontsWhenSignInIsNotRequired) {
  orvane::testing::ScopedHome home;
  orvane::testing::ScopedEnv no_login("PELLIX__REQUIRE_LOGIN", "false");
  // WebKitWebDriver's screenshot never answers under Xvfb while the launcher's default of
  // WEBKIT_DISABLE_DMABUF_RENDERER=1 is in force; the launcher keeps a value that is already set.
  orvane::testing::ScopedEnv renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  ASSERT_TRUE(eventually([&] { return is_true(s.execute("return !!document.querySelector('nav[aria-label=\"Main\"]');")); }))
      << json::to_compact(s.execute("return document.body.innerText;"));

  const json::Value frame = s.execute(
      "return { title: document.querySelector('[data-testid=\"view-title\"]').textContent,"
      "  dragBar: document.querySelector('header').getAttribute('data-orvane-drag-region') };");
  EXPECT_EQ(text_of(frame, "title"), "\"Library\"");
  EXPECT_EQ(text_of(frame, "dragBar"), "\"\"");
  // No tray on the test's desktop: the close button says that closing quits.
  EXPECT_TRUE(eventually([&] {
    return is_true(s.execute("return !!document.querySelector('header button[aria-label=\"Quit Launcher\"]');"));
  }));

  const json::Value fonts = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.all([document.fonts.load('500 14px Figtree'), document.fonts.load('12px \"JetBrains Mono\"')])"
      "  .then(() => done({"
      "    figtree: document.fonts.check('500 14px Figtree'),"
      "    mono: document.fonts.check('12px \"JetBrains Mono\"'),"
      "    loaded: [...document.fonts].filter((f) => f.status === 'loaded')"
      "      .map((f) => f.family.replace(/\"/g, '')).sort() }),"
      "    (e) => done({ error: String(e) }));");
  EXPECT_EQ(text_of(fonts, "figtree"), "true") << json::to_compact(fonts);
  EXPECT_EQ(text_of(fonts, "mono"), "true") << json::to_compact(fonts);
  EXPECT_EQ(text_of(fonts, "loaded"), R"(["Figtree","JetBrains Mono"])") << json::to_compact(fonts);

  // Two frames drawn after the fonts arrived, so the picture is of the frame as it now stands.
  s.execute_async("const done = arguments[arguments.length - 1];"
                  "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  const std::string png = s.screenshot();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const std::filesystem::path out = std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "frame.png";
  std::ofstream(out, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  std::cout << "frame screenshot: " << out.string() << "\n";
}
