// The Accelerator commands through the real dispatcher: a temporary home and kiv home, fixture
// Unity projects, the fake systemctl and unity-accelerator, a fake agent on loopback and a real
// keyring on the test's private bus.
#include <gtest/gtest.h>

#include <thread>

#include "accelerator/accelerator_links.hpp"
#include "accelerator/accelerator_prefs_store.hpp"
#include "fakes/accelerator_programs.hpp"
#include "fakes/fake_accelerator_agent.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/projects.hpp"
#include "platform/json/parse.hpp"
#include "support/background_process.hpp"
#include "support/log_capture.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_project_fixture.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace accel = kiv::accelerator;
namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace orvane::testing;

namespace {

// Gives each test its own home, settings, fake Accelerator installation and agent. Members are
// built in the order they are declared: home_ has to stay ahead of kiv_home_, whose value is a
// path inside it, and install_ and agent_ have to exist when the constructor body uses them.
class AcceleratorCommands : public ::testing::Test {
 protected:
  AcceleratorCommands()
      : kiv_home_("KIV_HOME", (home_ / "kiv").c_str()), no_keyring_("KIV_NO_KEYRING", "") {
    // The fake program and the agent's config land in install_, but the launcher does not know
    // that folder until a test sends it as "installDir", for which local_install() builds the
    // arguments.
    accel::testing::install_fake_accelerator(install_.path());
    write_file(install_ / "unity-accelerator.cfg", agent_.config_json());
  }

