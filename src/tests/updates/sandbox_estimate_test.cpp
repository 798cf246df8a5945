// The sandbox store's 2.0.0 of its second game (a file moved, two patched, two added) installed
// over 1.0.0: the download it offered against what it fetched, and the player's files it kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fakes/fake_cdn.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/install/installation.hpp"
#include "quarn-core/manifest/version_manifest.hpp"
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

// Installs `b` into `dir`; the bytes its client received.
std::uint64_t install(const Build& b, const fs::path& dir) {
  auto client = quarn::CdnClient::create(
      b.manifest.block_endpoint, b.depots.front().manifest.chunk_size, "orvane-launcher/test");
  EXPECT_TRUE(client);
  const auto inst = quarn::new_installation(dir, quarn::Platform::linux);
  auto run = quarn::install_depots(inst, b.depots, **client, b.manifest.version, b.manifest.game_id,
                                   b.manifest.branch);
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  return (*client)->received_bytes()->load();
}

TEST(SandboxEstimate, TheUpdateFetchesWhatItOffered) {
  orvane::testing::TempDir root;
  fs::create_directories(root / "cdn");
  orvane::testing::FakeCdn cdn(root / "cdn");
  auto catalogue = sandbox::build_catalogue(root.path(), cdn.base_url());
  ASSERT_TRUE(catalogue) << catalogue.error();
  const sandbox::SandboxGame* two = catalogue->find(sandbox::kGameTwo);
  ASSERT_NE(two, nullptr);
  const Build v1 = load(*two->find("1.0.0"));
  const Build v2 = load(*two->find("2.0.0"));

  const fs::path dir = root / "library/sandbox-two";
  install(v1, dir);
  // What the update check offers, as it computes it: the engine's estimate, its chunk bytes
  // scaled by the store's stored-to-installed ratio of the build.
  const auto estimate =
      quarn::estimate_download(quarn::new_installation(dir, quarn::Platform::linux), v2.depots);
  ASSERT_TRUE(estimate);
  std::uint64_t install_total = 0, download_total = 0;
  for (const auto& d : v2.manifest.depots) {
    install_total += d.install_size_bytes;
    download_total += d.download_size_bytes;
  }
  const std::uint64_t offered =
      updates::estimated_download_size(*estimate, install_total, download_total);
  const std::uint64_t fetched = install(v2, dir);
  // Chunks are stored compressed and sealed: only their framing may differ, a few bytes each.
  EXPECT_NEAR(static_cast<double>(fetched), static_cast<double>(offered), offered * 0.005)
      << "offered " << offered << " bytes, fetched " << fetched;
}

TEST(SandboxUpdate, KeepsWhatThePlayerPutInTheGamesFolder) {
  orvane::testing::TempDir root;
  fs::create_directories(root / "cdn");
  orvane::testing::FakeCdn cdn(root / "cdn");
  auto catalogue = sandbox::build_catalogue(root.path(), cdn.base_url());
  ASSERT_TRUE(catalogue) << catalogue.error();
  const sandbox::SandboxGame* two = catalogue->find(sandbox::kGameTwo);
  ASSERT_NE(two, nullptr);
  const fs::path dir = root / "library/sandbox-two";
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
