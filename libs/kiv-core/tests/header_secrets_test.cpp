#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kiv-core/repo/header_secrets.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

using orvane::testing::inherited_environment;
using orvane::testing::run_process;
using orvane::testing::ScopedEnv;
using orvane::testing::SecretService;
using orvane::testing::TempDir;

// Every call of the store, when no keyring can be used: nothing, without waiting on the bus. The
// bound stays under D-Bus's 25 s call timeout, which a call that did wait would reach, and far
// above what a loaded machine takes for the calls themselves.
void expect_no_keyring() {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store_header_secret("https://r.test/", "X-Token", "s"));
  EXPECT_FALSE(read_header_secret("https://r.test/", "X-Token"));
  forget_header_secret("https://r.test/", "X-Token");
  {
    ScopedEnv key("KIV_API_KEY", "");
    EXPECT_FALSE(read_api_key());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(kivHeaderSecrets, InTheDesktopKeyring) {
  if (!orvane::testing::on_private_bus()) GTEST_SKIP() << "needs a private session bus";
  TempDir home;
  SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  ScopedEnv on("KIV_NO_KEYRING", "0");

  EXPECT_TRUE(store_header_secret("https://r.test/", "X-Token", "s"));
  EXPECT_EQ(SecretService::lookup("kiv", "header https://r.test x-token"), "s");
  EXPECT_EQ(read_header_secret("https://r.test//", "x-TOKEN"), "s");
  forget_header_secret("https://r.test", "X-Token");
  EXPECT_FALSE(SecretService::lookup("kiv", "header https://r.test x-token"));
  EXPECT_FALSE(read_header_secret("https://r.test/", "X-Token"));

  ASSERT_TRUE(SecretService::store("kiv", "api_key", "key-from-keyring"));
  {
    ScopedEnv key("KIV_API_KEY", "");
    EXPECT_EQ(read_api_key(), "key-from-keyring");
  }
  {
    ScopedEnv key("KIV_API_KEY", "key-from-env");
    EXPECT_EQ(read_api_key(), "key-from-env");
  }
  // Turned off, the stored entries are not read either.
  ScopedEnv off("KIV_NO_KEYRING", "yes");
  expect_no_keyring();
}

// Run in a process of its own whose bus address leads nowhere (the bus connection of a process
// is made once).
TEST(kivHeaderSecrets, WithoutABus) {
  if (std::getenv("KIV_NO_BUS_CHILD") != nullptr) {
    ScopedEnv on("KIV_NO_KEYRING", nullptr);
    expect_no_keyring();
    return;
  }
  auto env = inherited_environment(
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"KIV_NO_BUS_CHILD", "1"}});
  const auto r =
      run_process({"/proc/self/exe", "--gtest_filter=kivHeaderSecrets.WithoutABus"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kiv
