// The sandbox store's 2.0.0 of its second game (a file moved, two patched, two added) installed
// over 1.0.0: the download it offered against what it fetched, and the player's files it kept.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fakes/fake_cdn.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/manifest/version_manifest.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/update/download_estimate.hpp"
#include "sandbox/catalogue.hpp"
#include "support/temp_dir.hpp"
#include "updates/download_size.hpp"
#include "updates/version_manifest_fetch.hpp"

namespace {

namespace fs = std::filesystem;
namespace sandbox = orvane::sandbox;
namespace updates = orvane::updates;

struct Build {
  quarn::VersionManifest manifest;
  std::vector<quarn::LoadedDepot> depots;
};

Build load(const sandbox::PublishedVersion& v) {
  auto vm = quarn::parse_version_manifest(v.manifest_json);
  EXPECT_TRUE(vm) << v.version;
  auto client = updates::build_manifest_client();
  EXPECT_TRUE(client);
  auto depots = updates::load_platform_manifests(*client, *vm);
  EXPECT_TRUE(depots) << (depots ? "" : depots.error().chain());
  return Build{std::move(*vm), std::move(*depots)};
}

// Runs the install of `b` as `inst` sets it up; the run's end and the bytes its client received.
std::pair<std::expected<void, quarn::ContentError>, std::uint64_t> run_install(
    const Build& b, const quarn::Installation& inst, const quarn::RunTuning& tuning = {}) {
  auto client = quarn::CdnClient::create(
      b.manifest.block_endpoint, b.depots.front().manifest.chunk_size, "orvane-launcher/test");
  EXPECT_TRUE(client);
  auto run = quarn::install_depots(inst, b.depots, **client, b.manifest.version, b.manifest.game_id,
                                   b.manifest.branch, tuning);
  return {std::move(run), (*client)->received_bytes()->load()};
}

// Installs `b` into `dir`; the bytes its client received.
std::uint64_t install(const Build& b, const fs::path& dir) {
  auto [run, received] = run_install(b, quarn::new_installation(dir, quarn::Platform::linux));
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  return received;
}

// What the update check offers for `b` over what `dir` holds, as it computes it: the engine's
// estimate, its chunk bytes scaled by the store's stored-to-installed ratio of the build.
std::uint64_t offered(const Build& b, const fs::path& dir) {
  const auto estimate =
      quarn::estimate_download(quarn::new_installation(dir, quarn::Platform::linux), b.depots);
  EXPECT_TRUE(estimate);
  std::uint64_t install_total = 0, download_total = 0;
  for (const auto& d : b.manifest.depots) {
    install_total += d.install_size_bytes;
    download_total += d.download_size_bytes;
  }
  return estimate ? updates::estimated_download_size(*estimate, install_total, download_total) : 0;
}

// Asks the run to stop once a file is done; counts the files a run takes over as staged.
struct StopAndCount : quarn::NoopProgressSink {
  quarn::PauseFlag pause = quarn::new_pause_flag();
  bool stop = false;
  std::atomic<int> staged{0};
  void file_completed(std::string_view) override {
    if (stop) quarn::request_pause(pause);
  }
  void file_skipped(std::string_view, quarn::SkipReason reason, std::uint64_t) override {
    if (reason == quarn::SkipReason::staged) ++staged;
  }
};

// The sandbox store on a fake CDN, and where its second game is installed.
class SandboxTwo : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "cdn");
    cdn = std::make_unique<orvane::testing::FakeCdn>(root / "cdn");
    auto built = sandbox::build_catalogue(root.path(), cdn->base_url());
    ASSERT_TRUE(built) << built.error();
    catalogue = std::move(*built);
    two = catalogue.find(sandbox::kGameTwo);
    ASSERT_NE(two, nullptr);
  }
  orvane::testing::TempDir root;
  std::unique_ptr<orvane::testing::FakeCdn> cdn;
  sandbox::Catalogue catalogue;
  const sandbox::SandboxGame* two = nullptr;
  fs::path dir = root / "library/sandbox-two";
};

TEST_F(SandboxTwo, TheUpdateFetchesWhatItOffered) {
  const Build v1 = load(*two->find("1.0.0"));
  const Build v2 = load(*two->find("2.0.0"));

  install(v1, dir);
  const std::uint64_t asked = offered(v2, dir);
  const std::uint64_t fetched = install(v2, dir);
  // Chunks are stored compressed and sealed: only their framing may differ, a few bytes each.
  EXPECT_NEAR(static_cast<double>(fetched), static_cast<double>(asked), asked * 0.005)
      << "offered " << asked << " bytes, fetched " << fetched;
}

// An update stopped after its first file: the check then offers what is left, the run that
// goes on fetches that much, and it takes over what the stopped one staged as work of the update.
TEST_F(SandboxTwo, AnUpdateStoppedPartWayOffersWhatIsLeft) {
  const Build v2 = load(*two->find("2.0.0"));
  install(load(*two->find("1.0.0")), dir);
  const std::uint64_t whole = offered(v2, dir);

  auto first = std::make_shared<StopAndCount>();
  first->stop = true;
  quarn::RunTuning one_at_a_time;
  one_at_a_time.max_jobs = 1;
  auto [stopped, fetched_first] = run_install(v2,
                                              quarn::new_installation(dir, quarn::Platform::linux)
                                                  .with_pause_flag(first->pause)
                                                  .with_progress_sink(first),
                                              one_at_a_time);
  ASSERT_FALSE(stopped) << "the run stopped after its first file";
  ASSERT_EQ(stopped.error().kind(), quarn::ContentError::Kind::paused) << stopped.error().message();
  ASSERT_GT(fetched_first, 0u);

  const std::uint64_t left = offered(v2, dir);
  EXPECT_LT(left, whole) << "what the stopped run staged is not offered again";
  auto second = std::make_shared<StopAndCount>();
  auto [done, fetched] = run_install(
      v2, quarn::new_installation(dir, quarn::Platform::linux).with_progress_sink(second));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_NEAR(static_cast<double>(fetched), static_cast<double>(left), whole * 0.005)
      << "offered " << left << " bytes, fetched " << fetched;
  EXPECT_GE(second->staged.load(), 1) << "the staged file is told as taken over";
}

TEST_F(SandboxTwo, KeepsWhatThePlayerPutInTheGamesFolder) {
  install(load(*two->find("1.0.0")), dir);
  const std::map<std::string, std::string> players = {
      {"saves/slot1.sav", "level 3, 40 coins"},
      {"data/mods/mod.txt", "a mod"},
      {"notes.txt", "a note"},
  };
  for (const auto& [path, text] : players) orvane::testing::write_file(dir / path, text);

  install(load(*two->find("2.0.0")), dir);
  for (const auto& [path, text] : players) EXPECT_EQ(orvane::testing::read_file(dir / path), text);
  // What 1.0.0 had and 2.0.0 has elsewhere went.
  EXPECT_FALSE(fs::exists(dir / "data/intro.video"));
  EXPECT_TRUE(fs::exists(dir / "media/intro.video"));
}

}  // namespace
