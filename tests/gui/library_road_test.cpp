// The library road end to end in the launcher's real window, against the sandbox store run as its
// own program: a game installed from its page with the progress and the chunk map shown on the
// way, and a second game updated from 1.0.0 to 2.0.0 (a moved file, two patched ones, new
// chunks), paused and resumed, moved to another folder and uninstalled. The sandbox's CDN holds
// requests on demand, so the page is seen mid-install on any machine; screenshots of it are kept
// in the build folder.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::WebDriverSession;

namespace {

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

// Finders the page's scripts share.
constexpr std::string_view kFinders =
    "const byText = (sel, text, root = document) => [...root.querySelectorAll(sel)].find("
    "  (e) => e.textContent.trim() === text);"
    "const nav = () => document.querySelector('nav[aria-label=\"Main\"]');"
    "const shown = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;";

// The files of a tree by relative path, without the launcher's install state.
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(root).generic_string();
    if (rel.starts_with(".ovsync")) continue;
    out.emplace(rel, orvane::testing::read_file(e.path()));
  }
  return out;
}

class LibraryRoad : public ::testing::Test {
 protected:
  LibraryRoad()
      : data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str()),
        config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str()),
        // WebKitWebDriver's screenshot never answers under Xvfb with the DMA-BUF renderer off.
        renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0"),
        no_login("PELLIX__REQUIRE_LOGIN", "false") {
    sandbox = std::make_unique<orvane::testing::BackgroundProcess>(std::vector<std::string>{
        ORVANE_SANDBOX_PATH, "--dir", (work.path() / "sandbox").string(), "--latency-ms", "5"});
    const std::string line = sandbox->first_line(120s).value_or("");
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(store (\S+) cdn (\S+) control (\S+))")))
      throw std::runtime_error("the sandbox did not start: " + line);
    store_url = m[1];
    control = std::make_unique<httplib::Client>(m[3].str());
    api_env =
        std::make_unique<orvane::testing::ScopedEnv>("PELLIX__API__BASE_URL", store_url.c_str());
    const json::Value state = get("/__sandbox");
    chunk_size = state.find("chunk_size")->as_uint();
    for (const auto& g : state.find("games")->items()) {
      for (const auto& v : g.find("versions")->items())
        trees[g.find("id")->as_string() + "@" + v.find("version")->as_string()] =
            v.find("tree")->as_string();
    }
  }

  json::Value get(const std::string& path) {
    auto res = control->Get(path);
    if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
    return json::parse(res->body).value();
  }
  void post(const std::string& path) {
    auto res = control->Post(path);
    ASSERT_TRUE(res && res->status / 100 == 2) << path;
  }

  std::string run(WebDriverSession& s, std::string_view body) {
    return text_of(s.execute(std::string(kFinders) + std::string(body)));
  }
  // Clicks the first element the expression finds; false when there is none or it is disabled.
  bool click(WebDriverSession& s, std::string_view element) {
    return run(s, "const e = " + std::string(element) +
                      "; if (!e || e.disabled) return false; e.click(); return true;") == "true";
  }
  std::string main_button(WebDriverSession& s) {
    return run(s,
               "const b = document.querySelector('[data-testid=\"main-button\"]');"
               "return b ? b.textContent.trim() + (b.disabled ? ' (disabled)' : '') : 'none';");
  }
  std::string status_text(WebDriverSession& s) {
    return run(s, "return shown('[data-testid=\"status-text\"]');");
  }
  int percent(WebDriverSession& s) {
    const std::string p = run(s, "return shown('[data-testid=\"download-percent\"]') ?? '';");
    return p.empty() ? -1 : std::atoi(p.c_str());
  }
  std::string page(WebDriverSession& s) { return run(s, "return document.body.innerText;"); }
  bool open_game(WebDriverSession& s, std::string_view name) {
    return click(s,
                 "[...document.querySelectorAll('ul[aria-label=\"Library\"] button')].find((b) "
                 "=> b.textContent.includes('" +
                     std::string(name) + "'))");
  }
  bool open_nav(WebDriverSession& s, std::string_view label) {
    return click(s,
                 "[...nav().querySelectorAll('button')].find((b) => "
                 "b.textContent.trim().startsWith('" +
                     std::string(label) + "'))");
  }
  std::string row_tag(WebDriverSession& s, std::string_view game) {
    return run(s, "return document.querySelector('[data-testid=\"row-" + std::string(game) +
                      "\"] [data-testid=\"row-tag\"]')?.textContent.trim() ?? 'none';");
  }
  std::string finished_card(WebDriverSession& s) {
    return run(
        s,
        "return document.querySelector('section[aria-label=\"Finished\"]')?.innerText ?? 'none';");
  }

  void screenshot(WebDriverSession& s, const std::string& name) {
    s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
    const std::string png = s.screenshot();
    ASSERT_GT(png.size(), 8u);
    const fs::path out = fs::path(ORVANE_SCREENSHOT_DIR) / name;
    std::ofstream(out, std::ios::binary)
        .write(png.data(), static_cast<std::streamsize>(png.size()));
    std::cout << "screenshot: " << out.string() << "\n";
  }

  // The installed-apps record of a game in state.json, or null.
  json::Value installed(const std::string& game) {
    const fs::path state = home.path() / ".local/share/Orvane Launcher/library/state.json";
    if (!fs::exists(state)) return json::Value(nullptr);
    auto doc = json::parse(orvane::testing::read_file(state));
    if (!doc || doc->find("installed_apps") == nullptr) return json::Value(nullptr);
    const json::Value* entry = doc->find("installed_apps")->find(game);
    return entry != nullptr ? *entry : json::Value(nullptr);
  }
  std::string installed_version(const std::string& game) {
    const json::Value e = installed(game);
    const json::Value* v = e.is_object() ? e.find("installed_version") : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : "";
  }
  fs::path install_dir(const std::string& game) {
    const json::Value e = installed(game);
    return e.is_object() ? fs::path(e.find("install_dir")->as_string()) : fs::path();
  }

  // Starts the window and waits for the sandbox's library in the sidebar.
  std::unique_ptr<WebDriverSession> open_window() {
    auto s = std::make_unique<WebDriverSession>(ORVANE_LAUNCHER_PATH,
                                                std::vector<std::string>{"--automation"});
    s->set_window_rect(1280, 900);
    EXPECT_TRUE(eventually(
        [&] {
          return run(*s,
                     "return [...document.querySelectorAll('ul[aria-label=\"Library\"] "
                     "button span.truncate')].map((e) => e.textContent).join('|');") ==
                 "Sandbox One|Sandbox Two";
        },
        60s))
        << page(*s);
    return s;
  }

  orvane::testing::ScopedHome home;
  orvane::testing::TempDir work;
  orvane::testing::ScopedEnv data_env, config_env, renderer, no_login;
  std::unique_ptr<orvane::testing::BackgroundProcess> sandbox;
  std::unique_ptr<httplib::Client> control;
  std::unique_ptr<orvane::testing::ScopedEnv> api_env;
  std::string store_url;
  std::uint64_t chunk_size = 0;
  std::map<std::string, fs::path> trees;  // "game@version" -> its files
};

}  // namespace

