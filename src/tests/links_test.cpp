/*
 * Checks how command-line text becomes launcher actions, and what is left of it at a restart. Link
 * texts are first split by the platform's URL parser, and the launch and KIV parsers then work on
 * that result, so the tables cover both steps at once. The intake tests feed whole argument lists
 * and watch both the listener and the stored value. The restart tests cover the arguments passed
 * on and the choice of program to run, which depends on the environment and the file system.
 */
#include <gtest/gtest.h>

#include "app/deep_link_intake.hpp"
#include "app/restart.hpp"
#include "game/launch_link.hpp"
#include "kiv/kiv_link.hpp"
#include "support/temp_dir.hpp"

using orvane::game::LaunchLink;
using orvane::game::LaunchMode;

// The mode's value is matched without regard to case, but its key is not: "mode=VR" gives vr,
// while "Mode=vr" leaves the mode unset. An empty or unknown value becomes desktop, and the first
// of two modes wins. Slashes around the id are trimmed and escapes in it stay encoded, so
// "//a%20b/c//" yields "a%20b/c".
TEST(LaunchLinks, Parse) {
  struct Case {
    const char* text;
    // No value here means the text is not a launch link at all, which differs from a link whose id
    // is empty or whose mode is unset.
    std::optional<LaunchLink> link;
  } cases[] = {
      {"ov-launcher://launch/abc?mode=vr", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch/abc?mode=VR", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch/abc/?mode=VR", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch//abc?foo=1&mode=Vr", LaunchLink{"abc", LaunchMode::vr}},
      {"ov-launcher://launch/abc?mode=", LaunchLink{"abc", LaunchMode::desktop}},
      {"ov-launcher://launch/abc?mode=vrx", LaunchLink{"abc", LaunchMode::desktop}},
      {"ov-launcher://launch/abc?Mode=vr", LaunchLink{"abc", std::nullopt}},
      {"ov-launcher://launch/", LaunchLink{"", std::nullopt}},
      {"ov-launcher:launch/abc", std::nullopt},
      {"ov-launcher://auth?code=x", std::nullopt},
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
    // Text that does not parse as a URL gives the same empty result as a URL of another kind, so
    // both sorts fit in one table.
    const auto got = url ? orvane::game::parse_launch_link(*url) : std::nullopt;
    EXPECT_EQ(got, c.link) << c.text;
    EXPECT_EQ(orvane::game::is_launch_link(c.text), c.link.has_value()) << c.text;
  }
}

// Three outcomes are kept apart: no value for a link that is not addressed to kiv, KivInvalidLink
// with a message for one that is but cannot be used, and a typed link otherwise. Query values are
// decoded and trimmed, so "+com.example.tools+" loses its outer spaces. The first of two names
// counts even when it is empty.
TEST(KivLinks, Parse) {
  using orvane::kiv::KivAddRepoLink;
  using orvane::kiv::KivInstallLink;
  using orvane::kiv::KivInvalidLink;
  using orvane::kiv::KivLink;
  // Seventeen valid one-letter names, so the refusal comes from their count and not from their
  // spelling.
  const std::string headers17 = "A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q";
  // Sixty-five plain letters, so what gets this name refused is its length.
  const std::string name65(65, 'h');
  const std::vector<std::pair<std::string, std::optional<KivLink>>> cases = {
      {"ov-launcher://kiv/install?name=com.example.tools",
       KivInstallLink{"com.example.tools", std::nullopt, std::nullopt}},
      {"ov-launcher://kiv/install/?name=com.example.tools&version=%5E1.2&repo=https://r.example/"
       "i.json",
       KivInstallLink{"com.example.tools", "^1.2", "https://r.example/i.json"}},
      {"ov-launcher:kiv/install?name=+com.example.tools+",
       KivInstallLink{"com.example.tools", std::nullopt, std::nullopt}},
      {"ov-launcher:kiv/install/?name=com.example.tools",
       KivInvalidLink{"this launcher does not know that KIV link"}},
      {"ov-launcher://kiv/Install", KivInvalidLink{"this launcher does not know that KIV link"}},
      {"ov-launcher://kiv/install?name=%20%20", KivInvalidLink{"the link names no package"}},
      {"ov-launcher://kiv/install?name=&name=com.example.tools",
       KivInvalidLink{"the link names no package"}},
      {"ov-launcher://kiv/install?name=Com.Example",
       KivInvalidLink{"the link's package name is not valid"}},
      {"ov-launcher://kiv/install?name=a.b&version=latest-ish",
       KivInvalidLink{"the link's version is not a version or range"}},
      {"ov-launcher://kiv/install?name=a.b&repo=ftp://r.example/",
       KivInvalidLink{"the link's repository is not an http(s) URL"}},
      {"ov-launcher://kiv/install?name=a.b&repo=http://127.0.0.1:abc/i.json",
       KivInvalidLink{"the link's repository is not an http(s) URL"}},
      {"ov-launcher://kiv/addRepo?url=https://r.example:1x/",
       KivInvalidLink{"the repository is not an http(s) URL"}},
      {"ov-launcher://kiv/addRepo?url=https://r.example/&headerNames=X-Token,,Y-Key,%20",
       KivAddRepoLink{"https://r.example/", {"X-Token", "Y-Key"}}},
      {"ov-launcher://kiv/addRepo?url=https://r.example/",
       KivAddRepoLink{"https://r.example/", {}}},
      {"ov-launcher://kiv/addRepo", KivInvalidLink{"the link names no repository"}},
      {"ov-launcher://kiv/addRepo?url=mailto:a@b",
       KivInvalidLink{"the repository is not an http(s) URL"}},
      {"ov-launcher://kiv/addRepo?url=https://r.example/&headerNames=" + headers17,
       KivInvalidLink{"the link asks for too many headers"}},
      {"ov-launcher://kiv/addRepo?url=https://r.example/&headerNames=X%20Token",
       KivInvalidLink{"a header name in the link is not valid"}},
      {"ov-launcher://kiv/addRepo?url=https://r.example/&headerNames=" + name65,
       KivInvalidLink{"a header name in the link is not valid"}},
      {"ov-launcher://other/install", std::nullopt},
      {"ov-launcher:kivx/install", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto url = orvane::platform::url::parse(text);
    ASSERT_TRUE(url) << text;
    // Host and path go in separately because the form without slashes, "ov-launcher:kiv/install",
    // has no host and carries "kiv" in its path. Both forms have to reach the same parser.
    EXPECT_EQ(orvane::kiv::parse_kiv_link(url->host, url->path, *url), want) << text;
  }
}

// A link is taken when it is the sole argument after the program's name and has a registered
// scheme.
TEST(DeepLinkIntake, TakesOnlyALoneLinkOfItsScheme) {
  orvane::DeepLinkIntake intake({"ov-launcher"});
  std::vector<std::vector<std::string>> announced;
  intake.listen([&](const std::vector<std::string>& urls) { announced.push_back(urls); });
  // The three calls that must be ignored are a link preceded by a flag, a lone link of a foreign
  // scheme, and no argument at all.
  intake.take(std::vector<std::string>{"/bin/launcher", "--handle-launch-link", "ov-launcher://launch/a"});
  intake.take(std::vector<std::string>{"/bin/launcher", "https://example.com/"});
  intake.take(std::vector<std::string>{"/bin/launcher"});
  EXPECT_TRUE(announced.empty());
  EXPECT_TRUE(intake.current().empty());
  intake.take(std::vector<std::string>{"/bin/launcher", "ov-launcher://call/abc"});
  // A fatal check on the count: the one accepted call announces once, and the ignored calls before
  // it add nothing later.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(intake.current(), std::vector<std::string>{"ov-launcher://call/abc"});
}

// Links of the launcher's scheme are dropped along with the flag that introduces them, and the
// scheme is compared without regard to case, so the capitalised auth link goes too. The program
// path, the automation flag and the foreign URL stay in their order: six arguments become three.
TEST(Restart, DropsWhatDidOneJobAtThisStart) {
  const std::vector<std::string> args{"/opt/orvane", "--automation", "--handle-launch-link",
                                      "ov-launcher://launch/abc?mode=vr", "OV-LAUNCHER://auth?code=1",
                                      "https://keep.example/"};
  EXPECT_EQ(orvane::restart_arguments(args),
            (std::vector<std::string>{"/opt/orvane", "--automation", "https://keep.example/"}));
}

TEST(Restart, RunsTheInstalledProgram) {
  orvane::testing::TempDir dir;
  // One byte of content is enough, since the test needs the file to exist and never runs it.
  orvane::testing::write_file(dir / "Orvane.AppImage", "x");
  {
    // Each environment guard has a block of its own, so the first is gone before the second sets
    // the same variable.
    orvane::testing::ScopedEnv appimage("APPIMAGE", (dir / "Orvane.AppImage").c_str());
    EXPECT_EQ(orvane::installed_program(), dir / "Orvane.AppImage");
  }
  {
    // An AppImage that is gone is not run; our own executable is.
    orvane::testing::ScopedEnv appimage("APPIMAGE", (dir / "missing.AppImage").c_str());
    // On Linux this symlink names the running executable, here the test binary itself.
    EXPECT_EQ(orvane::installed_program(), std::filesystem::read_symlink("/proc/self/exe"));
  }
}
