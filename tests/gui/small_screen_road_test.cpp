// The launcher's real window on a screen of 800x600 (a small laptop's, or a larger one at a
// high scale): the window opens inside the screen and cannot be made larger than it by its
// minimum, and every control of the library, a game page with its options and every section of
// Settings can be scrolled into the window, uncovered. Each area opens at its top. Screenshots
// are kept in the build folder.
#include "gui/sandbox_road.hpp"

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::WebDriverSession;
namespace json = orvane::platform::json;

namespace {

// Every control on screen (those of the topmost dialog while one is open) that cannot be
// scrolled wholly into the window, or that something else covers once it is there; one line
// each, none when all can be reached.
constexpr std::string_view kUnreachable = R"js(
  const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
  const root = dialogs.length ? dialogs[dialogs.length - 1] : document;
  const controls = root.querySelectorAll(
    'button, a[href], input:not([type="hidden"]), select, textarea, [role="switch"], [tabindex]:not([tabindex="-1"])');
  const named = (e) => (e.getAttribute('aria-label') || e.textContent || e.getAttribute('placeholder') || e.tagName)
    .trim().replace(/\s+/g, ' ').slice(0, 40);
  const out = [];
  for (const e of controls) {
    const style = getComputedStyle(e);
    if (style.display === 'none' || style.visibility === 'hidden' || e.closest('[aria-hidden="true"]')) continue;
    const before = e.getBoundingClientRect();
    // Controls drawn by another element (a visually hidden input behind its switch).
    if (before.width <= 1 || before.height <= 1) continue;
    e.scrollIntoView({ block: 'center', inline: 'center' });
    const r = e.getBoundingClientRect();
    const inside = r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const ours = hit !== null && (hit === e || e.contains(hit) || (hit.contains(e) && style.pointerEvents === 'none'));
    if (!inside || !ours) {
      out.push(`${named(e)} at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}` +
        (ours ? '' : `, covered by ${hit ? hit.tagName + ' ' + named(hit) : 'nothing'}`));
    }
  }
  return out.join('\n');
)js";

class SmallScreenRoad : public orvane::testing::SandboxRoad {
 protected:
  std::string unreachable(WebDriverSession& s) { return run(s, kUnreachable); }
  std::string main_scroll(WebDriverSession& s) {
    return run(s, "return String(document.querySelector('main').scrollTop);");
  }
  // The tabs of a navigation region, as the page lists them.
  std::vector<std::string> tabs(WebDriverSession& s, std::string_view nav) {
    const json::Value names =
        s.execute("return [...document.querySelectorAll('" + std::string(nav) +
                  " button')].map((b) => b.textContent.trim());");
    std::vector<std::string> out;
    for (const auto& n : names.items()) out.push_back(n.as_string());
    return out;
  }
  bool open_tab(WebDriverSession& s, std::string_view nav, const std::string& tab) {
    return click(s, "[...document.querySelectorAll('" + std::string(nav) +
                        " button')].find((b) => b.textContent.trim() === '" + tab + "')");
  }
};

// A member of the driver's window rectangle, whichever kind of number it came as.
long long number(const json::Value& rect, std::string_view key) {
  const json::Value* v = rect.find(key);
  if (v == nullptr) return -1;
  switch (v->kind()) {
    case json::Value::Kind::integer:
      return v->as_int();
    case json::Value::Kind::unsigned_integer:
      return static_cast<long long>(v->as_uint());
    case json::Value::Kind::floating:
      return static_cast<long long>(v->as_double());
    default:
      return -1;
  }
}

}  // namespace

TEST_F(SmallScreenRoad, TheWindowFitsTheScreenAndEveryControlCanBeReached) {
  auto s = open_window(0, 0);
  json::Value rect = s->window_rect();
  EXPECT_EQ(number(rect, "width"), 800) << json::to_compact(rect);
  EXPECT_EQ(number(rect, "height"), 600) << json::to_compact(rect);
  EXPECT_GE(number(rect, "x"), 0) << json::to_compact(rect);
  EXPECT_GE(number(rect, "y"), 0) << json::to_compact(rect);
  EXPECT_LE(number(rect, "x") + number(rect, "width"), 800) << json::to_compact(rect);
  EXPECT_LE(number(rect, "y") + number(rect, "height"), 600) << json::to_compact(rect);
  // Its minimum is what the screen holds.
  s->set_window_rect(600, 400);
  rect = s->window_rect();
  EXPECT_EQ(number(rect, "width"), 800) << json::to_compact(rect);
  EXPECT_EQ(number(rect, "height"), 600) << json::to_compact(rect);
  EXPECT_EQ(run(*s, "return innerWidth + 'x' + innerHeight;"), "800x600");

  // An installed game, so that its page shows all it has: launch, channel, version, options.
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(unreachable(*s), "") << "the library and the game page";
  run(*s, "document.querySelector('main').scrollTop = 0; return null;");
  screenshot(*s, "small-screen-game-page.png");

  ASSERT_TRUE(click(*s, "byText('button', 'Game options')"));
  ASSERT_TRUE(eventually([&] { return !tabs(*s, "[role=dialog] nav").empty(); })) << page(*s);
  for (const std::string& tab : tabs(*s, "[role=dialog] nav")) {
    ASSERT_TRUE(open_tab(*s, "[role=dialog] nav", tab)) << tab;
    EXPECT_EQ(unreachable(*s), "") << "game options, " << tab;
  }
  screenshot(*s, "small-screen-game-options.png");
  ASSERT_TRUE(click(*s, "byText('[role=dialog] button', 'Done')"));

  // A long page scrolled to its end, then Settings: it opens at its top.
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return row_tag(*s, "sandbox-one") == "Up to date"; }, 60s))
      << page(*s);
  run(*s, "const m = document.querySelector('main'); m.scrollTop = m.scrollHeight; return null;");
  ASSERT_NE(main_scroll(*s), "0") << "the downloads page is longer than the window";
  ASSERT_TRUE(open_nav(*s, "Settings"));
  const std::string sections = "nav[aria-label=\"Settings sections\"]";
  ASSERT_TRUE(eventually([&] { return !tabs(*s, sections).empty(); })) << page(*s);
  EXPECT_EQ(main_scroll(*s), "0");
  screenshot(*s, "small-screen-settings.png");
  for (const std::string& tab : tabs(*s, sections)) {
    ASSERT_TRUE(open_tab(*s, sections, tab)) << tab;
    EXPECT_EQ(unreachable(*s), "") << "Settings, " << tab;
  }
}
