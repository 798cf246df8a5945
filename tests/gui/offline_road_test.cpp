// A store that goes down after a game was installed, in the launcher's real window against the
// sandbox store run as its own program: the game page keeps the installed version and starts
// the game from its main button, with the check's Retry beside it; the downloads page says once that the store cannot be
// reached, its rows say so in words, and the profile card reads Offline; once the game is
// uninstalled, neither page offers it as installed. Screenshots of both pages are kept in the
// build folder.
#include "gui/sandbox_road.hpp"

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::WebDriverSession;
namespace fs = std::filesystem;

namespace {

class OfflineRoad : public orvane::testing::SandboxRoad {
 protected:
  OfflineRoad()
      : SandboxRoad({"--play-program", ORVANE_FAKE_GAME, "--play-arg", "--fds-out={work}/fds",
                     "--play-arg", "--exit-file={work}/end"},
                    "Sandbox One|Sandbox Two|Sandbox Play") {}
  ~OfflineRoad() override { orvane::testing::write_file(work.path() / "end", ""); }

  std::string beside_button(WebDriverSession& s) {
    return run(s, "return shown('[data-testid=\"beside-button\"]') ?? 'none';");
  }
};

}  // namespace

TEST_F(OfflineRoad, AnInstalledGameStartsWhileTheStoreIsDownAndThePagesSaySoInWords) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox Play"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Launch"; }, 120s)) << page(*s);
  EXPECT_EQ(run(*s, "return shown('[data-testid=\"profile-status\"]');"), "Online");

  // The store goes down; the game's page is opened again, which checks it again.
  sandbox->stop();
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(open_game(*s, "Sandbox Play"));
  ASSERT_TRUE(eventually([&] { return beside_button(*s) == "Retry"; }, 60s)) << page(*s);
  EXPECT_EQ(main_button(*s), "Launch");
  EXPECT_EQ(status_text(*s),
            "Can't reach the Orvane store to check for updates. The installed version can still "
            "be played.");
  EXPECT_NE(page(*s).find("1.0.0"), std::string::npos) << "the installed version stays shown";
  EXPECT_EQ(run(*s, "return shown('[data-testid=\"profile-status\"]');"), "Offline");
  screenshot(*s, "offline-game-page.png");

  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  EXPECT_TRUE(eventually([&] { return fs::exists(work.path() / "fds"); }, 60s))
      << "the game started";
  orvane::testing::write_file(work.path() / "end", "");
  s->invoke("plugin:window|show");

  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Check for updates')"); }));
  for (const char* game : {"sandbox-one", "sandbox-two", "sandbox-play"}) {
    EXPECT_TRUE(eventually([&] { return row_tag(*s, game) == "Offline"; }, 60s))
        << game << ": " << row_tag(*s, game);
  }
  EXPECT_EQ(
      run(*s, "return document.querySelectorAll('[data-testid=\"store-unreachable\"]').length;"),
      "1");
  EXPECT_EQ(page(*s).find("Failed to connect"), std::string::npos) << page(*s);
  screenshot(*s, "offline-downloads.png");

  // Uninstalled through the bridge, behind the pages: opened again, neither page offers it as
  // installed.
  ASSERT_TRUE(eventually(
      [&] { return s->invoke("uninstall_app", R"({"appId":"sandbox-play"})").find("ok") != nullptr; },
      60s))
      << "the game has ended";
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(open_game(*s, "Sandbox Play"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Retry"; }, 60s)) << page(*s);
  EXPECT_TRUE(eventually(
      [&] { return status_text(*s) == "Can't reach the Orvane store to check this game."; }, 60s))
      << status_text(*s);
  EXPECT_EQ(beside_button(*s), "none");
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  const std::string row =
      "return document.querySelector('[data-testid=\"row-sandbox-play\"] "
      "[data-testid=\"row-description\"]')?.textContent.trim() ?? 'none';";
  EXPECT_TRUE(eventually([&] { return run(*s, row) == "Can't reach the store"; }, 60s))
      << run(*s, row);
}
