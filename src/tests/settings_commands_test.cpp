// The settings commands of the General and Developer sections: notifications, the log level,
// developer mode and the developer endpoint, called directly and through the dispatcher.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app_state.hpp"
#include "apps/dev_endpoint_commands.hpp"
#include "apps/endpoint_url.hpp"
#include "apps/preference_commands.hpp"
#include "auth/session_store.hpp"
#include "commands/command_table.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace json = orvane::platform::json;
namespace apps = orvane::apps;
namespace commands = orvane::commands;
namespace core = orvane::core;
using orvane::testing::FakeApp;
using orvane::testing::LogCapture;
using orvane::testing::manage_state;
using orvane::testing::ScopedHome;

namespace {

// The settings as saved in settings.json.
core::Settings saved() {
  // Reads from disk on each call, so a test can tell what was stored apart from state->settings,
  // which keeps a change even when its save fails.
  return core::load_settings();
}

// Shows whether a save took place even when the values written are the same as before. The file
// must exist already, because last_write_time throws on a missing path, so the tests save
// something first.
std::filesystem::file_time_type saved_at() {
  return std::filesystem::last_write_time(core::resolve_settings_path());
}

// Makes every later save fail: a file stands where the settings folder would be created.
void block_saves() {
  const auto dir = core::resolve_settings_path().parent_path();
  // The folder goes together with any settings.json in it, since its name is needed for a plain
  // file. Its parent is then created again in case nothing has been saved yet.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir.parent_path());
  orvane::testing::write_file(dir, "not a folder");
}

// Members are built in declaration order and destroyed in reverse: home stands before app and
// state are made and outlasts both, and manage_state needs a finished app.
struct SettingsCommands : ::testing::Test {
  ScopedHome home;
  FakeApp app;
  std::shared_ptr<orvane::AppState> state = manage_state(app);

  // Needed before set_dev_endpoint, which refuses even a null URL while developer mode is off. It
  // also leaves a settings file on disk for saved_at() to look at.
  void dev_mode_on() { ASSERT_TRUE(apps::set_dev_mode(*state, true)); }
  // The token alone decides between the two paths of set_dev_endpoint: with one the override is
  // just stored, without one it is also applied.
  void sign_in() { state->session.lock()->token = "ovl_token"; }
  // The endpoint in use, which may differ from the stored override, for example after a change
  // made while signed in.
  std::string live_base() const { return state->api_endpoint.current().base_url; }
};

// Answers of calls through the dispatcher.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  // In order of arrival and guarded by mutex. The flag is true for resolve and false for reject;
  // the text is compact JSON, so a rejected string keeps its quotes.
  std::vector<std::pair<bool, std::string>> got;

  void add(bool ok, const json::Value& v) {
    std::lock_guard lock(mutex);
    got.emplace_back(ok, json::to_compact(v));
    changed.notify_all();
  }
  // Waits up to ten seconds for the answer at this index. The predicate is tested before sleeping,
  // so an answer that came before the call is not missed. On a timeout the result is a false flag
  // with the bare text "no answer", which cannot be mistaken for a rejected string because that
  // would be quoted.
  std::pair<bool, std::string> next(std::size_t index) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() > index; });
    return got.size() > index ? got[index] : std::pair<bool, std::string>{false, "no answer"};
  }
};

class TestReply final : public commands::Reply {
 public:
  explicit TestReply(std::shared_ptr<Answers> a) : answers_(std::move(a)) {}
  void resolve(json::Value v) override { answers_->add(true, v); }
  void reject(json::Value v) override { answers_->add(false, v); }

 private:
  // Shared with the waiting side, so a reply that outlives a timed-out wait still writes to a live
  // object.
  std::shared_ptr<Answers> answers_;
};

// Turns the callback style of the dispatcher into a plain return value. args must be valid JSON,
// as the parse result is used unchecked.
std::pair<bool, std::string> dispatch(FakeApp& app, std::string name, std::string_view args) {
  auto answers = std::make_shared<Answers>();
  commands::Invocation inv{std::move(name), json::parse(args).value(),
                           std::make_unique<TestReply>(answers)};
  // True does not mean that the command succeeded: a call with a missing argument is expected to
  // return true as well, and its failure arrives through reject.
  EXPECT_TRUE(commands::dispatch_command(inv, app));
  return answers->next(0);
}

}  // namespace

