#pragma once

// What the tests of the account subsystem share: a launcher state in a temporary home, pointed
// at a fake store API, with a real Secret Service on the test's private bus (or, for the tests
// of a missing one, none).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "auth/device.hpp"
#include "auth/session.hpp"
#include "auth/session_store.hpp"
#include "fakes/fake_store_api.hpp"
#include "support/log_capture.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::testing {

inline constexpr std::string_view kService = "com.orvane.launcher";

class AccountTest : public ::testing::Test {
 protected:
  explicit AccountTest(bool with_keyring = true) : with_keyring_(with_keyring) {}

  void SetUp() override {
    // Never the desktop's own keyring: only a bus of the test's (scripts/bus-session).
    if (!on_private_bus())
      GTEST_SKIP() << "needs a private session bus: run through ctest or scripts/bus-session";
    if (with_keyring_) {
      keyring.emplace(home.path());
      ASSERT_TRUE(keyring->ready()) << "gnome-keyring-daemon did not come up";
    }
    fake = std::make_unique<FakeStoreApi>();
    state = manage_state(app, {{"PELLIX__API__BASE_URL", fake->base_url()}});
    auth::select_session_account(fake->base_url());
  }

  void TearDown() override {
    // The fake goes first, so that no request of a background task keeps waiting for it.
    fake.reset();
  }

  std::string account() const { return "orvane-session@" + fake->base_url(); }
  std::optional<std::string> stored() const { return SecretService::lookup(kService, account()); }

  // A signed-in session in memory and in the keyring.
  void sign_in_as(const std::string& token, const std::string& handle = "earlier",
                  bool save = true) {
    auth::Session s{auth::kSessionSchema, token, 1924992000, handle, {}, true};
    *state->session.lock() = s;
    if (save) {
      auto saved = auth::save_session(s);
      ASSERT_TRUE(saved.has_value()) << saved.error().message;
    }
  }
  auth::Session session() { return *state->session.lock(); }

  // The device record this machine sends.
  static std::string device_json() {
    return "{\"label\":" + [] {
      std::string q;
      platform::json::append_quoted(q, auth::device_label());
      return q;
    }() + ",\"os\":\"linux\",\"hardware\":null}";
  }

  // Whether any captured record (its whole line) holds the text.
  bool logged_anywhere(std::string_view text) const {
    for (const auto& r : logs.records()) {
      if (r.line.find(text) != std::string::npos) return true;
      for (const auto& [n, v] : r.fields) {
        if (v.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

  LogCapture logs;
  ScopedHome home;
  std::optional<SecretService> keyring;
  FakeApp app;
  std::unique_ptr<FakeStoreApi> fake;
  std::shared_ptr<AppState> state;

 private:
  bool with_keyring_;
};

// The same, on a bus where no Secret Service runs.
class NoKeyringTest : public AccountTest {
 protected:
  NoKeyringTest() : AccountTest(false) {}
};

}  // namespace orvane::testing
