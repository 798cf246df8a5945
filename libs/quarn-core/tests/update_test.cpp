#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/download_estimate.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

using orvane::testing::TempDir;
constexpr std::uint32_t MiB = 1 << 20;

Multihash h(std::string_view s) {
  return Multihash::of(s);
}

ManifestFile file(std::string path, std::string_view content,
                  std::vector<Platform> platforms = {}) {
  ManifestFile f;
  f.path = std::move(path);
  f.root_hash = h(content);
  f.size = content.size();
  f.chunks = {h(std::string(content) + "#0")};
  f.platforms = std::move(platforms);
  return f;
}

LoadedDepot depot(std::string id, std::vector<ManifestFile> files,
                  std::uint32_t chunk_size = 4 * MiB) {
  LoadedDepot d;
  d.depot_id = std::move(id);
  d.manifest.chunk_size = chunk_size;
  d.manifest.files = std::move(files);
  return d;
}

class Recorded : public ::testing::Test {
 protected:
  // Records `depots` as installed at version "1".
  void record(const std::vector<LoadedDepot>& depots) {
    InstallState s;
    s.version = "1";
    s.game_id = "g";
    s.branch = "main";
    s.last_updated = 42;
    for (const auto& d : depots)
      s.installed_depots.push_back(installed_depot_of(d.depot_id, d.manifest, Platform::linux));
    ASSERT_TRUE(write_install_state(inst, s));
  }
  TempDir dir;
  Installation inst = new_installation(dir.path(), Platform::linux);
};

TEST_F(Recorded, Adoption) {
  const auto v1 = std::vector{depot("A", {file("a", "1"), file("b", "2")})};
  record(v1);
  struct Case {
    std::string name;
    std::vector<LoadedDepot> next;
    bool adopted;
  } cases[] = {
      {"another depot id", {depot("B", {file("a", "1"), file("b", "2")})}, false},
      {"a file dropped", {depot("A", {file("a", "1")})}, false},
      {"a file changed", {depot("A", {file("a", "1"), file("b", "3")})}, false},
      {"a file added", {depot("A", {file("a", "1"), file("b", "2"), file("c", "4")})}, false},
      {"one depot more", {depot("A", {file("a", "1"), file("b", "2")}), depot("C", {})}, false},
      {"a Windows file added",
       {depot("A", {file("a", "1"), file("b", "2"), file("w.exe", "5", {Platform::windows})})},
       true},
  };
  for (const auto& c : cases) {
    record(v1);
    auto r = adopt_unchanged_version(inst, "2", "beta", c.next);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.adopted) << c.name;
    EXPECT_EQ(read_installed_version(inst), c.adopted ? "2" : "1") << c.name;
  }
  record(v1);
  ASSERT_EQ(adopt_unchanged_version(inst, "2", "beta", v1), true);
  auto s = read_install_state(inst);
  EXPECT_EQ(s->branch, "beta");
  EXPECT_EQ(s->last_updated, 42u);
  EXPECT_EQ(adopt_unchanged_version(inst, "2", "beta", v1), true);  // again, the same answer

  // A folder whose last run stopped while it put files in place is not adopted as a version.
  {
    record(v1);
    auto stopped = read_install_state(inst);
    stopped->unfinished = run_under_way(stopped->game_id, "1", "2", false);
    ASSERT_TRUE(write_install_state(inst, *stopped));
    EXPECT_EQ(adopt_unchanged_version(inst, "2", "beta", v1), false);
    EXPECT_EQ(read_install_state(inst), stopped);
  }
  // Two recorded depots against a version with one for this platform.
  record({depot("A", {file("a", "1")}), depot("B", {file("b", "2")})});
  EXPECT_EQ(adopt_unchanged_version(inst, "2", "main", {depot("A", {file("a", "1")})}), false);
  // Nothing recorded at all.
  record({depot("A", {})});
  EXPECT_EQ(adopt_unchanged_version(inst, "2", "main", {depot("A", {})}), false);
  TempDir empty;
  EXPECT_EQ(
      adopt_unchanged_version(new_installation(empty.path(), Platform::linux), "2", "main", v1),
      false);
  EXPECT_FALSE(read_installed_version(new_installation(empty.path(), Platform::linux)));
}

