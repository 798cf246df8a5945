// accelerator_service, accelerator_clear and the dashboard of accelerator_open through the real
// dispatcher: the fake systemctl and unity-accelerator (which log their argv), a fake agent on
// loopback, and a temporary home and kiv home.
#include <gtest/gtest.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "accelerator/clearing_tools.hpp"
#include "fakes/accelerator_programs.hpp"
#include "fakes/fake_accelerator_agent.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "platform/json/parse.hpp"
#include "support/temp_dir.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace accel = kiv::accelerator;
namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace orvane::testing;

namespace {

// Each test gets a fresh fixture with its own homes, fake programs and agent. An installation lies
// on disk from the start, but the commands do not find it until use_install() names its folder in
// the preferences.
class AcceleratorUpkeep : public ::testing::Test {
 protected:
  // The body runs once all members exist, which it needs: the configuration written here carries
  // the ports of `agent_`, declared further down.
  AcceleratorUpkeep() : kiv_home_("KIV_HOME", (home_ / "kiv").c_str()) {
    exe_ = accel::testing::install_fake_accelerator(install_.path());
    write_file(install_ / "unity-accelerator.cfg", agent_.config_json());
  }

  void use_install() {
    auto saved = orvane::accelerator::update_accelerator_prefs([&](accel::AcceleratorPrefs& p) {
      p.install_dir = install_.path().string();
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  // Pastes the request in as raw JSON after 11 characters of wrapper, which count in the columns
  // of parse errors.
  std::pair<bool, std::string> clear(const std::string& request) {
    return run_command(app_, "accelerator_clear", "{\"request\":" + request + "}");
  }
  // The delete commands the fake executable was run with, one a line (the status view's
  // version probe, which passes no arguments, left out).
  std::string invocations() const {
    std::error_code ec;
    // No log file means that the program was never run, so this gives an empty string rather than
    // a failed read.
    const std::string all = fs::exists(log_path_, ec) ? read_file(log_path_) : std::string();
    std::string out;
    // Goes through the log line by line. A last line without a line end gets the end of the text
    // as its end, which puts `at` past the size and stops the loop.
    for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
      end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      // A call without arguments logs an empty line, where `end` equals `at`; skipping it leaves
      // out the version probe.
      if (end > at) out += all.substr(at, end - at) + "\n";
    }
    return out;
  }

  ScopedHome home_;
  ScopedEnv kiv_home_;
  fs::path log_path_ = home_ / "accelerator-calls.txt";
  // Must stay below `log_path_`, whose value it reads while the members are being built.
  ScopedEnv accelerator_log_{"FAKE_ACCELERATOR_LOG", log_path_.c_str()};
  accel::testing::FakeSystemctl systemctl_;
  TempDir install_;
  fs::path exe_;
  FakeAcceleratorAgent agent_;
  FakeApp app_;
};

constexpr const char* kUnit =
    "ActiveState=active\nLoadState=loaded\nExecStart={ argv[]=/opt/Unity/accelerator/"
    "unity-accelerator run --persist=/var/lib/unity-accelerator ; }\n";

TEST_F(AcceleratorUpkeep, ServiceTexts) {
  struct Case {
    bool unit;
    const char* action;
    std::string error;
  };
  // The rows without a unit come first because the answer given to the fake systemctl is not taken
  // back between rounds. Action names are matched exactly, so "Start" is refused even where a unit
  // exists.
  const Case cases[] = {
      {false, "start", "Manage the service yourself: sudo systemctl start unity-accelerator"},
      {false, "restart", "Manage the service yourself: sudo systemctl restart unity-accelerator"},
      // An unknown action is refused before it could be echoed into a command line.
      {false, "reload", "unknown service action `reload`"},
      {false, "start; reboot", "unknown service action `start; reboot`"},
      {true, "Start", "unknown service action `Start`"},
      {true, "start",
       "run this yourself with administrator rights: systemctl start unity-accelerator"},
      {true, "stop",
       "run this yourself with administrator rights: systemctl stop unity-accelerator"},
      {true, "restart",
       "run this yourself with administrator rights: systemctl stop unity-accelerator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    if (c.unit) systemctl_.answer_show(kUnit);
    const auto [ok, answer] =
        run_command(app_, "accelerator_service",
                    "{\"action\":" + json::to_compact(json::Value(c.action)) + "}");
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, json::to_compact(json::Value(c.error)));
  }
  // Only the read-only query ever ran.
  std::string calls = systemctl_.calls();
  // Each pass checks the first line and then erases it with its line end, until no line end is
  // left.
  for (std::size_t at = 0; (at = calls.find('\n')) != std::string::npos; calls.erase(0, at + 1))
    EXPECT_TRUE(calls.starts_with("show ")) << calls.substr(0, at);
  // Nothing was changed, so no event may tell the windows otherwise.
  EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(AcceleratorUpkeep, UnreadablePreferencesComeBeforeAnyQuery) {
  write_file(::kiv::config_path(home_ / "kiv"), R"({"launcher":{"accelerator":{"enabled":1}}})");
  for (const char* name : {"accelerator_service", "accelerator_clear"}) {
    // One argument text serves both commands: the service command takes `action` and the clearing
    // command `request`.
    const auto [ok, answer] =
        run_command(app_, name, R"({"action":"start","request":{"scope":"shaders"}})");
    EXPECT_FALSE(ok);
    EXPECT_NE(answer.find("accelerator.enabled"), std::string::npos) << answer;
  }
  EXPECT_EQ(systemctl_.calls(), "");
}

TEST_F(AcceleratorUpkeep, ClearingEverythingDeletesEachNamespaceInOrder) {
  use_install();
  const auto [ok, answer] = clear(R"({"scope":"everything","prefixes":["a","b"]})");
  ASSERT_TRUE(ok) << answer;
  const auto v = json::parse(answer).value();
  // Three namespaces for each prefix, in the order the prefixes were given, then the two without a
  // prefix: 2 × 3 + 2 = 8.
  const std::vector<std::string> expected = {"aartifacts",  "ametadata",         "ashadercache",
                                             "bartifacts",  "bmetadata",         "bshadercache",
                                             "shadercache", "defaultshadercache"};
  std::vector<std::string> namespaces;
  for (const auto& n : v.find("namespaces")->items()) namespaces.push_back(n.as_string());
  EXPECT_EQ(namespaces, expected);
  EXPECT_EQ(json::to_compact(*v.find("deletedDirs")), "[]");
  // Deletions go to the agent's protobuf port, not to the HTTP port that serves the dashboard.
  const std::string endpoint = "127.0.0.1:" + std::to_string(agent_.protobuf_port());
  std::string transcript, argv;
  for (const auto& ns : expected) {
    // The output has a heading for each namespace followed by what the fake program printed, its
    // own name included; the log holds the arguments alone.
    transcript += "> delete-namespace " + ns + "\nunity-accelerator cache delete-namespace " +
                  endpoint + " " + ns + "\n";
    argv += "cache delete-namespace " + endpoint + " " + ns + "\n";
  }
  EXPECT_EQ(v.find("output")->as_string(), transcript);
  EXPECT_EQ(invocations(), argv);
  EXPECT_TRUE(v.find("view")->is_object());
  // One event for the whole run, not one for each namespace.
  EXPECT_EQ(app_.payloads("accelerator-changed"), std::vector<std::string>{"null"});
}

TEST_F(AcceleratorUpkeep, ClearingIsRefusedBeforeAnyDeleteCommand) {
  struct Case {
    const char* name;
    bool installed;
    bool agent_down;
    std::string request;
    std::string error;
  };
  // The order of the rows matters, since use_install() and the closed ports stay in force for
  // later rows. The prefix errors thus appear with no agent to reach, which shows that prefixes
  // are checked first. Column 29 is 11 for the wrapper plus 18 up to the end of "Shaders".
  const Case cases[] = {
      {"nothing installed", false, false, R"({"scope":"shaders"})",
       "No Unity Accelerator is installed on this machine."},
      {"agent down", true, true, R"({"scope":"shaders"})",
       "The Accelerator is not running, so its cache cannot be cleared by namespace. Start it "
       "first."},
      {"option-like prefix", true, false, R"({"scope":"artifacts","prefixes":["ok","-rf"]})",
       "\"-rf\" cannot be a namespace prefix: a prefix is not empty, does not begin with `-` and "
       "holds no control characters"},
      {"empty prefix", true, false, R"({"scope":"artifacts","prefixes":[""]})",
       "\"\" cannot be a namespace prefix: a prefix is not empty, does not begin with `-` and "
       "holds no control characters"},
      {"capital scope", true, false, R"({"scope":"Shaders"})",
       "invalid args `request` for command `accelerator_clear`: unknown variant `Shaders`, "
       "expected one of `shaders`, `artifacts`, `metadata`, `everything` at line 1 column 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed) use_install();
    // A port that nothing listens on: the configuration names a closed one.
    if (c.agent_down)
      write_file(install_ / "unity-accelerator.cfg", R"({"ProtobufPort": 1, "HTTPPort": 2})");
    const auto [ok, answer] = clear(c.request);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, json::to_compact(json::Value(c.error)));
    // In the row with "ok" and "-rf" the good prefix is not cleared either: the whole list is
    // checked before the first delete.
    EXPECT_EQ(invocations(), "");
    EXPECT_TRUE(app_.payloads("accelerator-changed").empty());
  }
}

TEST_F(AcceleratorUpkeep, DefaultPrefixesWhenNoneAreGiven) {
  use_install();
  // An empty list counts as no prefixes given. The two shader namespaces come here in the opposite
  // order to the end of a full clearing.
  const auto [ok, answer] = clear(R"({"scope":"shaders","prefixes":[]})");
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(json::to_compact(*json::parse(answer)->find("namespaces")),
            R"(["defaultshadercache","shadercache"])");
}

// A delete command that never ends is killed at its deadline and the next one follows.
TEST_F(AcceleratorUpkeep, AHangingDeleteCommandIsCutOff) {
  ScopedEnv hang("FAKE_ACCELERATOR_HANG", "1");
  auto tools = orvane::accelerator::clearing_tools();
  // Set through the tools because the command takes no deadline. Two hanging calls then cost about
  // 600 ms in all.
  tools.delete_deadline = std::chrono::milliseconds(300);
  const auto got = accel::clear_accelerator_namespaces(accel::ClearScope::artifacts, {"p", "q"},
                                                       exe_, agent_.protobuf_port(), tools);
  // A command that was cut off does not fail the clearing; it is only noted in the output under
  // its namespace.
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->output,
            "> delete-namespace partifacts\n(the command did not finish)\n"
            "> delete-namespace qartifacts\n(the command did not finish)\n");
}

TEST_F(AcceleratorUpkeep, TheDashboardIsTheLocalAgentsPage) {
  // Refused without opening anything, which is why a single opened address is expected after the
  // next call.
  EXPECT_EQ(run_command(app_, "accelerator_open", R"({"what":"dashboard"})").second,
            R"("No Accelerator is installed.")");
  use_install();
  const auto [ok, answer] = run_command(app_, "accelerator_open", R"({"what":"dashboard"})");
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(app_.opened().size(), 1u);
  // The port is the one in the installation's configuration file, so this also shows that the file
  // was read.
  EXPECT_EQ(app_.opened()[0],
            "http://127.0.0.1:" + std::to_string(agent_.http_port()) + "/dashboard");
  ASSERT_TRUE(run_command(app_, "accelerator_open", R"({"what":"install"})").first);
  EXPECT_EQ(app_.opened().back(), "file://" + install_.path().string());
}

}  // namespace