  // Writes through the preferences store instead of a command, so no "accelerator-changed" event
  // is sent and event counts start at zero. Paths are appended in the given order, which tests
  // rely on when they index the view's "projects".
  void know_projects(const std::vector<fs::path>& projects) {
    auto done = orvane::kiv::change_launcher_prefs([&](orvane::kiv::LauncherPrefs& p) {
      for (const auto& path : projects) p.projects.push_back(path.string());
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // The answer parsed; a failed call fails the test with its text.
  json::Value call(const std::string& name, const std::string& args) {
    // EXPECT is used because an ASSERT cannot return from a function with a result. The test goes
    // on after a failure, and an answer that is not JSON becomes a default Value.
    auto [ok, answer] = run_command(app_, name, args);
    EXPECT_TRUE(ok) << name << ": " << answer;
    return json::parse(answer).value_or(json::Value());
  }

  std::string config_text() { return read_file(::kiv::config_path(home_ / "kiv")); }
  // Dereferences without checks, so config.json must already hold launcher.accelerator when this
  // is called.
  json::Value accelerator_member() {
    return *json::parse(config_text()).value().find("launcher")->find("accelerator");
  }
  // The address projects should end up pointing at: the fake agent's protobuf port on loopback,
  // known only at run time.
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(agent_.protobuf_port()); }
  std::string local_install() const {
    return R"({"update":{"installDir":")" + install_.path().string() + R"("}})";
  }

  ScopedHome home_;
  ScopedEnv kiv_home_;
  ScopedEnv no_keyring_;
  accel::testing::FakeSystemctl systemctl_;
  TempDir install_;
  TempDir projects_;
  FakeAcceleratorAgent agent_;
  FakeApp app_;
};

// The plain settings most projects here start from. Comparing with it byte for byte shows that a
// file was left alone or fully restored.
const std::string kMode0 = editor_settings_asset(0, "", "default");

// The same file with import results cached.
std::string caching_results(std::string asset) {
  // 17 is the length of "CachingEnabled: 0", so exactly the switch is replaced. If the asset lacks
  // that text, find gives npos and replace throws std::out_of_range.
  return asset.replace(asset.find("CachingEnabled: 0"), 17, "CachingEnabled: 1");
}

}  // namespace

// Three projects take three routes through one sweep: Tiny Planet is rewritten, Pointing already
// has the wanted settings, and Open is skipped because an editor holds its lock file.
TEST_F(AcceleratorCommands, LinkingOnThenOffRestoresTheProjects) {
  const auto tiny =
      make_unity_project(projects_.path(), "Tiny Planet (final)!", "2022.3.10f1", kMode0);
  // Matches what linking would write, down to a namespace without a version, since this project is
  // created with an empty one. Any rewrite that changes a byte shows up in the comparison below.
  const std::string in_place = caching_results(editor_settings_asset(1, endpoint(), "Pointing"));
  const auto pointing = make_unity_project(projects_.path(), "Pointing", "", in_place);
  const auto open = make_unity_project(projects_.path(), "Open", "", kMode0);
  fs::create_directories(open / "Temp");
  write_file(open / "Temp" / "UnityLockfile", "");
  // The lock has to be held by another process for the project to count as open; an empty lock
  // file alone is not the case tested here. With -o the child does not inherit the lock, so it
  // belongs to flock itself.
  BackgroundProcess editor({"flock", "-o", (open / "Temp" / "UnityLockfile").string(), "sh", "-c",
                            "echo locked; exec sleep 120"});
  // The shell prints the word only after flock has the lock, so waiting for it keeps the sweep
  // from running too early.
  ASSERT_EQ(editor.first_line(), "locked");
  know_projects({tiny, pointing, open});

  LogCapture log;
  const auto view = call("accelerator_set_prefs",
                         R"({"update":{"enabled":true,"perProjectNamespaces":true,"endpoint":")" +
                             endpoint() + R"("}})");
  EXPECT_EQ(app_.payloads("accelerator-changed"), std::vector<std::string>{"null"});
  // The namespace is made from folder name and version: "Tiny Planet (final)!" with 2022.3.10f1
  // gives Tiny_Planet_final_2022.3. Spaces and brackets do not survive, and the version keeps its
  // first two parts.
  EXPECT_NE(
      editor_settings_of(tiny).find("m_CacheServerNamespacePrefix: Tiny_Planet_final_2022.3\n"),
      std::string::npos);
  EXPECT_EQ(editor_settings_of(pointing), in_place);
  EXPECT_EQ(editor_settings_of(open), kMode0);
  const auto swept = log.find("accelerator: projects swept");
  ASSERT_EQ(swept.size(), 1u) << log.dump();
  // Only Tiny Planet counts as linked and only Open as skipped. Pointing is in neither number
  // although it is recorded as linked below.
  EXPECT_EQ(swept[0].field("linked"), "1");
  EXPECT_EQ(swept[0].field("skipped"), "1");
  // config.json writes the entries in the order of their names.
  const auto linked = *accelerator_member().find("linked");
  ASSERT_EQ(linked.size(), 2u);
  ASSERT_NE(linked.find(tiny.string()), nullptr);
  // "previous" holds what unlinking puts back. Pointing has none, because its settings were
  // already the launcher's and there was nothing of its own to save.
  EXPECT_NE(linked.find(tiny.string())->find("previous"), nullptr);
  ASSERT_NE(linked.find(pointing.string()), nullptr);
  EXPECT_EQ(linked.find(pointing.string())->find("previous"), nullptr);
  EXPECT_EQ(view.find("linkedCount")->as_uint(), 2u);
  // Index 2 is Open, the third path given to know_projects.
  EXPECT_TRUE(view.find("projects")->items()[2].find("openInUnity")->as_bool());

  call("accelerator_set_prefs", R"({"update":{"enabled":false}})");
  EXPECT_EQ(editor_settings_of(tiny), kMode0);
  // Recorded without its own settings, it goes back to Unity's defaults.
  EXPECT_EQ(editor_settings_of(pointing), caching_results(kMode0));
  EXPECT_EQ(app_.payloads("accelerator-changed").size(), 2u);
  // Once the last project is unlinked the whole "linked" member is gone, not just emptied.
  EXPECT_EQ(accelerator_member().find("linked"), nullptr);
}

// The project has a cache server of its own over TLS: its switches come back with the rest.
TEST_F(AcceleratorCommands, AnEndpointChangeThenUnlinkGivesBackTheOriginal) {
  const std::string own = with_own_switches(editor_settings_asset(2, "build.farm:9000", "nightly"));
  const auto game = make_unity_project(projects_.path(), "Game", "6000.0.1f1", own);
  know_projects({game});
  call("accelerator_set_prefs", R"({"update":{"enabled":true,"endpoint":"127.0.0.1:1"}})");
  call("accelerator_set_prefs", R"({"update":{"endpoint":")" + endpoint() + R"("}})");
  EXPECT_NE(editor_settings_of(game).find(endpoint()), std::string::npos);

  const auto answer = call("accelerator_unlink_project", R"({"path":")" + game.string() + R"("})");
  EXPECT_EQ(json::to_compact(*answer.find("unlinked")), R"([")" + game.string() + R"("])");
  EXPECT_EQ(answer.find("linked")->size(), 0u);
  EXPECT_TRUE(answer.find("view")->is_object());
  EXPECT_EQ(editor_settings_of(game), own);

  // Unlinking again finds nothing of the launcher's and leaves the file alone.
  const auto again = call("accelerator_unlink_project", R"({"path":")" + game.string() + R"("})");
  EXPECT_EQ(again.find("unlinked")->size(), 0u);
  EXPECT_EQ(editor_settings_of(game), own);
  // Two preference changes and two unlink calls make four events; the second unlink sends one even
  // though it found nothing to do.
  EXPECT_EQ(app_.payloads("accelerator-changed").size(), 4u);
}