TEST_F(Recorded, LaunchConfigRefresh) {
  record({depot("A", {file("a", "1")})});
  GameConfig config{
      {LaunchProfile{"p", "Play", Platform::linux, "bin/g", {"-a", "-b"}, {}, std::nullopt}}};
  EXPECT_EQ(refresh_launch_config(inst, config), true);
  const auto written = orvane::testing::read_file(dir / ".ovsync");
  EXPECT_EQ(refresh_launch_config(inst, config), false);
  EXPECT_EQ(orvane::testing::read_file(dir / ".ovsync"), written);
  config.launch[0].args = {"-b", "-a"};
  EXPECT_EQ(refresh_launch_config(inst, config), true);
  EXPECT_EQ(read_install_state(inst)->config, config);
  TempDir empty;
  EXPECT_EQ(refresh_launch_config(new_installation(empty.path(), Platform::linux), config), false);
}

TEST_F(Recorded, Estimates) {
  // Installed: "a" (content 1) and "big" (an old version).
  ManifestFile old_big = file("big", "old");
  record({depot("A", {file("a", "1"), old_big})});

  // Same content as an installed file elsewhere that the new build drops: free, since the run
  // moves it. While that file stays where it is, the copy is fetched.
  auto moved = depot("A", {file("a-copy", "1")});
  EXPECT_EQ(estimate_download(inst, {moved}), (DownloadEstimate{0, 0}));
  EXPECT_EQ(estimate_download(inst, {depot("A", {file("a", "1"), file("a-copy", "1")})}),
            (DownloadEstimate{0, 1}));

  // A patch from exactly the installed hash costs its stored size; a zero stored size, another
  // base, or an unknown algorithm falls back to chunks.
  ManifestFile new_big = file("big", "new");
  new_big.size = 10 * MiB;
  new_big.chunks = {h("c0"), h("c1"), h("c2")};
  auto patched = depot("A", {new_big});
  FilePatch p{"big", old_big.root_hash,       new_big.root_hash,  h("d"), 100,
              777,   DeltaAlgorithm::rsync(), Compression::zstd()};
  patched.patch = PatchManifest{2, "1", "2", {p}};
  EXPECT_EQ(estimate_download(inst, {patched}), (DownloadEstimate{777, 0}));
  const std::uint64_t chunks = 4 * MiB + 4 * MiB + 2 * MiB;  // 4, 4 and 2 MiB
  patched.patch->patches[0].stored_size = 0;
  EXPECT_EQ(estimate_download(inst, {patched}), (DownloadEstimate{0, chunks}));
  patched.patch->patches[0] = p;
  patched.patch->patches[0].from_hash = h("something else");
  EXPECT_EQ(estimate_download(inst, {patched}), (DownloadEstimate{0, chunks}));
  patched.patch->patches[0] = p;
  patched.patch->patches[0].algorithm = DeltaAlgorithm::from_code(9);
  EXPECT_EQ(estimate_download(inst, {patched}), (DownloadEstimate{0, chunks}));

  // Two files sharing a chunk count it once, in one depot or in two: the run fetches it once.
  ManifestFile x = file("x", "x"), y = file("y", "y");
  x.size = y.size = 1000;
  x.chunks = y.chunks = {h("shared")};
  EXPECT_EQ(estimate_download(inst, {depot("A", {x, y})}), (DownloadEstimate{0, 1000}));
  EXPECT_EQ(estimate_download(inst, {depot("A", {x}), depot("B", {y})}),
            (DownloadEstimate{0, 1000}));
  // Files of another platform cost nothing here.
  x.platforms = {Platform::windows};
  EXPECT_EQ(estimate_download(inst, {depot("A", {x})}), (DownloadEstimate{0, 0}));
  EXPECT_EQ((DownloadEstimate{1, 2}).debug_text(),
            "DownloadEstimate { patch_bytes: 1, chunk_bytes: 2 }");

  // What an earlier run of the update left in the file's part file is not fetched again: a
  // chunk there that hashes right costs nothing; a hole, or a part file of another length, does.
  {
    const std::string c0(1024, 'a'), c1(1024, 'b'), c2(100, 'c');
    ManifestFile next = file("big", c0 + c1 + c2);
    next.chunks = {h(c0), h(c1), h(c2)};
    const auto staged = std::vector{depot("A", {next}, 1024)};
    const auto part = dir / "big.ovpart";
    const struct {
      std::string name;
      std::string part;
      std::uint64_t fetched;
    } parts[] = {
        {"no part file", "", 2148},
        {"every chunk ready", c0 + c1 + c2, 0},
        {"the middle chunk a hole", c0 + std::string(1024, '\0') + c2, 1024},
        {"the first chunk's bytes damaged", "x" + c0.substr(1) + c1 + c2, 1024},
        {"shorter than the file", c0, 2148},
    };
    for (const auto& c : parts) {
      std::filesystem::remove(part);
      if (!c.part.empty()) orvane::testing::write_file(part, c.part);
      EXPECT_EQ(estimate_download(inst, staged), (DownloadEstimate{0, c.fetched})) << c.name;
    }
    std::filesystem::remove(part);
  }

  // No recorded files, or no state: none.
  record({depot("A", {})});
  EXPECT_FALSE(estimate_download(inst, {moved}));
  TempDir empty;
  EXPECT_FALSE(estimate_download(new_installation(empty.path(), Platform::linux), {moved}));
}

