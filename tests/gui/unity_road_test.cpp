// The Unity tools in the real window: a home with a Unity editor in Unity Hub's default folder
// and a Unity Accelerator install whose agent is the fake one on loopback. The Creator settings'
// Accelerator card and the Create area's Unity tab show them; screenshots are kept in the build
// folder for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/accelerator_programs.hpp"
#include "fakes/fake_accelerator_agent.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using orvane::testing::eventually;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedHome;
using orvane::testing::WebDriverSession;
using orvane::testing::write_file;
using namespace std::chrono_literals;

namespace {

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

// Clicks the button with exactly this text inside the element the selector names.
bool click(WebDriverSession& s, std::string_view within, std::string_view label) {
  const auto found = s.execute(
      "const root = document.querySelector(" + json::to_compact(json::Value(std::string(within))) +
      ");"
      "const b = root && [...root.querySelectorAll('button')].find((e) => e.textContent.trim() "
      "=== " +
      json::to_compact(json::Value(std::string(label))) + "); if (b) b.click(); return !!b;");
  return found.is_bool() && found.as_bool();
}

void keep_screenshot(WebDriverSession& s, const char* name) {
  ASSERT_TRUE(s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / name));
}

// A home of the test's own with a kiv home inside, no sign-in and no registry.
class UnityRoad : public ::testing::Test {
 protected:
  UnityRoad() {
    write_file(home / "kiv" / "config.json",
               R"({"launcher": {"projects": [], "setupComplete": true}})");
  }

  ScopedHome home;
  const std::string kiv_home = (home / "kiv").string();
  ScopedEnv kiv_env{"KIV_HOME", kiv_home.c_str()};
  ScopedEnv no_keyring{"KIV_NO_KEYRING", ""};
  ScopedEnv no_login{"PELLIX__REQUIRE_LOGIN", "false"};
  ScopedEnv registry{"PELLIX__KIV__REGISTRY_URL", "http://127.0.0.1:9"};
  // WebKitWebDriver's screenshot never answers under Xvfb while the launcher's default of
  // WEBKIT_DISABLE_DMABUF_RENDERER=1 is in force; the launcher keeps a value that is already set.
  ScopedEnv renderer{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"};
};

}  // namespace

TEST_F(UnityRoad, TheEditorAndTheRunningAcceleratorAsTheFixturesHoldThem) {
  const fs::path editor = home / "Unity" / "Hub" / "Editor" / "6000.5.9f1";
  write_file(editor / "Editor" / "Unity", "");
  fs::create_directories(editor / "Editor" / "Data" / "PlaybackEngines" / "LinuxStandaloneSupport" /
                         "Variations" / "linux64_player_development_il2cpp");
  orvane::testing::FakeAcceleratorAgent agent;
  const fs::path install = home / "Unity" / "accelerator";
  kiv::accelerator::testing::install_fake_accelerator(install);
  write_file(install / "unity-accelerator.cfg", agent.config_json());

  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));

  const auto unity = s.invoke("kiv_unity");
  const std::string listed = json::to_compact(unity);
  EXPECT_NE(listed.find(R"("version":"6000.5.9f1")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("modules":["linux-il2cpp"])"), std::string::npos) << listed;

  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Main\"]", "Settings"); }));
  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Settings sections\"]", "Creator"); }));
  const auto page_text = [&] { return text_of(s.execute("return document.body.innerText;")); };
  ASSERT_TRUE(eventually([&] {
    const auto text = page_text();
    return text.find("Running v1.5.137") != std::string::npos &&
           text.find("Since it started: 42 served from cache, 5 missed (89% hit rate)") !=
               std::string::npos;
  })) << page_text();
  EXPECT_GE(agent.requests().size(), 1u);
  s.execute(
      "const h = [...document.querySelectorAll('h2')].find((e) => e.textContent === 'Unity "
      "Accelerator'); h.scrollIntoView({block: 'start'}); return null;");
  keep_screenshot(s, "accelerator-settings.png");

  // The Create area's Unity tab: the editor with its module's short form, and the Accelerator
  // panel with the agent's hits.
  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Main\"]", "Create"); }));
  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Create sections\"]", "Unity"); }))
      << page_text();
  const auto section = [&](std::string_view name) {
    return text_of(s.execute("const e = document.querySelector('section[aria-label=\"" +
                             std::string(name) + "\"]'); return e ? e.innerText : 'absent';"));
  };
  ASSERT_TRUE(eventually([&] {
    const auto editors = section("Installed editors");
    return editors.find("6000.5.9f1") != std::string::npos &&
           editors.find("Linux IL2CPP") != std::string::npos;
  })) << section("Installed editors");
  ASSERT_TRUE(eventually([&] {
    const auto panel = section("Unity Accelerator");
    return panel.find("Running v1.5.137") != std::string::npos &&
           panel.find("42 served from cache") != std::string::npos;
  })) << section("Unity Accelerator");
  keep_screenshot(s, "unity-tab.png");
}

TEST_F(UnityRoad, AnInstallerDownloadThatFailsSaysWhatToDoNext) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  s.set_window_rect(1280, 900);
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  const auto page_text = [&] { return text_of(s.execute("return document.body.innerText;")); };
  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Main\"]", "Create"); }));
  ASSERT_TRUE(eventually([&] { return click(s, "nav[aria-label=\"Create sections\"]", "Unity"); }));
  ASSERT_TRUE(eventually([&] {
    return click(s, "section[aria-label=\"Unity Accelerator\"]", "Set up Unity Accelerator");
  })) << page_text();

  // Unity's terms accepted, then the download, which cannot reach Unity's host.
  const char* wizard = "[role=dialog]";
  ASSERT_TRUE(eventually([&] {
    const auto ticked = s.execute(
        "const b = document.querySelector('[role=dialog] input[type=checkbox]');"
        "if (!b) return false; if (!b.checked) b.click(); return true;");
    return ticked.is_bool() && ticked.as_bool();
  }));
  ASSERT_TRUE(eventually([&] { return click(s, wizard, "Accept and continue"); })) << page_text();
  ASSERT_TRUE(eventually([&] { return click(s, wizard, "Download from Unity"); }, 30s))
      << page_text();
  const auto failure = [&] {
    return text_of(s.execute("return document.querySelector('[role=dialog]')?.innerText ?? '';"));
  };
  ASSERT_TRUE(eventually(
      [&] { return failure().find("The download did not finish") != std::string::npos; }, 60s))
      << failure();
  EXPECT_NE(failure().find("Unity's installer could not be downloaded: https://"
                           "accelerator.cloud.unity3d.com/"),
            std::string::npos)
      << failure();
  EXPECT_NE(failure().find("Check your connection, then try again; if that keeps failing, get "
                           "the installer from Unity's download page."),
            std::string::npos)
      << failure();
  keep_screenshot(s, "accelerator-download-failed.png");
}