TEST_F(LibraryRoad, InstallFromTheGamePageShowsProgressAndTheChunkMapUntilInstalled) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);

  // Some 40 of its 110-odd chunks come; the rest wait at the CDN while the page is looked at.
  post("/__sandbox/cdn/hold?after=40");
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(
      eventually([&] { return get("/__sandbox/cdn").find("unanswered")->as_uint() > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return percent(*s) >= 25; }, 60s)) << page(*s);
  EXPECT_LT(percent(*s), 100);
  EXPECT_TRUE(main_button(*s).starts_with("Installing…")) << main_button(*s);
  EXPECT_TRUE(status_text(*s).starts_with("Installing Sandbox One")) << status_text(*s);
  const std::string map_line = run(*s, "return shown('[data-testid=\"chunk-map-line\"]') ?? '';");
  EXPECT_FALSE(map_line.empty()) << page(*s);
  EXPECT_EQ(run(*s, "return !!document.querySelector('canvas');"), "true");
  screenshot(*s, "library-install-game-page.png");

  post("/__sandbox/cdn/release");
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(main_button(*s), "Launch") << "an installed game launches";
  EXPECT_EQ(installed_version("sandbox-one"), "1.0.0");
  EXPECT_EQ(files_of(install_dir("sandbox-one")), files_of(trees["sandbox-one@1.0.0"]));

  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return finished_card(*s).starts_with("Installed 1.0.0"); }))
      << finished_card(*s);
  EXPECT_TRUE(eventually([&] { return row_tag(*s, "sandbox-one") == "Up to date"; }))
      << row_tag(*s, "sandbox-one");
}