// A path outside the known projects links nothing, and a project that enabling has already linked
// is not reported as newly linked.
TEST_F(AcceleratorCommands, LinkingOneProjectOrAnUnknownPath) {
  const auto game = make_unity_project(projects_.path(), "Game", "", kMode0);
  know_projects({game});
  call("accelerator_set_prefs",
       R"({"update":{"installDir":")" + install_.path().string() + R"("}})");
  auto unknown = call("accelerator_link", R"({"path":"/not/a/known/project"})");
  EXPECT_EQ(json::to_compact(*unknown.find("linked")), "[]");
  EXPECT_EQ(editor_settings_of(game), kMode0);
  // One event comes from setting the install folder and one from the link call, although that call
  // changed no project.
  EXPECT_EQ(app_.payloads("accelerator-changed").size(), 2u);

  call("accelerator_accept_terms", R"({"accepted":true})");
  // Enabled with no endpoint preference: the local Accelerator's own.
  call("accelerator_set_prefs", R"({"update":{"enabled":true}})");
  // No endpoint was ever set, so this address can only come from the config in the fake
  // installation.
  EXPECT_NE(editor_settings_of(game).find("m_CacheServerEndpoint: " + endpoint() + "\n"),
            std::string::npos);
  auto again = call("accelerator_link", R"({"path":")" + game.string() + R"("})");
  EXPECT_EQ(json::to_compact(*again.find("linked")), "[]");
}

// Covers three answers: a full status, one where the metrics request fails, and a light one that
// leaves the agent alone.
TEST_F(AcceleratorCommands, StatusWithTheFakeAgent) {
  call("accelerator_set_prefs", local_install());
  auto full = call("accelerator_status", "{}");
  EXPECT_TRUE(full.find("running")->as_bool());
  ASSERT_TRUE(full.find("metrics")->is_object()) << json::to_compact(full);
  EXPECT_EQ(full.find("metrics")->find("hits")->as_uint(), 42u);
  EXPECT_EQ(full.find("version")->as_string(), "1.5.137");
  EXPECT_TRUE(full.find("storage")->is_object());

  agent_.set_metrics(500, "uta_agent_protobuf_cache_hits 1\n");
  auto failing = call("accelerator_status", R"({"light":null})");
  // An HTTP 500 for the metrics costs only the metrics; the Accelerator is still reported as
  // running.
  EXPECT_TRUE(failing.find("metrics")->is_null());
  EXPECT_TRUE(failing.find("running")->as_bool());

  // The metrics answer properly again, so the nulls that follow come from the light mode and not
  // from the failure set up above.
  agent_.set_metrics(200, "uta_agent_protobuf_cache_hits 1\n");
  const auto before = agent_.requests().size();
  auto light = call("accelerator_status", R"({"light":true})");
  for (const char* key : {"metrics", "storage", "version"})
    EXPECT_TRUE(light.find(key)->is_null()) << key;
  EXPECT_TRUE(light.find("running")->as_bool());
  // An unchanged request count shows that the light status finds out "running" without any request
  // the agent records.
  EXPECT_EQ(agent_.requests().size(), before);
}

TEST_F(AcceleratorCommands, ARecordThatDoesNotReadIsNeverOverwritten) {
  // "prerelease" is a string where a boolean is needed. The fault lies outside the accelerator
  // member, yet it must block every write to the record, or saving would lose what could not be
  // read.
  const std::string config =
      R"({"launcher":{"prerelease":"yes","projects":["/p/a"],"accelerator":{"enabled":true}}})";
  write_file(::kiv::config_path(home_ / "kiv"), config);
  auto [ok, answer] = run_command(app_, "accelerator_accept_terms", R"({"accepted":true})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer,
            R"("The launcher settings in config.json cannot be read (launcher.prerelease is not a )"
            R"(boolean); fix or remove it there")");
  EXPECT_EQ(config_text(), config);
  // Changing preferences goes down another route than accepting the terms, so it is checked
  // against the same file too.
  auto [set_ok, set_answer] =
      run_command(app_, "accelerator_set_prefs", R"({"update":{"enabled":false}})");
  EXPECT_FALSE(set_ok) << set_answer;
  EXPECT_EQ(config_text(), config);
  EXPECT_TRUE(app_.payloads("accelerator-changed").empty());
}

