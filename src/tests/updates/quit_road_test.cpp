// Quit with an install in flight on a CDN that has stopped answering, or under a tight cap.
#include <chrono>

#include "app/quit.hpp"
#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "support/temp_dir.hpp"
#include "tests/updates/updates_fixture.hpp"

using namespace std::chrono_literals;
using orvane::testing::UpdatesRoad;

// The run stops within moments of being asked, keeps what it fetched, and the next install
// fetches only what is missing: as any interrupted install resumes.
TEST_F(UpdatesRoad, QuitStopsAnInstallOnAStalledCdnAndItResumesLater) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = noise(64 * 1024, 40 + i);
  const auto built = publish(tree, "1.0.0");
  constexpr std::string_view kInstall = R"({"gameId":"game","displayName":"Game"})";

  for (const bool capped : {false, true}) {
    SCOPED_TRACE(capped ? "a cap of 2 KB/s" : "a CDN that stopped answering");
    cdn->clear();
    if (capped) {
      quarn::set_rate_limit(state->rate_limiter, 2000);
    } else {
      cdn->hold_after(2);
    }
    auto install = start("install_updates", kInstall);
    ASSERT_TRUE(cdn->wait_for("/depot/", capped ? 1 : 3, 60s));

    const auto asked = std::chrono::steady_clock::now();
    orvane::stop_running_work(*state);
    const auto [ok, answer] = install->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, orvane::kQuitGrace);
    ASSERT_TRUE(ok) << answer;
    EXPECT_NE(answer.find(R"("paused":true,"discarded":false)"), std::string::npos) << answer;
    EXPECT_FALSE(state->launcher_state.lock()->installed_apps.contains("game"));
    cdn->release();
  }

  quarn::set_rate_limit(state->rate_limiter, std::nullopt);
  cdn->clear();
  const auto [ok, again] = call("install_updates", kInstall);
  ASSERT_TRUE(ok) << again;
  EXPECT_NE(again.find(R"("installed_version_after":"1.0.0")"), std::string::npos) << again;
  EXPECT_LT(cdn->requests_under("/depot/").size(), built.chunk_objects);
  for (const auto& [rel, content] : tree)
    EXPECT_EQ(orvane::testing::read_file(dir() / rel), content) << rel;
}