// An update check's questions about a state of many files hold a window of it, not the file
// nor its list: a state of some 64 MB (600,000 files) is asked each of them, and the one that
// rewrites it leaves the same files in the writer's own layout.
TEST_F(Recorded, TheQuestionsOfACheckHoldAWindowOfALargeState) {
  constexpr std::size_t kFiles = 600'000;
  constexpr std::size_t kPeakBound = std::size_t{16} << 20;
  const std::string hash = h("installed").text();
  {
    std::ofstream out(dir / ".ovsync", std::ios::binary);
    out << "{\n  \"state_version\": 1,\n  \"version\": \"1\",\n  \"game_id\": \"g\",\n"
           "  \"branch\": \"main\",\n  \"platform\": \"linux\",\n  \"installed_depots\": [\n"
           "    {\n      \"depot_id\": \"d\",\n      \"install_size_bytes\": 9,\n"
           "      \"files\": {";
    for (std::size_t i = 0; i < kFiles; ++i)
      out << (i ? "," : "") << fmt::format("\n        \"data/f{:07}.bin\": \"{}\"", i, hash);
    out << "\n      }\n    }\n  ],\n  \"last_updated\": 42\n}";
  }
  const std::vector<LoadedDepot> next = {
      depot("d", {file("data/new.bin", "new"), file("data/f0000000.bin", "changed")})};
  GameConfig profiles;
  profiles.launch.push_back(LaunchProfile{"p", "Play", Platform::linux, "game", {}, {}, {}});
  struct Step {
    std::string name;
    std::function<bool()> asked;
  } steps[] = {
      {"version", [&] { return read_installed_version(inst) == "1"; }},
      {"summary",
       [&] {
         auto s = read_install_summary(inst);
         return s && s->installed_depots.size() == 1 && s->installed_depots[0].files.empty();
       }},
      {"profiles unchanged", [&] { return refresh_launch_config(inst, {}) == false; }},
      {"profiles rewritten", [&] { return refresh_launch_config(inst, profiles) == true; }},
      {"unchanged version",
       [&] { return adopt_unchanged_version(inst, "2", "main", next) == false; }},
      {"estimate",
       [&] {
         auto e = estimate_download(inst, next);
         return e && e->chunk_bytes == 3 + 7 && e->patch_bytes == 0;
       }},
  };
  for (auto& step : steps) {
    ASSERT_TRUE(orvane::testing::reset_peak());
    const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
    EXPECT_TRUE(step.asked()) << step.name;
    const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
    EXPECT_LT(peak, before + kPeakBound)
        << step.name << ": peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
  }
  const auto whole = read_install_state(inst);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->config, profiles);
  ASSERT_EQ(whole->installed_depots.size(), 1u);
  EXPECT_EQ(whole->installed_depots[0].files.size(), kFiles);
  EXPECT_EQ(whole->installed_depots[0].files.at("data/f0599999.bin").text(), hash);
  EXPECT_EQ(orvane::testing::read_file(dir / ".ovsync"), install_state_text(*whole).value());
}

}  // namespace
}  // namespace quarn
