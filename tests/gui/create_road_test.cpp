// The Create area end to end in the launcher's real window, against the sandbox's package
// registry on loopback: a third-party repository added and trusted, its package shown as
// Third-party on the Packages tab, then installed into a Unity project already on the list.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_kiv_registry.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "sandbox/package_shelf.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedHome;
using orvane::testing::WebDriverSession;
using orvane::testing::write_file;

namespace {

// Finders and a value setter that React hears, shared by the page's scripts.
constexpr std::string_view kHelpers =
    "const byText = (sel, text, root = document) => [...root.querySelectorAll(sel)].find("
    "  (e) => e.textContent.trim() === text);"
    "const dialog = (name) => [...document.querySelectorAll('[role=dialog]')].find("
    "  (d) => d.querySelector('h2')?.textContent.trim() === name);"
    "const fill = (input, value) => {"
    "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);"
    "  input.dispatchEvent(new Event('input', { bubbles: true })); };";

class CreateRoad : public ::testing::Test {
 protected:
  CreateRoad() {
    write_file(project / "ProjectSettings" / "ProjectVersion.txt",
               "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 "
               "(887be4894c44)\n");
    fs::create_directories(project / "Assets");
    write_file(project / "Packages" / "manifest.json", "{\"dependencies\": {}}\n");
    write_file(home / "kiv" / "config.json", json::to_pretty(json::parse(fmt_config()).value()));
  }

  std::string fmt_config() const {
    return "{\"launcher\": {\"projects\": [" + json::to_compact(json::Value(project.string())) +
           "], \"setupComplete\": true}}";
  }

  std::string run(WebDriverSession& s, std::string_view body) {
    const json::Value v = s.execute(std::string(kHelpers) + std::string(body));
    return v.is_string() ? v.as_string() : json::to_compact(v);
  }
  bool click(WebDriverSession& s, std::string_view element) {
    return run(s, "const e = " + std::string(element) +
                      "; if (!e || e.disabled) return false; e.click(); return true;") == "true";
  }
  std::string page(WebDriverSession& s) { return run(s, "return document.body.innerText;"); }
  ScopedHome home;
  orvane::testing::TempDir work;
  ScopedEnv kiv_home{"KIV_HOME", (home / "kiv").c_str()};
  ScopedEnv no_login{"PELLIX__REQUIRE_LOGIN", "false"};
  // Nothing answers there: the store is not part of this road.
  ScopedEnv api{"PELLIX__API__BASE_URL", "http://127.0.0.1:9"};
  // WebKitWebDriver's screenshot never answers under Xvfb with the DMA-BUF renderer off.
  ScopedEnv renderer{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"};
  orvane::sandbox::PackageShelf shelf{work.path() / "packages"};
  ScopedEnv registry{"PELLIX__KIV__REGISTRY_URL", shelf.registry_url().c_str()};
  fs::path project = home / "Documents" / "Orvane Projects" / "RoadProject";
};

}  // namespace

TEST_F(CreateRoad, AThirdPartyRepositoryIsAddedAndItsPackageInstalledIntoAProject) {
  WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  s.set_window_rect(1280, 900);
  ASSERT_TRUE(eventually(
      [&] { return click(s, "byText('nav[aria-label=\"Main\"] button', 'Create')"); }, 60s))
      << page(s);
  ASSERT_TRUE(eventually([&] {
    return click(s, "byText('nav[aria-label=\"Create sections\"] button', 'Repositories')");
  })) << page(s);

  // Added with its listing URL and the trust box ticked: a trusted row with its package count.
  ASSERT_TRUE(eventually([&] { return click(s, "byText('button', 'Add repository')"); }));
  ASSERT_TRUE(eventually([&] {
    return run(s,
               "const d = dialog('Add a repository'); if (!d) return false;"
               "fill(d.querySelector('input:not([type])'), " +
                   json::to_compact(json::Value(shelf.third_party_url())) + "); return true;") ==
           "true";
  }));
  // Until the box is ticked the button says beside itself what it waits for.
  const std::string hint = "Tick “I trust packages from this repository” to add it.";
  EXPECT_TRUE(eventually([&] {
    return run(s, "return dialog('Add a repository').innerText;").find(hint) != std::string::npos;
  })) << page(s);
  EXPECT_TRUE(s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / "create-road-add-repository.png"));
  ASSERT_TRUE(click(s, "dialog('Add a repository').querySelector('input[type=checkbox]')"));
  ASSERT_TRUE(eventually([&] {
    return click(s, "byText('[role=dialog] button', 'Add repository')");
  })) << page(s);
  const std::string row =
      "[...document.querySelectorAll('[data-testid=repository-row]')].find((r) => "
      "r.textContent.includes(\"Friends' packages\"))";
  ASSERT_TRUE(eventually(
      [&] {
        return run(s, "return " + row + "?.innerText ?? '';").find("Trusted") != std::string::npos;
      },
      30s))
      << page(s);
  // The count can follow the trust mark, once the listing is read.
  EXPECT_TRUE(eventually(
      [&] { return run(s, "return " + row + ".innerText;").find("1 package") != std::string::npos; }))
      << page(s);

