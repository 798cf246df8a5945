// The Accelerator preferences in a real config.json under a temporary kiv home.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "support/temp_dir.hpp"

using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;
namespace accel = kiv::accelerator;

TEST(AcceleratorPrefsStore, UnreadableMemberIsNeverOverwritten) {
  TempDir home;
  ScopedEnv kiv("KIV_HOME", home.path().c_str());
  // Only `enabled` has an unusable value; the project and the link beside it are good data that a
  // rewrite from defaults would lose.
  const std::string config =
      R"({"launcher":{"projects":["/p/a"],"accelerator":{"enabled":"yes",)"
      R"("linked":{"/p/a":{"endpoint":"h:1","namespacePrefix":"x"}}}}})";
  write_file(kiv::config_path(home.path()), config);
  // The change itself succeeds, so a failed result must come from reading the file.
  auto updated = orvane::accelerator::update_accelerator_prefs([](accel::AcceleratorPrefs& p) {
    p.terms_accepted = accel::build_terms_acceptance("1.5.137");
    return std::expected<void, std::string>{};
  });
  ASSERT_FALSE(updated.has_value());
  EXPECT_NE(updated.error().find("accelerator.enabled"), std::string::npos) << updated.error();
  // Compared as whole text, so even a rewrite with the same meaning but another layout would fail.
  EXPECT_EQ(read_file(kiv::config_path(home.path())), config);
  EXPECT_FALSE(orvane::accelerator::load_accelerator_prefs().has_value());
}

// Both kinds of change go into the same config.json through different functions. If either read
// the file and wrote it back while another thread was between those steps, entries would be
// missing from the counts at the end.
TEST(AcceleratorPrefsStore, ConcurrentChangesLoseNothing) {
  TempDir home;
  ScopedEnv kiv("KIV_HOME", home.path().c_str());
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop moves on while the thread still runs.
    threads.emplace_back([t] {
      for (int k = 0; k < kRounds; ++k) {
        // Each thread and round has its own path, such as "/t3/7", so no two entries could be
        // merged as duplicates.
        const std::string path = fmt::format("/t{}/{}", t, k);
        if (k % 2 == 0) {
          auto r = orvane::accelerator::update_accelerator_prefs([&](accel::AcceleratorPrefs& p) {
            p.linked.emplace_back(path, accel::LinkedProject{"h:1", "x", std::nullopt});
            return std::expected<void, std::string>{};
          });
          EXPECT_TRUE(r.has_value()) << r.error();
        } else {
          auto r = orvane::kiv::change_launcher_prefs([&](orvane::kiv::LauncherPrefs& p) {
            p.projects.push_back(path);
            return std::expected<void, std::string>{};
          });
          EXPECT_TRUE(r.has_value()) << r.error();
        }
      }
    });
  }
  // All threads must be joined before the file is read, and destroying a joinable thread would end
  // the program.
  for (auto& th : threads) th.join();
  const auto loaded = orvane::accelerator::load_accelerator_prefs();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // 8 threads with 200 rounds, half of them even, make 800 links; the odd rounds make 800
  // projects.
  EXPECT_EQ(loaded->accelerator.linked.size(), std::size_t{kThreads * kRounds / 2});
  EXPECT_EQ(loaded->launcher.projects.size(), std::size_t{kThreads * kRounds / 2});
}
