#include <gtest/gtest.h>

#include "app/deep_link_intake.hpp"
#include "app/restart.hpp"
#include "game/launch_link.hpp"
#include "support/temp_dir.hpp"

using orvane::game::LaunchLink;
using orvane::game::LaunchMode;

TEST(LaunchLinks, Parse) {
  struct Case {
    const char* text;
    std::optional<LaunchLink> link;
  } cases[] = {
      {"ov-launcher://launch/abc?mode=vr", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch/abc?mode=VR", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch/abc?mode=", LaunchLink{"abc", LaunchMode::desktop}},
      {"ov-launcher://launch/abc?x=1&mode=desktop&mode=vr", LaunchLink{"abc", LaunchMode::desktop}},
      {"ov-launcher://launch//a%20b/c//", LaunchLink{"a%20b/c", std::nullopt}},
      {"ov-launcher://launch", LaunchLink{"", std::nullopt}},
      {"ov-launcher://auth/launch?code=1", std::nullopt},
      {"ov-launcher://LAUNCH/abc", std::nullopt},
      {"https://launch/abc", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = orvane::platform::url::parse(c.text);
    const auto got = url ? orvane::game::parse_launch_link(*url) : std::nullopt;
    EXPECT_EQ(got, c.link) << c.text;
    EXPECT_EQ(orvane::game::is_launch_link(c.text), c.link.has_value()) << c.text;
  }
}

TEST(DeepLinkIntake, TakesOnlyALoneLinkOfItsScheme) {
  orvane::DeepLinkIntake intake({"ov-launcher"});
  std::vector<std::vector<std::string>> announced;
  intake.listen([&](const std::vector<std::string>& urls) { announced.push_back(urls); });
  intake.take(std::vector<std::string>{"/bin/launcher", "--handle-launch-link", "ov-launcher://launch/a"});
  intake.take(std::vector<std::string>{"/bin/launcher", "https://example.com/"});
  intake.take(std::vector<std::string>{"/bin/launcher"});
  EXPECT_TRUE(announced.empty());
  EXPECT_TRUE(intake.current().empty());
  intake.take(std::vector<std::string>{"/bin/launcher", "ov-launcher://call/abc"});
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(intake.current(), std::vector<std::string>{"ov-launcher://call/abc"});
}

TEST(Restart, DropsWhatDidOneJobAtThisStart) {
  const std::vector<std::string> args{"/opt/orvane", "--automation", "--handle-launch-link",
                                      "ov-launcher://launch/abc?mode=vr", "OV-LAUNCHER://auth?code=1",
                                      "https://keep.example/"};
  EXPECT_EQ(orvane::restart_arguments(args),
            (std::vector<std::string>{"/opt/orvane", "--automation", "https://keep.example/"}));
}

TEST(Restart, RunsTheInstalledProgram) {
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "Orvane.AppImage", "x");
  {
    orvane::testing::ScopedEnv appimage("APPIMAGE", (dir / "Orvane.AppImage").c_str());
    EXPECT_EQ(orvane::installed_program(), dir / "Orvane.AppImage");
  }
  {
    // An AppImage that is gone is not run; our own executable is.
    orvane::testing::ScopedEnv appimage("APPIMAGE", (dir / "missing.AppImage").c_str());
    EXPECT_EQ(orvane::installed_program(), std::filesystem::read_symlink("/proc/self/exe"));
  }
}
