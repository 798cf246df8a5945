// The session in a real Secret Service (gnome-keyring on the test's private bus, read back with
// secret-tool), the retired layouts at start-up, and a start without any Secret Service.
#include <gtest/gtest.h>

#include "app/deep_link_intake.hpp"
#include "app/setup.hpp"
#include "auth/session_store.hpp"
#include "tests/account_fixture.hpp"

namespace auth = orvane::auth;
using orvane::testing::SecretService;

namespace {

constexpr const char* kEmptyV2 =
    R"({"schema":2,"token":null,"expires_at":null,"user_handle":null,"children":{},"registered":false})";

// Start-up without xdg-mime on the search path: the scheme registration, which is not what
// these tests are about, is then skipped at once instead of taking most of a second.
struct NoDesktopTools {
  orvane::testing::ScopedEnv path{"PATH", "/nonexistent"};
};

class SessionStore : public orvane::testing::AccountTest {
 protected:
  explicit SessionStore(bool with_keyring = true) : AccountTest(with_keyring) {}

  // The start-up of a launcher with this environment, up to the running state.
  std::shared_ptr<orvane::AppState> start(const std::vector<orvane::config::EnvVar>& extra = {},
                                          std::vector<std::string> args = {"orvane-launcher"}) {
    std::vector<orvane::config::EnvVar> env{{"PELLIX__API__BASE_URL", fake->base_url()}};
    env.insert(env.end(), extra.begin(), extra.end());
    orvane::startup::Prepared prepared;
    prepared.args = std::move(args);
    prepared.config = orvane::config::load_app_config(env);
    prepared.builtin_api = prepared.config.api;
    auto running = orvane::setup_app_state(prepared, started_app, intake);
    // The keyring is read off the event-loop thread; the running state is the one after it.
    running->session_restored.wait();
    return running;
  }

  // For the whole test: the scheme registration runs in the background.
  const NoDesktopTools fast;
  orvane::testing::FakeApp started_app;
  orvane::DeepLinkIntake intake{{"ov-launcher"}};
};

class SessionStoreWithoutKeyring : public SessionStore {
 protected:
  SessionStoreWithoutKeyring() : SessionStore(false) {}
};

}  // namespace

TEST_F(SessionStore, SavedAsTheExactCompactJsonUnderTheEndpointsAccount) {
  auth::Session s{2, "ovl_tok", 1924992000, "ada", {}, false};
  s.children["app:b"] = {"c2", 20, 10};
  s.children["app:a"] = {"c1", 5, 4};
  ASSERT_TRUE(auth::save_session(s));
  const std::string text =
      R"({"schema":2,"token":"ovl_tok","expires_at":1924992000,"user_handle":"ada","children":{"app:a":{"token":"c1","expires_at":5,"minted_at":4},"app:b":{"token":"c2","expires_at":20,"minted_at":10}},"registered":false})";
  EXPECT_EQ(SecretService::lookup(orvane::testing::kService, "orvane-session@" + fake->base_url()),
            text);
  EXPECT_EQ(auth::load_session(), s);

  // Another endpoint keeps a session of its own; a trailing "/" names the same one.
  auth::select_session_account("http://127.0.0.1:1");
  EXPECT_EQ(auth::load_session(), auth::Session{});
  EXPECT_EQ(logs.find("no stored session").size(), 1u);
  auth::select_session_account(fake->base_url() + "/");
  EXPECT_EQ(auth::load_session(), s);

  ASSERT_TRUE(auth::clear_stored_session());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(auth::clear_stored_session()) << "deleting what is not there succeeds";
}