  // The Packages tab shows its package as third-party.
  ASSERT_TRUE(eventually(
      [&] { return click(s, "byText('nav[aria-label=\"Create sections\"] button', 'Packages')"); }));
  const std::string card =
      "[...document.querySelectorAll('[data-testid=package-card]')].find((c) => "
      "c.textContent.includes('com.friends.toolkit'))";
  ASSERT_TRUE(eventually(
      [&] {
        return run(s, "return " + card + "?.innerText ?? '';").find("Third-party") !=
               std::string::npos;
      },
      30s))
      << page(s);
  EXPECT_TRUE(s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / "create-road-packages.png"));

  // Into the project: the install's progress, then its summary.
  ASSERT_TRUE(click(s, card + ".querySelector('button')"));
  ASSERT_TRUE(eventually([&] {
    return run(s, "return dialog('Add a package to a project')?.innerText ?? '';")
               .find("RoadProject") != std::string::npos;
  })) << page(s);
  s.execute_async(
      "const done = arguments[arguments.length - 1]; window.__kivProgress = [];"
      "window.__ORVANE__.listen('kiv-progress', (e) => window.__kivProgress.push(e.payload.name))"
      "  .then(() => done(null));");
  // The archive comes in slow pieces, so that the progress can be seen: small ones, as the whole
  // archive is about a kilobyte and a loaded machine takes a while to show the dialog's progress.
  orvane::testing::KivReply slow;
  slow.content_type = "application/zip";
  slow.piece_size = 32;
  slow.piece_pause = 150ms;
  shelf.repository().always("/archives/com.friends.toolkit-0.3.0.zip", slow);
  // The progress line can come and go between two looks on a loaded machine: the page itself
  // notes whether it ever showed.
  run(s,
      "window.__sawDownloading = false;"
      "new MutationObserver(() => {"
      "  if (document.body.textContent.includes('Downloading com.friends.toolkit'))"
      "    window.__sawDownloading = true;"
      "}).observe(document.body, {subtree: true, childList: true, characterData: true});"
      "return '';");
  ASSERT_TRUE(eventually([&] { return click(s, "byText('[role=dialog] button', 'Install')"); }));
  EXPECT_TRUE(eventually([&] { return run(s, "return String(window.__sawDownloading);") == "true"; },
                         30s))
      << page(s);
  ASSERT_TRUE(eventually(
      [&] {
        return run(s, "return dialog('Add a package to a project')?.innerText ?? '';")
                   .find("Installed com.friends.toolkit 0.3.0") != std::string::npos;
      },
      60s))
      << page(s);
  EXPECT_NE(run(s, "return window.__kivProgress.join(',');").find("com.friends.toolkit"),
            std::string::npos);

  // The project page lists it at that version, and the project holds it.
  ASSERT_TRUE(eventually([&] { return click(s, "byText('[role=dialog] button', 'Show project')"); }));
  ASSERT_TRUE(eventually(
      [&] {
        return run(s, "return document.querySelector('table')?.innerText ?? '';").find("0.3.0") !=
               std::string::npos;
      },
      30s))
      << page(s);
  EXPECT_NE(run(s, "return document.querySelector('table').innerText;").find("Friends Toolkit"),
            std::string::npos);
  EXPECT_TRUE(s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / "create-road-project-page.png"));

  // Its Unity is not on this machine: said once, by the notice above the actions, to which
  // "Open in Unity" points; a Hub link that nothing opens says so beside its button.
  const std::string main_text = "return document.querySelector('main').innerText;";
  ASSERT_TRUE(click(s, "byText('main button', 'Open in Unity')"));
  ASSERT_TRUE(eventually([&] {
    return run(s, main_text).find("Unity 2022.3.22f1 is needed to open this project: install it "
                                  "with Unity Hub above.") != std::string::npos;
  })) << page(s);
  const std::string shown = run(s, main_text);
  EXPECT_EQ(shown.find("not installed"), shown.rfind("not installed")) << shown;
  EXPECT_EQ(shown.find("isn't installed"), std::string::npos) << shown;
  ASSERT_TRUE(click(s, "byText('main button', 'Install with Unity Hub')")) << page(s);
  EXPECT_TRUE(eventually(
      [&] { return run(s, main_text).find("Unity Hub did not open (") != std::string::npos; }))
      << page(s);
  EXPECT_TRUE(
      s.save_screenshot(fs::path(ORVANE_SCREENSHOT_DIR) / "create-road-project-editor-missing.png"));
  EXPECT_TRUE(fs::exists(project / "Packages" / "com.friends.toolkit" / "package.json"));
  const auto lock = json::parse(read_file(project / "Packages" / "kiv-manifest.json"));
  ASSERT_TRUE(lock);
  const json::Value* locked = lock->find("locked");
  ASSERT_NE(locked, nullptr);
  const json::Value* entry = locked->find("com.friends.toolkit");
  ASSERT_NE(entry, nullptr) << json::to_compact(*lock);
  EXPECT_EQ(entry->find("version")->as_string(), "0.3.0");
}
