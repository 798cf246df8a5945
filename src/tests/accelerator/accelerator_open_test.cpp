// accelerator_open through a recording opener, over a temporary kiv home.
#include <gtest/gtest.h>

#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "support/temp_dir.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = orvane::testing;
namespace accel = kiv::accelerator;

// The home's name holds a space and an apostrophe, both of which must be escaped in a file
// address.
struct OpenWorld {
  t::TempDir dir;
  fs::path home = dir / "a home's";
  t::ScopedEnv kiv_home{"KIV_HOME", home.c_str()};
  t::FakeApp app;

  // The keyword is pasted between quotes unescaped, so it must hold nothing that JSON would need
  // to escape.
  std::pair<bool, std::string> open(const std::string& what) {
    return t::run_command(app, "accelerator_open", "{\"what\":\"" + what + "\"}");
  }
};

TEST(AcceleratorOpen, KeywordsOpenTheirPlaces) {
  OpenWorld w;
  const auto release = accel::accelerator_release();
  struct Case {
    std::string what;
    std::string answer;
    // The address handed to the opener; empty when the request must be refused without opening
    // anything.
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"docs", "null", release.docs_url},
      {"downloads", "null", release.downloads_page},
      {"terms", "null", release.terms_url},
      {"teams-terms", "null", release.teams_terms_url},
      {"Docs", R"("nothing called `Docs` to open")", std::nullopt},
      {"", R"("nothing called `` to open")", std::nullopt},
      {"installer", R"("nothing to open")", std::nullopt},
      {"storage", R"("nothing to open")", std::nullopt},
      {"dashboard", R"("No Accelerator is installed.")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One world serves all cases and its list of opened addresses keeps growing, so each case is
    // measured against the count before it.
    const auto before = w.app.opened().size();
    const auto [ok, answer] = w.open(c.what);
    EXPECT_EQ(ok, c.opened.has_value());
    EXPECT_EQ(answer, c.answer);
    const auto opened = w.app.opened();
    if (c.opened) {
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), *c.opened);
    } else {
      EXPECT_EQ(opened.size(), before);
    }
  }
  // A downloaded installer opens as a file address, its path escaped.
  const auto installer = accel::installer_path().value();
  // Written only after the loop, whose "installer" case relies on there being no such file.
  t::write_file(installer, "installer");
  ASSERT_EQ(w.open("installer").first, true);
  // The space becomes %20, the apostrophe %27 and the plus sign of the version %2B, while the
  // slashes stay as they are.
  EXPECT_EQ(w.app.opened().back(),
            "file://" + (w.dir / "a%20home%27s").string() + "/cache/accelerator/" +
                "unity-accelerator-v1.5.137%2Bg4eddaf6a-linux-x64-installer.run");
}

TEST(AcceleratorOpen, FailuresOfThePreferencesAndTheOpenerAreShown) {
  OpenWorld w;
  w.app.open_failure = "no application can open it";
  EXPECT_EQ(w.open("docs").second, R"("no application can open it")");
  // A string where the preferences cannot take one. The opener is still set to fail, yet the
  // answer names this member, so the preferences are read before anything is opened.
  t::write_file(kiv::config_path(w.home), R"({"launcher":{"accelerator":{"enabled":"yes"}}})");
  const auto [ok, answer] = w.open("terms");
  EXPECT_FALSE(ok);
  EXPECT_NE(answer.find("accelerator.enabled"), std::string::npos) << answer;
  // The one entry is the attempt at "docs", recorded although it failed; "terms" never got as far
  // as the opener.
  EXPECT_EQ(w.app.opened().size(), 1u);
}

}  // namespace
