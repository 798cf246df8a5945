#pragma once

// What the roads through the real window share: the sandbox store run as its own program, a home
// of the test's own, and helpers that read and drive the page through WebKitWebDriver.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace orvane::testing {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono_literals;

inline std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

// Finders the page's scripts share.
constexpr std::string_view kFinders =
    "const byText = (sel, text, root = document) => [...root.querySelectorAll(sel)].find("
    "  (e) => e.textContent.trim() === text);"
    "const nav = () => document.querySelector('nav[aria-label=\"Main\"]');"
    "const shown = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;";

// The files of a tree by relative path, without the launcher's install state.
inline std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(root).generic_string();
    if (rel.starts_with(".ovsync")) continue;
    out.emplace(rel, orvane::testing::read_file(e.path()));
  }
  return out;
}

// The launcher's real window against the sandbox store run as its own program, in a home of its
// own. `sandbox_args` are more arguments of the sandbox (its third game, say); "{work}" in them
// stands for the test's work folder. `library` is the sidebar's list once the window is up.
class SandboxRoad : public ::testing::Test {
 protected:
  explicit SandboxRoad(std::vector<std::string> sandbox_args = {},
                       std::string library = "Sandbox One|Sandbox Two")
      : library_names(std::move(library)),
        data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str()),
        config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str()),
        // WebKitWebDriver's screenshot never answers under Xvfb with the DMA-BUF renderer off.
        renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0"),
        no_login("PELLIX__REQUIRE_LOGIN", "false") {
    std::vector<std::string> argv{ORVANE_SANDBOX_PATH, "--dir", (work.path() / "sandbox").string(),
                                  "--latency-ms", "5"};
    for (auto arg : sandbox_args) {
      if (auto at = arg.find("{work}"); at != std::string::npos)
        arg.replace(at, 6, work.path().string());
      argv.push_back(std::move(arg));
    }
    sandbox = std::make_unique<orvane::testing::BackgroundProcess>(argv);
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
  // Opens the game's page, installs it from there and waits until it can be launched.
  bool install_from_page(WebDriverSession& s, std::string_view game) {
    const std::string button = "document.querySelector('[data-testid=\"main-button\"]')";
    return open_game(s, game) &&
           eventually([&] { return main_button(s) == "Install"; }, 60s) && click(s, button) &&
           eventually([&] { return main_button(s) == "Launch"; }, 120s);
  }
  std::string finished_card(WebDriverSession& s) {
    return run(
        s,
        "return document.querySelector('section[aria-label=\"Finished\"]')?.innerText ?? 'none';");
  }

  void screenshot(WebDriverSession& s, const std::string& name) {
    ASSERT_TRUE(s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / name));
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

  // Starts the window, sized `width` × `height` (0: the size it opens at), and waits for the
  // sandbox's library in the sidebar.
  std::unique_ptr<WebDriverSession> open_window(int width = 1280, int height = 900) {
    auto s = std::make_unique<WebDriverSession>(ORVANE_LAUNCHER_PATH,
                                                std::vector<std::string>{"--automation"});
    if (width > 0) s->set_window_rect(width, height);
    EXPECT_TRUE(eventually(
        [&] {
          return run(*s,
                     "return [...document.querySelectorAll('ul[aria-label=\"Library\"] "
                     "button span.truncate')].map((e) => e.textContent).join('|');") ==
                 library_names;
        },
        60s))
        << page(*s);
    return s;
  }

  const std::string library_names;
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

}  // namespace orvane::testing