TEST_F(LibraryRoad, UpdatePausedAndResumedThenMovedAndUninstalled) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox Two"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  ASSERT_EQ(installed_version("sandbox-two"), "1.0.0");
  const fs::path first_dir = install_dir("sandbox-two");

  // 2.0.0 comes out; the downloads page finds it.
  post("/__sandbox/publish?game=sandbox-two&version=2.0.0");
  post("/__sandbox/cdn/clear");
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Check for updates')"); }));
  ASSERT_TRUE(eventually([&] { return row_tag(*s, "sandbox-two") == "Update available"; }, 60s))
      << page(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('button[aria-label=\"Open Sandbox Two\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Update"; }, 60s)) << main_button(*s);

  // Paused while some of its objects wait at the CDN...
  post("/__sandbox/cdn/hold?after=6");
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(
      eventually([&] { return get("/__sandbox/cdn").find("unanswered")->as_uint() > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Pause')"); }, 60s)) << page(*s);
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Paused Sandbox Two"; }, 90s)) << page(*s);
  EXPECT_EQ(run(*s, "return !!byText('button', 'Resume');"), "true");
  EXPECT_EQ(installed_version("sandbox-two"), "1.0.0");
  screenshot(*s, "library-update-paused.png");
  post("/__sandbox/cdn/release");

  // ...and resumed to the end.
  ASSERT_TRUE(click(*s, "byText('button', 'Resume')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(installed_version("sandbox-two"), "2.0.0");
  EXPECT_EQ(files_of(first_dir), files_of(trees["sandbox-two@2.0.0"]));
  // Only the new files came as chunks: the moved file was moved and the changed ones patched.
  const auto v1 = files_of(trees["sandbox-two@1.0.0"]);
  std::set<std::string> v1_contents;
  for (const auto& [rel, content] : v1) v1_contents.insert(content);
  std::uint64_t new_chunks = 0;
  for (const auto& [rel, content] : files_of(trees["sandbox-two@2.0.0"])) {
    if (!v1.contains(rel) && !v1_contents.contains(content))
      new_chunks += (content.size() + chunk_size - 1) / chunk_size;
  }
  const json::Value cdn = get("/__sandbox/cdn");
  EXPECT_EQ(cdn.find("deltas")->as_uint(), 2u) << json::to_compact(cdn);
  EXPECT_EQ(cdn.find("chunks")->as_uint(), new_chunks) << json::to_compact(cdn);
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return finished_card(*s).starts_with("Updated to 2.0.0"); }))
      << finished_card(*s);

  // Moved to another folder while the settings page follows it. The page asks the desktop's
  // folder dialog for the place, which no script can answer; the command is what the page then
  // invokes.
  const fs::path elsewhere = work.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(open_nav(*s, "Settings"));
  ASSERT_TRUE(eventually([&] {
    return click(*s, "byText('nav[aria-label=\"Settings sections\"] button', 'Library')");
  }));
  ASSERT_TRUE(eventually([&] {
    return run(*s, "return !!byText('button', 'Change location…');") == "true";
  })) << page(*s);
  const json::Value relocated = s->invoke(
      "relocate_installed_app", R"({"appId":"sandbox-two","parentDir":)" +
                                    json::to_compact(json::Value(elsewhere.string())) + "}");
  ASSERT_NE(relocated.find("ok"), nullptr) << json::to_compact(relocated);
  EXPECT_TRUE(eventually(
      [&] {
        return run(*s, "return shown('section[aria-label=\"Move\"] p') ?? '';") ==
               "Sandbox Two moved";
      },
      60s))
      << page(*s);
  // Into the launcher's library folder under the place picked.
  const fs::path moved_dir = install_dir("sandbox-two");
  EXPECT_EQ(moved_dir, elsewhere / "OrvaneLibrary" / first_dir.filename());
  EXPECT_TRUE(eventually([&] { return page(*s).find(moved_dir.string()) != std::string::npos; }))
      << page(*s);
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_EQ(files_of(moved_dir), files_of(trees["sandbox-two@2.0.0"]));

  // Uninstalled: the folder and the record go, and the store's game is to install again.
  const json::Value removed = s->invoke("uninstall_app", R"({"appId":"sandbox-two"})");
  ASSERT_NE(removed.find("ok"), nullptr) << json::to_compact(removed);
  EXPECT_FALSE(fs::exists(moved_dir));
  EXPECT_TRUE(installed("sandbox-two").is_null());
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Check for updates')"); }));
  EXPECT_TRUE(eventually([&] { return row_tag(*s, "sandbox-two") == "Not installed"; }, 60s))
      << page(*s);
}