TEST(EndpointUrl, ReadsAbsoluteUrlsAsBrowsersDo) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // "scheme:<s>" or the reason
  } cases[] = {
      {"https://api.example.com", "scheme:https"},
      {"HTTPS://API.example.com/v1/", "scheme:https"},
      {"http://127.0.0.1:8080", "scheme:http"},
      {"http://[::1]:3000/", "scheme:http"},
      {"http://user:pw@host", "scheme:http"},
      {"http:host.test", "scheme:http"},
      {"http://0x7f.1", "scheme:http"},
      {"ftp://files.example.com", "scheme:ftp"},
      {"localhost:8080", "scheme:localhost"},
      {"mailto:a@b", "scheme:mailto"},
      {"file:///etc/passwd", "scheme:file"},
      {"", "relative URL without a base"},
      {"api.example.com", "relative URL without a base"},
      {"/v1/x", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://:443", "empty host"},
      {"http://user@", "empty host"},
      {"http://host:99999", "invalid port number"},
      {"http://host:8o", "invalid port number"},
      {"http://999.1.1.1", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3]", "invalid IPv6 address"},
      {"http://exa mple.com", "invalid domain character"},
      {"http://a%25b", "invalid domain character"},
      {"http://a<b", "invalid domain character"},
      {"foo://a b", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto got = apps::absolute_url_scheme(c.text);
    // Folds both outcomes into one string, so a single column covers them; the prefix keeps a
    // scheme from being taken for a reason.
    EXPECT_EQ(got ? "scheme:" + *got : got.error(), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(SettingsCommands, DevModeIsSavedEveryTimeAndLogged) {
  LogCapture capture;
  // The second true repeats the value already held. It must still produce a record, records[1]
  // below, unlike set_dev_endpoint, which returns early on an unchanged value.
  for (bool on : {true, true, false}) {
    auto view = apps::set_dev_mode(*state, on);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->dev_mode, on);
    EXPECT_EQ(saved().dev_mode, on);
  }
  const auto records = capture.find("developer mode toggled");
  ASSERT_EQ(records.size(), 3u) << capture.dump();
  EXPECT_EQ(records[1].field("dev_mode"), "true");
  EXPECT_EQ(records[2].field("dev_mode"), "false");
  EXPECT_EQ(records[2].target, "orvane::settings");
}

TEST_F(SettingsCommands, DevModeLeavesTheOverrideAndTheLiveEndpoint) {
  // Nobody is signed in here, so the override set next goes live at once, and switching developer
  // mode off then has both a stored and a live value to leave alone.
  dev_mode_on();
  ASSERT_TRUE(apps::set_dev_endpoint(*state, "https://dev.example.test"));
  ASSERT_TRUE(apps::set_dev_mode(*state, false));
  EXPECT_EQ(saved().dev_api_base_url, "https://dev.example.test");
  EXPECT_EQ(live_base(), "https://dev.example.test");
}

TEST_F(SettingsCommands, AFailedSaveKeepsTheChangeInMemoryAndSaysWhichStepFailed) {
  block_saves();
  LogCapture capture;
  auto view = apps::set_dev_mode(*state, true);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "Could not create the folder " +
                              core::resolve_settings_path().parent_path().string() +
                              ": a part of the path is a file, not a folder");
  // The value in memory is changed before the save and is not rolled back, while the log record is
  // written only after a successful save.
  EXPECT_TRUE(state->settings.lock()->dev_mode);
  EXPECT_TRUE(capture.find("developer mode toggled").empty());

  // Gets past the developer mode check because that reads the value in memory, left on by the
  // failed call above. The call therefore reaches the save and fails there.
  auto endpoint = apps::set_dev_endpoint(*state, "https://dev.example.test");
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(state->settings.lock()->dev_api_base_url, "https://dev.example.test");
  EXPECT_EQ(live_base(), "https://api.orvane.com") << "nothing is applied after a failed save";
  EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

TEST_F(SettingsCommands, EndpointRefusalsComeBeforeAnyChange) {
  struct Case {
    std::optional<std::string> url;
    bool dev_mode;
    std::string_view expected;
  } cases[] = {
      {"", true, "Invalid URL: relative URL without a base"},
      {" \t\u3000 ", true, "Invalid URL: relative URL without a base"},
      {"http://host:70000", true, "Invalid URL: invalid port number"},
      {"ftp://files.example.com", true, "Endpoint must be an http:// or https:// URL"},
      {"ftp://files.example.com", false, "Endpoint must be an http:// or https:// URL"},
      // A URL to a browser, but no host to connect to.
      {"http:nohost", true, "Endpoint must name a host, as in https://api.example.com"},
      {"https:/nohost/v1", true, "Endpoint must name a host, as in https://api.example.com"},
      {"not a url", false, "Invalid URL: relative URL without a base"},
      {"https://dev.example.test", false, "Developer mode is off"},
      {std::nullopt, false, "Developer mode is off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<null>"));
    // Set in memory without a save, so each row starts from its own mode whatever the row before
    // it used.
    state->settings.lock()->dev_mode = c.dev_mode;
    auto got = apps::set_dev_endpoint(*state, c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
    EXPECT_EQ(state->settings.lock()->dev_api_base_url, std::nullopt);
  }
  EXPECT_EQ(live_base(), "https://api.orvane.com");
}

TEST_F(SettingsCommands, ClearingWithNothingStoredNeitherSavesNorLogs) {
  dev_mode_on();
  const auto before = saved_at();
  // Starts after dev_mode_on(), whose own record would otherwise break the check for an empty log.
  LogCapture capture;
  auto view = apps::set_dev_endpoint(*state, std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->dev_api_base_url, std::nullopt);
  EXPECT_EQ(saved_at(), before);
  EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

TEST_F(SettingsCommands, SignedOutTheOverrideIsStoredAsGivenAndAppliedWithoutItsSlash) {
  dev_mode_on();
  *state->pending_sign_in.lock() = "attempt-state";
  LogCapture capture;
  auto view = apps::set_dev_endpoint(*state, "  https://dev.example.test/  ");
  ASSERT_TRUE(view) << view.error();
  // Only the surrounding spaces are trimmed from the stored value; the slash stays in the view,
  // the file and the log record.
  EXPECT_EQ(view->dev_api_base_url, "https://dev.example.test/");
  EXPECT_EQ(saved().dev_api_base_url, "https://dev.example.test/");
  const auto live = state->api_endpoint.current();
  EXPECT_EQ(live.base_url, "https://dev.example.test");
  // Built from the base without its slash; otherwise the path would begin with "//v1".
  EXPECT_EQ(live.auth_url, "https://dev.example.test/v1/auth/login");
  EXPECT_EQ(*state->pending_sign_in.lock(), std::nullopt)
      << "a sign-in against the old endpoint is dropped";
  // The keyring account follows the live endpoint, so each endpoint has a session of its own.
  EXPECT_EQ(orvane::auth::current_session_account(), "orvane-session@https://dev.example.test");
  const auto records =
      capture.find("developer endpoint override changed; applied now (signed out)");
  ASSERT_EQ(records.size(), 1u) << capture.dump();
  EXPECT_EQ(records[0].level, orvane::platform::log::Level::warn);
  EXPECT_EQ(records[0].field("endpoint"), "https://dev.example.test/");

  // Cleared while signed out: back to the configured endpoint and its account.
  view = apps::set_dev_endpoint(*state, std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(saved().dev_api_base_url, std::nullopt);
  EXPECT_EQ(live_base(), "https://api.orvane.com");
  EXPECT_EQ(state->api_endpoint.current().auth_url, state->builtin_auth_url);
  EXPECT_EQ(orvane::auth::current_session_account(), "orvane-session");
  // The capture now holds two records with this message, one for setting and one for clearing, so
  // the last is taken. A null override is logged as a fixed text.
  EXPECT_EQ(capture.find("developer endpoint override changed; applied now (signed out)")
                .back()
                .field("endpoint"),
            "<cleared - production>");
}

// A signed-in session belongs to the endpoint it was made against, so the change is only saved:
// the live endpoint and the pending sign-in both stay.
TEST_F(SettingsCommands, SignedInTheOverrideWaitsForTheNextStart) {
  dev_mode_on();
  sign_in();
  *state->pending_sign_in.lock() = "attempt-state";
  LogCapture capture;
  ASSERT_TRUE(apps::set_dev_endpoint(*state, "https://dev.example.test"));
  EXPECT_EQ(saved().dev_api_base_url, "https://dev.example.test");
  EXPECT_EQ(live_base(), "https://api.orvane.com");
  EXPECT_EQ(*state->pending_sign_in.lock(), "attempt-state");
  ASSERT_EQ(capture.find("developer endpoint override changed; applies on next start").size(), 1u)
      << capture.dump();

  // Signed out later, the same value changes nothing: it equals the stored one.
  state->session.lock()->token.reset();
  const auto before = saved_at();
  // The comparison is with the stored override, not with the live endpoint. Although the two
  // differ here, the call succeeds without saving or applying.
  ASSERT_TRUE(apps::set_dev_endpoint(*state, "https://dev.example.test"));
  EXPECT_EQ(live_base(), "https://api.orvane.com");
  EXPECT_EQ(saved_at(), before);
  // A different value is applied at once.
  ASSERT_TRUE(apps::set_dev_endpoint(*state, "http://127.0.0.1:9"));
  EXPECT_EQ(live_base(), "http://127.0.0.1:9");
}

TEST_F(SettingsCommands, GetConfigShowsTheEndpointInUse) {
  dev_mode_on();
  // Applied at once as nobody is signed in, so base_url below shows the live form without the
  // slash, while default_api_base_url keeps the configured endpoint.
  ASSERT_TRUE(apps::set_dev_endpoint(*state, "https://dev.example.test/"));
  const auto [ok, config] = dispatch(app, "get_config", "{}");
  ASSERT_TRUE(ok) << config;
  const auto doc = json::parse(config).value();
  EXPECT_EQ(doc.find("api")->find("base_url")->as_string(), "https://dev.example.test");
  EXPECT_EQ(doc.find("default_api_base_url")->as_string(), "https://api.orvane.com");
}

TEST_F(SettingsCommands, NotificationSwitchesAreSavedTogether) {
  // The two switches get different values so that swapped arguments would show.
  auto view = apps::set_notification_settings(*state, false, true);
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(view->notifications.update_available);
  EXPECT_TRUE(view->notifications.download_complete);
  EXPECT_EQ(saved().notifications, (core::NotificationSettings{false, true}));
  // The same values again still save.
  const auto before = saved_at();
  // Gives the file clock time to move on; two quick writes could otherwise carry the same time and
  // look like one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(apps::set_notification_settings(*state, false, true));
  EXPECT_NE(saved_at(), before);
}

TEST_F(SettingsCommands, LogLevelIsNormalisedAppliedAndStored) {
  // Also installs the log pipeline that set_log_level needs to apply a level.
  LogCapture capture("info");
  auto view = apps::set_log_level(*state, "  DEBUG \n");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->log_level, "debug");
  EXPECT_EQ(saved().log_level, "debug");
  EXPECT_EQ(state->log_filter_reload.current(), "debug");
  const auto records = capture.find("log level changed");
  ASSERT_EQ(records.size(), 1u) << capture.dump();
  EXPECT_EQ(records[0].field("level"), "debug");

  auto refused = apps::set_log_level(*state, " Verbose ");
  ASSERT_FALSE(refused);
  // The message quotes the trimmed, lower-case form, so the input is normalised before it is
  // checked. A refusal leaves the stored level and the active filter as they were.
  EXPECT_EQ(refused.error(), "Unknown log level 'verbose' (expected error/warn/info/debug/trace)");
  EXPECT_EQ(saved().log_level, "debug");
  EXPECT_EQ(state->log_filter_reload.current(), "debug");
}

TEST_F(SettingsCommands, ALevelThatCannotBeAppliedIsNotStored) {
  // No log pipeline is installed outside a capture.
  auto got = apps::set_log_level(*state, "warn");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not apply log level: no log pipeline is installed");
  // The level is applied first and stored only if that works, so the setting in memory keeps its
  // "info". The developer settings go the other way and keep a change whose save failed.
  EXPECT_EQ(state->settings.lock()->log_level, "info");
}

TEST_F(SettingsCommands, TheDispatcherDecodesTheArguments) {
  // Needed for the set_log_level call at the end, which fails without a log pipeline.
  LogCapture capture;
  EXPECT_EQ(
      dispatch(app, "set_dev_mode", "{}"),
      (std::pair<bool, std::string>{
          false,
          R"("invalid args `enabled` for command `set_dev_mode`: command set_dev_mode missing required key enabled")"}));
  auto [ok, view] = dispatch(app, "set_dev_mode", R"({"enabled":true})");
  ASSERT_TRUE(ok) << view;
  // The closing brace in the pattern pins these two keys to the end of the object, where the next
  // checks look for the override too.
  EXPECT_NE(view.find(R"("dev_mode":true,"dev_api_base_url":null})"), std::string::npos) << view;

  // Relies on developer mode having been switched on by the call before. Argument keys are in
  // camel case, the keys of the answer in snake case.
  std::tie(ok, view) =
      dispatch(app, "set_dev_endpoint", R"({"baseUrl":"https://dev.example.test"})");
  ASSERT_TRUE(ok) << view;
  EXPECT_NE(view.find(R"("dev_api_base_url":"https://dev.example.test"})"), std::string::npos)
      << view;
  // A missing argument counts as null.
  std::tie(ok, view) = dispatch(app, "set_dev_endpoint", "{}");
  ASSERT_TRUE(ok) << view;
  EXPECT_NE(view.find(R"("dev_api_base_url":null})"), std::string::npos) << view;

  std::tie(ok, view) = dispatch(app, "set_notification_settings",
                                R"({"updateAvailable":true,"downloadComplete":false})");
  ASSERT_TRUE(ok) << view;
  EXPECT_NE(view.find(R"("notifications":{"update_available":true,"download_complete":false})"),
            std::string::npos);
  // Unlike baseUrl, a missing switch is refused and not read as null or false.
  std::tie(ok, view) = dispatch(app, "set_notification_settings", R"({"updateAvailable":true})");
  EXPECT_FALSE(ok);
  EXPECT_NE(view.find("missing required key downloadComplete"), std::string::npos) << view;

  std::tie(ok, view) = dispatch(app, "set_log_level", R"({"level":"Trace"})");
  ASSERT_TRUE(ok) << view;
  EXPECT_NE(view.find(R"("log_level":"trace")"), std::string::npos) << view;
}
