// Package-manager links given to the real launcher: at its start, and forwarded by later starts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fakes/fake_kiv_registry.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/process/run.hpp"
#include "support/dbus_menu.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using orvane::testing::process_running;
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

// Package-manager commands in a row whose answers come late: the repository trickles its listing
// until the fetch is given up on as too slow, first with no listing cached and then with one, and
// a project change answers after them. Each call gets its answer and the launcher runs on.
TEST(KivLinkRoad, CommandsAnsweredLateAfterATricklingListingLeaveTheLauncherRunning) {
  using namespace std::chrono_literals;
  ScopedHome home;
  orvane::testing::TempDir repo;
  // Far more than the trickle brings before the fetch is ended as too slow.
  std::string listing = R"({"name": "Orvane", "id": "orvane.id", "packages": {}})";
  listing += std::string(40000, ' ');
  write_file(repo.path() / "kiv.json", listing);
  orvane::testing::FakeKivRegistry registry(repo.path());
  orvane::testing::KivReply trickle;
  trickle.piece_size = 64;
  trickle.piece_pause = 1s;
  registry.always("/kiv.json", trickle);
  const std::string kiv_home = (home / "kiv").string();
  ScopedEnv kiv_env("KIV_HOME", kiv_home.c_str());
  ScopedEnv registry_env("PELLIX__KIV__REGISTRY_URL", registry.base_url().c_str());
  const auto project = home / "Documents" / "P";
  write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n");
  write_file(project / "Packages" / "manifest.json", R"({"dependencies": {}})");

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));
  std::optional<int> pid;
  ASSERT_TRUE(eventually(
      [&] { return (pid = orvane::testing::bus_name_owner_pid("com.orvane.launcher")).has_value(); }));

  // Calls named [from, to) of these commands, each noting on the page whether it was answered.
  auto call = [&](int from, const std::vector<std::pair<std::string, std::string>>& commands) {
    std::string script = "window.__late = window.__late || {};";
    int i = from;
    for (const auto& [name, args] : commands) {
      script += "window.__ORVANE__.invoke('" + name + "', " + args + ").then("
                "  () => { window.__late[" + std::to_string(i) + "] = 'ok'; },"
                "  (e) => { window.__late[" + std::to_string(i) + "] = 'error'; });";
      ++i;
    }
    s.execute(script + "return null;");
  };
  auto answered = [&] {
    const json::Value v = s.execute("return Object.keys(window.__late || {}).length;");
    return v.is_number() ? v.as_int() : -1;
  };
  // Waits for `count` answers while the launcher runs; false once it is gone.
  auto wait_for = [&](int count) {
    return eventually([&] { return !process_running(*pid) || answered() >= count; }, 90s) &&
           process_running(*pid);
  };
  auto gone = [&] {
    return process_running(*pid) ? "answered: " + std::to_string(answered())
                         : std::string("the launcher ended while the listing trickled");
  };
  const std::string browse = R"({"repository": null, "search": null, "refresh": true})";
  const std::string refresh = "{}";

  const std::string change =
      R"({"path": )" + json::to_compact(json::Value(project.string())) +
      R"(, "op": {"kind": "remove", "name": "com.none.pkg"}, "approve": null})";
  // One command after another, each once the repository has seen the fetches of those before it
  // begin, while quick calls come and go among them.
  int calls = 0;
  auto in_a_row = [&](int count) {
    for (int n = 0; n < count; ++n) {
      const std::size_t seen = registry.requests().size();
      call(calls, {{n % 2 == 0 ? "kiv_refresh" : "kiv_browse", n % 2 == 0 ? refresh : browse},
                   {"get_config", "{}"}});
      calls += 2;
      ASSERT_TRUE(eventually([&] { return !process_running(*pid) || registry.requests().size() > seen; }));
      ASSERT_TRUE(process_running(*pid)) << "the launcher ended while the listing trickled";
    }
  };
  in_a_row(12);
  ASSERT_TRUE(wait_for(calls)) << gone();

  // Now a listing is cached, and the next fetches trickle again.
  registry.mend_all();
  call(calls++, {{"kiv_refresh", refresh}});
  ASSERT_TRUE(wait_for(calls)) << gone();
  registry.always("/kiv.json", trickle);
  in_a_row(12);
  call(calls++, {{"kiv_project_change", change}});
  ASSERT_TRUE(wait_for(calls)) << gone();
  EXPECT_TRUE(process_running(*pid));
  EXPECT_NE(json::to_compact(s.invoke("get_config")).find("\"app_version\""), std::string::npos);
}