TEST_F(SessionStore, StoredEntriesAtStartUp) {
  struct Case {
    const char* stored;
    const char* after;  // the entry after the start
    bool signed_in;
    const char* log;  // the start's record about the entry, or null
  } cases[] = {
      {R"({"token":"old-token"})", kEmptyV2, false,
       "discarded a stored session in a retired keychain layout; sign-in required"},
      {R"({"schema":1,"user_handle":"ada","token":"t1","children":{"app:g":{"token":"c","expires_at":1,"minted_at":0}}})",
       R"({"schema":2,"token":null,"expires_at":null,"user_handle":"ada","children":{},"registered":false})",
       false, "discarded a stored session in a retired keychain layout; sign-in required"},
      {R"({"schema":1})", R"({"schema":1})", false, nullptr},
      {R"({"schema":3,"token":"t3","registered":true})",
       R"({"schema":3,"token":"t3","registered":true})", true, nullptr},
      {R"({"schema":2,"token":"t","children":{"app:g":{"token":"c","expires_at":1}}})",
       R"({"schema":2,"token":"t","children":{"app:g":{"token":"c","expires_at":1}}})", false,
       nullptr},
      {"not json at all", "not json at all", false, nullptr},
      {R"({"schema":2,"token":"","user_handle":"ada"})",
       R"({"schema":2,"token":"","user_handle":"ada"})", false, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SecretService::store(orvane::testing::kService, account(), c.stored));
    orvane::testing::LogCapture start_logs;
    orvane::testing::FakeApp each;
    orvane::DeepLinkIntake each_intake{{"ov-launcher"}};
    orvane::startup::Prepared prepared;
    prepared.args = {"orvane-launcher"};
    prepared.config = orvane::config::load_app_config(
        std::vector<orvane::config::EnvVar>{{"PELLIX__API__BASE_URL", fake->base_url()}});
    prepared.builtin_api = prepared.config.api;
    auto started = orvane::setup_app_state(prepared, each, each_intake);
    started->session_restored.wait();
    EXPECT_EQ(stored(), c.after) << c.stored;
    EXPECT_EQ(auth::is_signed_in(*started->session.lock()), c.signed_in) << c.stored;
    if (c.log != nullptr) {
      EXPECT_EQ(start_logs.find(c.log).size(), 1u) << c.stored << "\n" << start_logs.dump();
    }
    // A record that cannot be read is passed over silently.
    for (const auto& r : start_logs.records()) {
      EXPECT_EQ(r.target.find("orvane::auth"), std::string::npos) << c.stored << ": " << r.line;
    }
  }
}

TEST_F(SessionStore, ASignedInUnregisteredSessionIsRegisteredAtStart) {
  ASSERT_TRUE(auth::save_session({2, "ovl_tok", 1924992000, "ada", {}, false}));
  auto started = start();
  ASSERT_TRUE(fake->wait_for("RegisterLauncherSession"));
  EXPECT_EQ(fake->requests_for("RegisterLauncherSession")[0].header("Authorization"),
            "Bearer ovl_tok");
}

TEST_F(SessionStore, WithoutRequiredSignInAStoredSessionWinsOverThePlaceholder) {
  ASSERT_TRUE(auth::save_session({2, "ovl_tok", 1924992000, "ada", {}, true}));
  orvane::testing::LogCapture start_logs;
  auto started = start({{"PELLIX__REQUIRE_LOGIN", "false"}});
  EXPECT_EQ(started->session.lock()->token, "ovl_tok");
  EXPECT_TRUE(
      start_logs.find("require_login is off - seeding a placeholder dev session (no real auth)")
          .empty());
}

TEST_F(SessionStore, WithoutRequiredSignInThePlaceholderIsNeitherSavedNorRegistered) {
  orvane::testing::LogCapture start_logs;
  auto started = start({{"PELLIX__REQUIRE_LOGIN", "false"}});
  EXPECT_EQ(*started->session.lock(),
            (auth::Session{2, "ovl_developer", std::nullopt, "dev", {}, false}));
  EXPECT_EQ(
      start_logs.find("require_login is off - seeding a placeholder dev session (no real auth)")
          .size(),
      1u);
  EXPECT_EQ(stored(), std::nullopt);
  // Registration would have been started with the state; give a background task time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fake->count("RegisterLauncherSession"), 0u);
}

TEST_F(SessionStoreWithoutKeyring, NoSecretServiceMeansSignedOutAndSaysWhy) {
  auto started = start();
  EXPECT_EQ(*started->session.lock(), auth::Session{});
  const auto warned = logs.find("the desktop keyring is not available; starting signed out");
  ASSERT_EQ(warned.size(), 1u) << logs.dump();
  EXPECT_EQ(warned[0].level, orvane::platform::log::Level::warn);
  EXPECT_FALSE(warned[0].field("error").value_or("").empty());
  EXPECT_EQ(logs.find("no stored session").size(), 1u);
  EXPECT_FALSE(auth::save_session({2, "t", std::nullopt, std::nullopt, {}, false}));
  EXPECT_FALSE(auth::clear_stored_session()) << "a failed delete is reported";
}

TEST_F(SessionStore, ASignInCallbackGivenToTheFirstStartIsDropped) {
  orvane::testing::LogCapture start_logs;
  auto started = start({}, {"orvane-launcher", "ov-launcher://auth?code=k7code&state=k7state"});
  EXPECT_EQ(intake.current(),
            std::vector<std::string>{"ov-launcher://auth?code=k7code&state=k7state"});
  // Start links are handled during the start itself: nothing is left running to wait for.
  EXPECT_TRUE(start_logs.find("received deep link").empty());
  EXPECT_TRUE(start_logs.find("dropping auth callback: no sign-in is in progress").empty());
  EXPECT_TRUE(started_app.emitted().empty());
  EXPECT_EQ(fake->count("RedeemLoginCode"), 0u);
  EXPECT_EQ(start_logs.dump().find("k7"), std::string::npos);
}
