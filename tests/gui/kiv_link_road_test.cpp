// Package-manager links given to the real launcher: at its start, and forwarded by later starts.
#include <gtest/gtest.h>

#include "platform/json/serialize.hpp"
#include "platform/process/run.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedHome;
using orvane::testing::write_file;

namespace {

// Compact JSON with every object's keys in byte order, by jq.
std::string sorted(const json::Value& v) {
  auto out =
      orvane::platform::process::run({"jq", "-ncS", "--argjson", "v", json::to_compact(v), "$v"});
  return out && out->exit_code == 0 ? out->out.substr(0, out->out.find_last_not_of('\n') + 1) : "";
}

}  // namespace

TEST(KivLinkRoad, LinksWaitForThePageAndTheNewestWins) {
  ScopedHome home;
  const std::string kiv_home = (home / "kiv").string();
  ScopedEnv kiv_env("KIV_HOME", kiv_home.c_str());
  ScopedEnv registry("PELLIX__KIV__REGISTRY_URL", "http://127.0.0.1:9");
  const std::string config = R"({"launcher": {"projects": ["/p"]}})";
  write_file(home / "kiv" / "config.json", config);

  // A start with more arguments than the link takes no link, so the driven launcher starts
  // without one and later starts bring theirs (the sign-in screen is up: nothing takes them).
  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  EXPECT_EQ(json::to_compact(s.invoke("kiv_take_link")), R"({"ok":null})");

  // Later starts hand their links over; the page hears of each, and only the newest waits.
  s.execute_async(
      "const done = arguments[arguments.length - 1]; window.__kivLinks = [];"
      "window.__ORVANE__.listen('kiv-deep-link', (e) => window.__kivLinks.push(e.payload))"
      "  .then(() => done(null));");
  for (const char* link :
       {"ov-launcher://kiv/install?name=com.example.tools&version=%5E1.2",
        "ov-launcher://kiv/addRepo?url=https%3A%2F%2Fr.test%2Fx.json&headerNames=X-Token",
        "ov-launcher:kiv/install/?name=a.b"}) {
    auto later = orvane::platform::process::run({ORVANE_LAUNCHER_PATH, link});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->exit_code, 0) << link << later->out;
  }
  json::Value heard;
  ASSERT_TRUE(eventually([&] {
    heard = s.execute("return window.__kivLinks;");
    return heard.is_array() && heard.size() == 3;
  })) << json::to_compact(heard);
  // The driver hands objects back with their keys in an order of its own.
  EXPECT_EQ(sorted(heard),
            R"([{"kind":"install","name":"com.example.tools","repo":null,"version":"^1.2"},)"
            R"({"headerNames":["X-Token"],"kind":"addRepo","url":"https://r.test/x.json"},)"
            R"({"kind":"invalid","reason":"this launcher does not know that KIV link"}])");
  EXPECT_EQ(sorted(s.invoke("kiv_take_link")),
            R"({"ok":{"kind":"invalid","reason":"this launcher does not know that KIV link"}})");
  EXPECT_EQ(json::to_compact(s.invoke("kiv_take_link")), R"({"ok":null})");
  EXPECT_EQ(read_file(home / "kiv" / "config.json"), config);
}
