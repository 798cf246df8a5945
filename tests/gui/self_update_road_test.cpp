// The launcher's own update in its real window: the loopback update host offers a newer build
// of the stand-in AppImage that APPIMAGE names; the update button appears after a check, and
// applying it replaces the file and restarts into the new build, which reports how it started,
// once the old launcher has ended without waiting out its grace period.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_cdn.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/update_builds.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
namespace t = orvane::testing;
using orvane::testing::CdnReply;
using orvane::testing::eventually;

namespace {

bool is_true(const json::Value& v) {
  return v.is_bool() && v.as_bool();
}

// Clicks the first button whose text is `label`; whether there was one.
bool click_button(t::WebDriverSession& s, const std::string& label) {
  return is_true(
      s.execute("const b = [...document.querySelectorAll('button,[role=tab]')]"
                ".find((e) => e.textContent.trim() === '" +
                label +
                "');"
                "if (b) b.click(); return !!b;"));
}

// Puts a signed stand-in build of `version` on the update host and offers it as the latest;
// answers the build's bytes.
std::string offer_build(t::FakeCdn& host, const std::filesystem::path& root,
                        const t::SigningKey& key, const std::string& version) {
  const std::string build = t::standin_build(version);
  t::write_file(root / "builds" / (version + ".AppImage"), build);
  host.always("/client/latest.json",
              CdnReply::with_body(R"({"version": ")" + version +
                                  R"(", "platforms": {"linux-x86_64": {"url": ")" +
                                  host.base_url() + "/builds/" + version +
                                  R"(.AppImage", "signature": ")" +
                                  key.sign(build, "version:" + version) + "\"}}}"));
  return build;
}

}  // namespace

TEST(SelfUpdateRoad, TheButtonAppearsAndApplyingRestartsIntoTheNewBuild) {
  t::ScopedHome home;
  t::ScopedEnv no_login("PELLIX__REQUIRE_LOGIN", "false");
  t::TempDir dir;
  t::SigningKey key(dir / "key");
  t::FakeCdn host(dir / "host");
  std::filesystem::create_directories(dir / "host" / "builds");
  const auto target = dir / "apps" / "Orvane.AppImage";
  std::filesystem::create_directories(target.parent_path());
  t::write_file(target, t::standin_build("0.6.37"));
  std::filesystem::permissions(target, std::filesystem::perms(0755));
  const auto report = dir / "report.txt";
  t::ScopedEnv appimage("APPIMAGE", target.c_str());
  t::ScopedEnv reported("STANDIN_REPORT", report.c_str());
  t::ScopedEnv endpoint("PELLIX__UPDATER__ENDPOINT",
                        (host.base_url() + "/client/latest.json").c_str());
  t::ScopedEnv pubkey("PELLIX__UPDATER__PUBKEY", key.pubkey_b64.c_str());

  // Nothing newer at start, so nothing is applied by itself.
  host.always("/client/latest.json", CdnReply::status_only(204));
  t::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] {
    return is_true(s.execute("return !!document.querySelector('nav[aria-label=\"Main\"]');"));
  }));
  ASSERT_TRUE(eventually([&] { return !host.requests_under("/client").empty(); }))
      << json::to_compact(s.invoke("check_self_update"));

  const std::string build = offer_build(host, dir / "host", key, "0.7.0");
  ASSERT_TRUE(eventually([&] { return click_button(s, "Settings"); }));
  ASSERT_TRUE(eventually([&] { return click_button(s, "About"); }));
  ASSERT_TRUE(eventually([&] { return click_button(s, "Check for updates"); }));
  ASSERT_TRUE(eventually([&] {
    return is_true(
        s.execute("return !!document.querySelector('header button[title=\"Restart and install "
                  "launcher 0.7.0\"]');"));
  })) << json::to_compact(s.execute("return document.body.innerText;"));

  // The background download has staged it; applying installs and restarts into the new file.
  ASSERT_TRUE(eventually([&] { return !host.requests_under("/builds").empty(); }));
  ASSERT_TRUE(click_button(s, "Update launcher"));
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists(report); }, std::chrono::seconds(60)));
  EXPECT_EQ(t::read_file(report),
            "version 0.7.0\nappimage " + target.string() + "\narg --automation\n");
  EXPECT_EQ(t::read_file(target), build);
  EXPECT_EQ(t::mode_of(target), 0755u);

  // The restart holds no work of its own: the old launcher winds down within its grace period.
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log.clear();
    for (const auto& e : std::filesystem::directory_iterator(home / ".config/Orvane/logs"))
      log += t::read_file(e.path());
    return log.find("started the launcher again") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("self-update: installed - relaunching"), std::string::npos) << log;
  EXPECT_EQ(log.find("after the grace period"), std::string::npos) << log;
}

// A launcher started from its own file, not from an AppImage, cannot install the build it is
// offered at start: the title bar offers no install from the start, says which version is out
// and links to where to get it, and nothing is downloaded. The launcher's file is left as it was.
TEST(SelfUpdateRoad, ALauncherThatCannotInstallItsUpdateSaysWhereToGetIt) {
  t::ScopedHome home;
  t::ScopedEnv no_login("PELLIX__REQUIRE_LOGIN", "false");
  t::ScopedEnv no_appimage("APPIMAGE", nullptr);
  t::TempDir dir;
  t::SigningKey key(dir / "key");
  t::FakeCdn host(dir / "host");
  std::filesystem::create_directories(dir / "host" / "builds");
  const std::string build = offer_build(host, dir / "host", key, "0.7.0");
  t::ScopedEnv endpoint("PELLIX__UPDATER__ENDPOINT",
                        (host.base_url() + "/client/latest.json").c_str());
  t::ScopedEnv pubkey("PELLIX__UPDATER__PUBKEY", key.pubkey_b64.c_str());
  const std::string launcher = t::read_file(ORVANE_LAUNCHER_PATH);

  t::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  const auto line = [&] {
    return json::to_compact(s.execute(
        "const e = [...document.querySelectorAll('header [role=alert]')].find((a) => "
        "a.textContent.startsWith('Launcher 0.7.0')); return e ? [e.textContent, e.title] : null;"));
  };
  ASSERT_TRUE(eventually([&] { return line() != "null"; }, std::chrono::seconds(60)))
      << json::to_compact(s.execute("return document.body.innerText;"));
  EXPECT_EQ(line(),
            R"(["Launcher 0.7.0 is available from the Orvane website","Launcher 0.7.0 is )"
            R"(available. This launcher was not started from an AppImage and does not know how )"
            R"(it was installed, so it cannot update itself. Install the new version from the )"
            R"(Orvane website."])");
  EXPECT_EQ(json::to_compact(
                s.execute("const e = [...document.querySelectorAll('header [role=alert] a')][0];"
                          "return e ? [e.textContent, e.getAttribute('href')] : null;")),
            R"(["the Orvane website","https://orvane.com"])");
  EXPECT_FALSE(is_true(s.execute(
      "return [...document.querySelectorAll('button')].some((b) => "
      "b.textContent.trim() === 'Update launcher');")));
  EXPECT_TRUE(host.requests_under("/builds").empty());
  EXPECT_EQ(t::read_file(ORVANE_LAUNCHER_PATH), launcher);
}