TEST_F(AcceleratorCommands, ArgumentsAndValuesThatAreRefused) {
  // A null error stands for a value of the wrong type, where only the start of the message is
  // compared and the parser's own wording is left open.
  struct Case {
    const char* update;
    const char* error;
  };
  const Case cases[] = {
      {R"({"enabled":true,"storageDir":"data/cache"})",
       R"("data/cache is not an absolute folder path")"},
      {R"({"endpoint":"cache.local"})",
       R"("the endpoint is host:port, such as 192.168.1.20:10080")"},
      {R"({"enabled":"yes"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    auto [ok, answer] =
        run_command(app_, "accelerator_set_prefs", std::string(R"({"update":)") + c.update + "}");
    EXPECT_FALSE(ok);
    if (c.error != nullptr) {
      EXPECT_EQ(answer, c.error);
    } else {
      EXPECT_TRUE(
          answer.starts_with(R"("invalid args `update` for command `accelerator_set_prefs`: )"))
          << answer;
    }
  }
  EXPECT_TRUE(app_.payloads("accelerator-changed").empty());
  std::error_code ec;
  // No config file may appear at all. The first case pairs a valid "enabled" with a bad
  // "storageDir", so this also shows that an update is refused whole and not saved in part.
  EXPECT_FALSE(fs::exists(::kiv::config_path(home_ / "kiv"), ec));
}

// The dashboard password comes from the keyring and goes into no log line.
TEST_F(AcceleratorCommands, TheDashboardPasswordFromTheKeyring) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a private session bus";
  SecretService keyring(home_.path());
  ASSERT_TRUE(keyring.ready());
  // Nothing has been stored yet, and the answer is a null value rather than a failed call.
  EXPECT_EQ(call("accelerator_admin_password", "{}").is_null(), true);
  ScopedEnv keyring_on("KIV_NO_KEYRING", nullptr);
  const std::string secret = "s3cret-dashboard-pw";
  ASSERT_TRUE(SecretService::store("orvane-launcher", "unity-accelerator-admin", secret));
  write_file(::kiv::config_path(home_ / "kiv"),
             R"({"launcher":{"accelerator":{"adminUsername":"admin"}}})");

  // Captures from trace level up, so the search for the password below covers the most detailed
  // lines as well.
  LogCapture log("trace");
  EXPECT_EQ(call("accelerator_admin_password", "{}").as_string(), secret);
  const auto status = call("accelerator_status", R"({"light":true})");
  EXPECT_EQ(status.find("adminUsername")->as_string(), "admin");
  // The status tells only that a password is stored; the text itself is given out by
  // accelerator_admin_password alone.
  EXPECT_TRUE(status.find("adminPasswordStored")->as_bool());
  EXPECT_EQ(json::to_compact(status).find(secret), std::string::npos);
  EXPECT_EQ(log.dump().find(secret), std::string::npos) << log.dump();
}

TEST_F(AcceleratorCommands, TheStartUpSweepAndTheRefreshOfARecordedProject) {
  const auto first = make_unity_project(projects_.path(), "First", "", kMode0);
  const auto later = make_unity_project(projects_.path(), "Later", "", kMode0);
  know_projects({first});
  const std::string before = config_text();
  // Linking off and nothing linked: the start-up sweep does nothing at all.
  orvane::accelerator::spawn_accelerator_sweep(app_, std::chrono::milliseconds(10));
  // There is no event to wait for when nothing should happen, so the test sleeps for 30 times the
  // sweep's 10 ms delay before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(app_.payloads("accelerator-changed").empty());
  EXPECT_EQ(config_text(), before);

  // Goes through the store and not through a command, so no project is linked at this point and
  // the first event can only come from the sweep.
  ASSERT_TRUE(orvane::accelerator::update_accelerator_prefs([&](accel::AcceleratorPrefs& p) {
    p.enabled = true;
    p.endpoint = endpoint();
    return std::expected<void, std::string>{};
  }));
  orvane::accelerator::spawn_accelerator_sweep(app_, std::chrono::milliseconds(10));
  ASSERT_TRUE(app_.wait_for("accelerator-changed", 1));
  EXPECT_NE(editor_settings_of(first).find(endpoint()), std::string::npos);

  // The package manager records a project: it is linked in the background, and the interface
  // hears of it.
  ASSERT_TRUE(orvane::kiv::remember_project(later));
  // The count is a running total: the sweep sent the first event and this is the second. Later was
  // not among the projects given to know_projects, so only remember_project can have got it
  // linked.
  ASSERT_TRUE(app_.wait_for("accelerator-changed", 2));
  EXPECT_NE(editor_settings_of(later).find(endpoint()), std::string::npos);
}
