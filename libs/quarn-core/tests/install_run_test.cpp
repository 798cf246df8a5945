// The install run end to end: depots published by the depot builder, served by the fake CDN,
// installed into a real folder.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "platform/hash/blake3.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/download_estimate.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::CdnReply;
using orvane::testing::CdnRequest;
using orvane::testing::read_file;
using orvane::testing::write_file;
using test::content;
using test::Harness;
using test::Tree;

constexpr std::uint32_t kChunk = 64 * 1024;


// Empty files, files of one and of several chunks, nested folders, executable bits.
Tree many_files(std::size_t count, std::uint32_t seed = 1) {
  Tree t;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string dir = fmt::format("d{}/sub{}/deeper{}", i % 7, i % 3, i % 2);
    const std::size_t size = i % 10 == 0  ? 0
                             : i % 5 == 1 ? (i * 977) % (3 * kChunk + 5000)
                                          : (i * 977) % 20000;
    t[fmt::format("{}/file{}.bin", dir, i)] =
        test::TreeFile{content(size, static_cast<std::uint32_t>(i + seed * 100000)), i % 4 == 0};
  }
  return t;
}

void expect_installed(const fs::path& dir, const Tree& tree) {
  for (const auto& [rel, f] : tree) {
    const fs::path p = dir / rel;
    ASSERT_TRUE(fs::is_regular_file(p)) << rel;
    EXPECT_EQ(read_file(p), f.content) << rel;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & 0100) != 0, f.executable) << rel;
  }
}

std::size_t count_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::set<std::string> chunk_paths_of(const LoadedDepot& d, std::string_view file) {
  std::set<std::string> out;
  for (const auto& c : test::file_named(d, file).chunks)
    out.insert(format_chunk_path(d.depot_id, c));
  return out;
}

TEST(InstallRun, AFreshInstallOfThousandsOfFiles) {
  Harness h;
  const Tree tree = many_files(2000);
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  auto r = h.run({v.depot});
  ASSERT_TRUE(r) << r.error().message();
  expect_installed(h.dir(), tree);
  // Every file's BLAKE3 as the manifest has it, and the state file records them all.
  for (const auto& f : v.depot.manifest.files) {
    EXPECT_EQ(Multihash::of(read_file(h.dir() / f.path)), f.root_hash) << f.path;
  }
  auto state = read_install_state(h.installation());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, "2.0.0");
  EXPECT_EQ(state->game_id, "game");
  EXPECT_EQ(state->branch, "main");
  ASSERT_EQ(state->installed_depots.size(), 1u);
  EXPECT_EQ(state->installed_depots[0],
            installed_depot_of("1001", v.depot.manifest, Platform::linux));
  EXPECT_EQ(state->installed_depots[0].files.size(), tree.size());
  // Nothing of the engine's own is left behind.
  for (const auto& e : fs::recursive_directory_iterator(h.dir())) {
    EXPECT_FALSE(e.path().string().ends_with(".ovpart")) << e.path();
  }
  const auto lines = h.sink->lines();
  EXPECT_EQ(lines.front(), "stage Cleaning");
  EXPECT_EQ(count_lines(lines, "completed "), tree.size());
  EXPECT_EQ(lines.back(), "stage Finalizing");

  // Run again: everything is checked, nothing fetched.
  h.fake->clear();
  h.sink = std::make_shared<test::RecordingSink>();
  ASSERT_TRUE(h.run({v.depot}));
  EXPECT_TRUE(h.fake->requests().empty());
  EXPECT_EQ(count_lines(h.sink->lines(), "skipped "), tree.size());
}

struct Update {
  Harness h;
  const std::string renamed = content(3 * kChunk + 17, 501);
  const std::string patched_old = content(4 * kChunk, 502);
  const std::string patched_new =
      patched_old.substr(0, kChunk) + content(9000, 503) + patched_old.substr(2 * kChunk);
  const std::string bsdiff_old = content(2 * kChunk + 3, 504);
  const std::string bsdiff_new = bsdiff_old.substr(0, 1000) + "changed!" + bsdiff_old.substr(1008);
  Tree v1 = {
      {"a/keep.txt", {"the same in both", false}},   {"a/rename-me.bin", {renamed, true}},
      {"b/patched.dat", {patched_old, false}},       {"c/removed.txt", {"gone in v2", false}},
      {"c/empty/dir/only.txt", {"gone too", false}}, {"cfg/user.ini", {"volume=3", false}},
      {"tools/bs.bin", {bsdiff_old, false}},
  };
  Tree v2 = {
      {"a/keep.txt", {"the same in both", false}}, {"z/renamed.bin", {renamed, true}},
      {"b/patched.dat", {patched_new, false}},     {"cfg/user.ini", {"volume=5", false}},
      {"tools/bs.bin", {bsdiff_new, false}},       {"new/file.txt", {"new in v2", false}},
  };
  test::Published p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  test::Published p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");

  Update() {
    for (auto& f : p2.depot.manifest.files) f.user_modifiable = f.path == "cfg/user.ini";
    // tools/bs.bin comes as a bsdiff patch made by Debian's bsdiff.
    for (auto& patch : p2.depot.patch->patches) {
      if (patch.path != "tools/bs.bin") continue;
      patch =
          test::make_tool_delta(h.cdn_root.path(), "1001", p2.depot.patch_key, patch.path,
                                bsdiff_old, bsdiff_new, DeltaAlgorithm::bsdiff(), Compression::xz())
              .patch;
    }
  }
};

TEST(InstallRun, AnUpdateMovesPatchesRemovesAndKeepsUserFiles) {
  Update u;
  ASSERT_TRUE(u.h.run({u.p1.depot}));
  expect_installed(u.h.dir(), u.v1);
  write_file(u.h.dir() / "cfg/user.ini", "volume=11 (mine)");
  u.h.fake->clear();
  u.h.sink = std::make_shared<test::RecordingSink>();

  auto r = u.h.run({u.p2.depot});
  ASSERT_TRUE(r) << r.error().message();
  Tree want = u.v2;
  want["cfg/user.ini"].content = "volume=11 (mine)";
  expect_installed(u.h.dir(), want);
  // The renamed file was moved: none of its chunks was asked for.
  const auto chunks = u.h.object_requests('c');
  for (const auto& c : chunk_paths_of(u.p2.depot, "z/renamed.bin")) {
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), c), 0) << c;
  }
  // The patched files came as deltas.
  const auto deltas = u.h.object_requests('d');
  std::set<std::string> want_deltas;
  for (const auto& p : u.p2.depot.patch->patches) {
    if (p.path != "cfg/user.ini") want_deltas.insert(format_delta_path("1001", p.delta_hash));
  }
  EXPECT_EQ(std::set<std::string>(deltas.begin(), deltas.end()), want_deltas);
  EXPECT_EQ(chunks.size(), test::file_named(u.p2.depot, "new/file.txt").chunks.size())
      << "only the new file's chunks";
  // Removed files and their emptied folders are gone.
  EXPECT_FALSE(fs::exists(u.h.dir() / "c"));
  EXPECT_FALSE(fs::exists(u.h.dir() / "a/rename-me.bin"));
  const auto lines = u.h.sink->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("skipped z/renamed.bin 1 {}", u.renamed.size())),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "skipped cfg/user.ini 2 8"), lines.end());
  auto state = read_install_state(u.h.installation());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->installed_depots[0].files.size(), u.v2.size());
}

// Two versions of a game, and what a player keeps in its folder: a save, a note, a mod inside
// one of the game's own folders.
struct PlayersFolder {
  Harness h;
  const std::string intro = content(2 * kChunk + 99, 901);
  Tree v1 = {
      {"bin/game", {content(kChunk + 5, 902), true}},
      {"data/world.pak", {content(3 * kChunk, 903), false}},
      {"data/intro.video", {intro, false}},
      {"levels/a.lvl", {"level a", false}},
  };
  // The intro moved, the world changed, an expansion added, the levels folder now a file.
  Tree v2 = {
      {"bin/game", {content(kChunk + 9, 904), true}},
      {"data/world.pak", {content(3 * kChunk, 905), false}},
      {"media/intro.video", {intro, false}},
      {"data/expansion.pak", {content(kChunk / 2, 906), false}},
      {"levels", {"all levels in one", false}},
  };
  const Tree players = {
      {"saves/slot1.sav", {"slot one, level 7", false}},
      {"notes.txt", {"the boss is weak to fire", false}},
      {"data/mods/mod.txt", {"a mod", false}},
  };
  test::Published p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  test::Published p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");

  // Installs `depot` as `version`, with a fresh sink.
  std::expected<void, ContentError> install(const LoadedDepot& depot, const std::string& version) {
    h.version = version;
    h.fake->clear();
    h.sink = std::make_shared<test::RecordingSink>();
    return h.run({depot});
  }
};

TEST(InstallRun, WhatThePlayerPutInTheFolderStays) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the versions installed first, in order
    std::string to;
    bool damaged = false;  // a file of the game changed before the run
  };
  const Case cases[] = {
      {"an update", {"1.0.0"}, "2.0.0"},
      {"a repair", {"1.0.0"}, "1.0.0", true},
      {"the earlier version installed again", {"1.0.0", "2.0.0"}, "1.0.0"},
      {"a first install into a folder that holds them", {}, "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayersFolder f;
    auto depot = [&](const std::string& v) { return v == "1.0.0" ? f.p1.depot : f.p2.depot; };
    for (const auto& v : c.before) ASSERT_TRUE(f.install(depot(v), v));
    test::write_tree(f.h.dir(), f.players);
    if (c.damaged) write_file(f.h.dir() / "data/world.pak", "damaged");
    auto r = f.install(depot(c.to), c.to);
    ASSERT_TRUE(r) << r.error().message();
    const Tree& installed = c.to == "1.0.0" ? f.v1 : f.v2;
    expect_installed(f.h.dir(), installed);
    expect_installed(f.h.dir(), f.players);
    // Only the files of the version before went.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(f.h.dir())) {
      if (e.is_regular_file()) files.insert(e.path().lexically_relative(f.h.dir()).string());
    }
    std::set<std::string> want = {".ovsync"};
    for (const Tree* t : {&installed, &f.players}) {
      for (const auto& [path, file] : *t) want.insert(path);
    }
    EXPECT_EQ(files, want);
    for (const auto& [path, file] : f.players)
      EXPECT_EQ(count_lines(f.h.sink->lines(), "cleaned " + path), 0u) << path;
  }
}

// What of the player's stands where the new version puts a folder, or inside a folder where it
// puts a file, is not the run's to remove: it is refused by name before it changes anything.
TEST(InstallRun, APlayersFileInTheWayOfTheNewVersionStopsItBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string file;   // the player's
    std::string named;  // in the refusal
    std::errc error;
    std::string text;
  };
  const Case cases[] = {
      {"a file where a folder goes", "media", "media", std::errc::file_exists,
       "{}/media stands where this version of the game puts a folder, and the launcher did not "
       "install it. Move it out of the game's folder, then try again."},
      {"a file in a folder where a file goes", "levels/mine.lvl", "levels",
       std::errc::directory_not_empty,
       "{}/levels is a folder where this version of the game puts a file, and it holds "
       "{}/levels/mine.lvl, which the launcher did not install. Move that out of the game's "
       "folder, then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayersFolder f;
    ASSERT_TRUE(f.install(f.p1.depot, "1.0.0"));
    write_file(f.h.dir() / c.file, "the player's");
    const auto before = test::snapshot(f.h.dir());
    auto r = f.install(f.p2.depot, "2.0.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error(), c.error) << r.error().message();
    EXPECT_EQ(r.error().detail(),
              fmt::format(fmt::runtime(c.text), f.h.dir().string(), f.h.dir().string()));
    EXPECT_EQ(test::snapshot(f.h.dir()), before);
    EXPECT_TRUE(f.h.fake->requests().empty());
    EXPECT_TRUE(f.h.sink->lines().empty());
  }
}

// A part file that a stopped run of another version left in a folder the new version makes a
// file is the engine's own: it goes with the folder, and the update is not refused for it.
TEST(InstallRun, APartFileOfAStoppedRunInAFolderThatBecomesAFileGoesWithIt) {
  PlayersFolder f;
  ASSERT_TRUE(f.install(f.p1.depot, "1.0.0"));
  write_file(f.h.dir() / "levels" / "b.lvl.ovpart", "half of level b");
  auto r = f.install(f.p2.depot, "2.0.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_regular_file(f.h.dir() / "levels"));
}

// A game file that is a hard link to a file of the player's own, outside the game's folder, with
// the same bytes: the run gives the game its own file before it changes the mode, whether it
// keeps the file where it is or moves it.
TEST(InstallRun, AGameFileLinkedToThePlayersOwnLeavesThePlayersFileAsItWas) {
  struct Case {
    const char* name;
    std::string linked;  // the game's path that the player's file is linked at
    std::string lands;   // where the new version has that content
    mode_t players_mode;
    FilePermissions applied;
    mode_t game_mode;
    bool update;
  };
  const Case cases[] = {
      {"a repair makes it executable",
       "bin/run.sh",
       "bin/run.sh",
       0600,
       {true, std::nullopt},
       0755,
       false},
      {"an update makes it read-only",
       "docs/manual.txt",
       "docs/manual.txt",
       0644,
       {std::nullopt, true},
       0444,
       true},
      {"an update moves it and makes it executable",
       "a/tool.bin",
       "z/tool.bin",
       0600,
       {true, std::nullopt},
       0755,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string bytes = content(kChunk + 40, 950);
    const Tree v1 = {{"bin/run.sh", {bytes, false}},
                     {"docs/manual.txt", {bytes + "docs", false}},
                     {"a/tool.bin", {bytes + "tool", false}}};
    Tree v2 = v1;
    v2.erase("a/tool.bin");
    v2["z/tool.bin"] = v1.at("a/tool.bin");
    const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
    auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
    h.version = "1.0.0";
    ASSERT_TRUE(h.run({p1.depot}));
    LoadedDepot depot = c.update ? p2.depot : p1.depot;
    for (auto& f : depot.manifest.files) {
      if (f.path == c.lands) f.permissions = c.applied;
    }
    // The player's own copy, linked where the game has it.
    const fs::path mine = h.install_root / "mine";
    write_file(mine, read_file(h.dir() / c.linked));
    ASSERT_EQ(::chmod(mine.c_str(), c.players_mode), 0);
    fs::remove(h.dir() / c.linked);
    fs::create_hard_link(mine, h.dir() / c.linked);
    const std::string players_bytes = read_file(mine);

    h.version = c.update ? "2.0.0" : "1.0.0";
    auto r = h.run({depot});
    ASSERT_TRUE(r) << r.error().message();
    struct stat player {
    }, game{};
    ASSERT_EQ(::stat(mine.c_str(), &player), 0);
    ASSERT_EQ(::stat((h.dir() / c.lands).c_str(), &game), 0);
    EXPECT_EQ(player.st_mode & 07777, c.players_mode);
    EXPECT_EQ(read_file(mine), players_bytes);
    EXPECT_EQ(game.st_mode & 07777, c.game_mode);
    EXPECT_NE(game.st_ino, player.st_ino);
    EXPECT_EQ(game.st_nlink, 1u);
    EXPECT_EQ(read_file(h.dir() / c.lands), players_bytes);
  }
}

// Which chunks of the manifest are on disk: in a finished file, or intact in a part file of the
// final size at their place.
std::set<std::string> chunks_on_disk(const fs::path& dir, const LoadedDepot& d) {
  std::set<std::string> out;
  const std::uint32_t cs = d.manifest.chunk_size;
  for (const auto& f : d.manifest.files) {
    std::error_code ec;
    fs::path part = dir / f.path;
    part += ".ovpart";
    std::string bytes;
    if (fs::exists(dir / f.path, ec) && Multihash::of(read_file(dir / f.path)) == f.root_hash) {
      bytes = read_file(dir / f.path);
    } else if (fs::exists(part, ec) && fs::file_size(part) == f.size) {
      bytes = read_file(part);
    } else {
      continue;
    }
    for (std::size_t k = 0; k < f.chunks.size(); ++k) {
      const std::string_view piece = std::string_view(bytes).substr(k * cs, cs);
      if (Multihash::of(piece) == f.chunks[k])
        out.insert(format_chunk_path(d.depot_id, f.chunks[k]));
    }
  }
  return out;
}

TEST(InstallRun, KilledMidInstallItFetchesOnlyTheMissingChunksAfterwards) {
  Harness h;
  const Tree tree = many_files(400, 7);
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk, std::nullopt, "2.0.0", "1001",
                               h.fake->base_url());
  // 120 requests are answered (the version manifest among them), then the rest wait.
  h.fake->hold_after(120);
  const std::string url = h.fake->base_url() + "/version.json";
  const std::string dir = h.dir().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(QUARN_INSTALL_PATH, QUARN_INSTALL_PATH, "--manifest-url", url.c_str(), "--dir",
            dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reaped {
    pid_t pid;
    int status = 0;
    void kill() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      pid = 0;
    }
    ~Reaped() { kill(); }
  } reaped{child};
  // Killed while its requests wait at the fake (at least the client's first eight are there) and
  // once the answered chunks are written: a busy machine can have the answers still in flight.
  ASSERT_TRUE(h.fake->wait_for("/depot/", 119 + 8, 60s));
  EXPECT_TRUE(orvane::testing::eventually([&] { return chunks_on_disk(h.dir(), v.depot).size() > 50; },
                                          60s));
  reaped.kill();
  ASSERT_TRUE(WIFSIGNALED(reaped.status) && WTERMSIG(reaped.status) == SIGKILL);
  h.fake->release();

  const auto present = chunks_on_disk(h.dir(), v.depot);
  std::set<std::string> all;
  for (const auto& f : v.depot.manifest.files) {
    for (const auto& c : f.chunks) all.insert(format_chunk_path("1001", c));
  }
  ASSERT_GT(present.size(), 50u) << "the first run had placed chunks";
  ASSERT_LT(present.size(), all.size());
  std::set<std::string> missing;
  std::set_difference(all.begin(), all.end(), present.begin(), present.end(),
                      std::inserter(missing, missing.end()));

  h.fake->clear();
  auto r = h.run({v.depot});
  ASSERT_TRUE(r) << r.error().message();
  expect_installed(h.dir(), tree);
  const auto asked = h.object_requests('c');
  EXPECT_EQ(asked.size(), missing.size()) << "each missing chunk once";
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), missing);
}

TEST(InstallRun, OneChunkThatAlwaysFailsQuarantinesOnlyItsFile) {
  Harness h;
  const Tree tree = many_files(1000, 3);
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  // A file of three chunks whose middle one never comes.
  const ManifestFile* bad = nullptr;
  for (const auto& f : v.depot.manifest.files) {
    if (f.chunks.size() == 3) bad = &f;
  }
  ASSERT_NE(bad, nullptr);
  const std::string failing = format_chunk_path("1001", bad->chunks[1]);
  h.fake->always(failing, CdnReply::status_only(503));

  auto r = h.run({v.depot});
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), ContentError::Kind::quarantined);
  ASSERT_EQ(r.error().files().size(), 1u);
  EXPECT_EQ(r.error().files()[0].path, bad->path);
  EXPECT_NE(r.error().files()[0].error.find("cdn exhausted retries"), std::string::npos)
      << r.error().files()[0].error;
  EXPECT_FALSE(has_install_state(h.installation()));
  const auto lines = h.sink->lines();
  EXPECT_EQ(lines.back(), "stage Finalizing");
  EXPECT_EQ(count_lines(lines, "quarantined " + bad->path), 1u);
  Tree others = tree;
  others.erase(bad->path);
  expect_installed(h.dir(), others);

  // Mended: the rerun fetches that file's missing chunk, and nothing else.
  h.fake->mend_all();
  h.fake->clear();
  ASSERT_TRUE(h.run({v.depot}));
  expect_installed(h.dir(), tree);
  EXPECT_EQ(h.object_requests('c'), (std::vector<std::string>{failing}));
  EXPECT_TRUE(has_install_state(h.installation()));
}

// Pauses the run at its n-th progress report, or at the first report of a delta being written.
class PausingSink final : public ProgressSink {
 public:
  PausingSink(PauseFlag flag, std::size_t at, bool at_first_apply = false)
      : flag_(std::move(flag)), at_(at), at_first_apply_(at_first_apply) {}
  std::size_t seen() const { return seen_.load(); }
  void stage(const InstallStage&) override { tick(); }
  void file_verified(std::string_view) override { tick(); }
  void file_cleaned(std::string_view) override { tick(); }
  void file_started(std::string_view, std::uint64_t, std::uint64_t) override { tick(); }
  void chunk(std::string_view, std::uint64_t, ChunkSource, std::chrono::nanoseconds) override {
    tick();
  }
  void file_completed(std::string_view) override { tick(); }
  void file_skipped(std::string_view, SkipReason, std::uint64_t) override { tick(); }
  void patch_started(std::string_view, std::uint64_t, std::uint64_t) override { tick(); }
  void patch_progress(std::string_view, std::uint64_t, std::uint64_t) override {
    if (at_first_apply_) request_pause(flag_);
    tick();
  }
  void chunk_patched(std::string_view, std::uint64_t, std::uint64_t) override { tick(); }
  void file_quarantined(std::string_view, std::string_view) override { tick(); }

 private:
  void tick() {
    if (++seen_ == at_) request_pause(flag_);
  }
  PauseFlag flag_;
  std::size_t at_;
  bool at_first_apply_;
  std::atomic<std::size_t> seen_{0};
};

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

TEST(InstallRun, APauseAtAnyPointLeavesTheFolderAsItStands) {
  Harness h;
  // Large patched files, so that deltas are still being applied when pauses come.
  Tree v1 = many_files(120, 11), v2 = v1;
  std::size_t n = 0;
  for (auto& [path, f] : v2) {
    if (f.content.size() > kChunk && n++ % 3 == 0) {
      f.content = f.content.substr(0, kChunk / 2) + content(5000, static_cast<std::uint32_t>(n)) +
                  f.content.substr(kChunk);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const std::string big = content(2 << 20, 900 + static_cast<std::uint32_t>(i));
    v1[fmt::format("big/{}.pak", i)] = {big, false};
    v2[fmt::format("big/{}.pak", i)] = {big.substr(0, 1 << 20) + "x" + big.substr(1 << 20), false};
  }
  v2.erase(v2.begin());
  v2["added/late.bin"] = {content(3 * kChunk, 77), false};
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
  ASSERT_TRUE(h.run({p1.depot}));
  const fs::path pristine = h.install_root / "pristine";
  copy_tree(h.dir(), pristine);
  const std::string state_before = read_file(h.dir() / engine_files::kStateFile);
  h.fake->set_latency(3ms);

  // How many reports a whole update makes.
  auto counter = std::make_shared<PausingSink>(h.pause, 0);
  ASSERT_TRUE(h.run({p2.depot}, {}, counter));
  const std::size_t total = counter->seen();
  ASSERT_GT(total, 200u);

  std::mt19937 rng(20260215);
  std::uniform_int_distribution<std::size_t> point(1, total);
  int paused = 0;
  // Twenty random points, then one while a delta is being written: the run waits for the apply
  // it cannot stop before it answers.
  for (int i = 0; i < 21; ++i) {
    const std::size_t at = i < 20 ? point(rng) : 0;
    SCOPED_TRACE(i < 20 ? fmt::format("pause at report {} of {}", at, total)
                        : std::string("pause during a delta's write"));
    copy_tree(pristine, h.dir());
    clear_pause(h.pause);
    auto sink = std::make_shared<PausingSink>(h.pause, at, i == 20);
    auto r = h.run({p2.depot}, {}, sink);
    const auto after = test::snapshot(h.dir());
    if (!r) {
      ASSERT_EQ(r.error().kind(), ContentError::Kind::paused) << r.error().message();
      ++paused;
      EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);
    }
    // Nothing in the folder changes once the run has returned.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::snapshot(h.dir()), after);
  }
  clear_pause(h.pause);
  EXPECT_GE(paused, 12) << "most pauses come while there is work left";
  // And the last folder still updates to completion.
  ASSERT_TRUE(h.run({p2.depot}));
  expect_installed(h.dir(), v2);
}

// Reports what the run finished (a file completed or moved), and pauses it at the `at`-th.
class FinishedFiles final : public ProgressSink {
 public:
  FinishedFiles(PauseFlag flag, std::size_t at) : flag_(std::move(flag)), at_(at) {}
  std::set<std::string> paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }
  void stage(const InstallStage&) override {}
  void file_verified(std::string_view) override {}
  void file_cleaned(std::string_view) override {}
  void file_started(std::string_view, std::uint64_t, std::uint64_t) override {}
  void chunk(std::string_view, std::uint64_t, ChunkSource, std::chrono::nanoseconds) override {}
  void file_completed(std::string_view p) override { finished(p); }
  void file_skipped(std::string_view p, SkipReason reason, std::uint64_t) override {
    if (reason == SkipReason::moved) finished(p);
  }
  void patch_started(std::string_view, std::uint64_t, std::uint64_t) override {}
  void patch_progress(std::string_view, std::uint64_t, std::uint64_t) override {}
  void chunk_patched(std::string_view, std::uint64_t, std::uint64_t) override {}
  void file_quarantined(std::string_view, std::string_view) override {}

 private:
  void finished(std::string_view p) {
    const std::lock_guard lock(mutex_);
    paths_.emplace(p);
    if (paths_.size() == at_) request_pause(flag_);
  }
  PauseFlag flag_;
  std::size_t at_;
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

// An update paused half-way has changed nothing of the version installed before, and the run
// that resumes it takes every file the first had made ready as it is: none of its objects is
// fetched again, and it counts as found correct.
TEST(InstallRun, AResumedUpdateTakesWhatThePausedRunMadeReady) {
  Harness h;
  Tree v1, v2;
  for (int i = 0; i < 8; ++i) {
    const auto seed = static_cast<std::uint32_t>(300 + i);
    const std::string old_data = content(3 * kChunk, seed);
    v1[fmt::format("patched/{}.dat", i)] = {old_data, false};
    v2[fmt::format("patched/{}.dat", i)] = {
        old_data.substr(0, kChunk) + content(900, seed + 50) + old_data.substr(2 * kChunk), false};
    const std::string moved = content(kChunk + 7, seed + 100);
    v1[fmt::format("old/{}.bin", i)] = {moved, false};
    v2[fmt::format("new/{}.bin", i)] = {moved, false};
    v2[fmt::format("added/{}.bin", i)] = {content(2 * kChunk, seed + 200), false};
  }
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
  h.version = "1.0.0";
  ASSERT_TRUE(h.run({p1.depot}));
  const auto before = test::snapshot(h.dir());
  const std::string state_before = read_file(h.dir() / engine_files::kStateFile);

  // Twelve objects come (whatever they are, they finish at least four files beside the eight
  // moved ones), the rest wait at the CDN: the run is paused with work left.
  h.version = "2.0.0";
  h.fake->hold_after(12);
  auto first = std::make_shared<FinishedFiles>(h.pause, 12);
  auto r = h.run({p2.depot}, {}, first);
  h.fake->release();
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), ContentError::Kind::paused) << r.error().message();
  const std::set<std::string> finished = first->paths();
  ASSERT_GE(finished.size(), 12u);
  const auto now = test::snapshot(h.dir());
  for (const auto& [rel, seen] : before) {
    if (S_ISDIR(seen.mode)) continue;  // folders gain the part files
    ASSERT_TRUE(now.contains(rel)) << rel;
    EXPECT_EQ(now.at(rel), seen) << rel;
  }
  EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);

  clear_pause(h.pause);
  h.fake->clear();
  h.sink = std::make_shared<test::RecordingSink>();
  ASSERT_TRUE(h.run({p2.depot}));
  expect_installed(h.dir(), v2);
  EXPECT_FALSE(fs::exists(h.dir() / "old"));
  std::set<std::string> asked;
  for (char kind : {'c', 'd'}) {
    for (auto& o : h.object_requests(kind)) asked.insert(o);
  }
  const auto lines = h.sink->lines();
  for (const auto& path : finished) {
    SCOPED_TRACE(path);
    // Told as taken over from the paused run, not as found correct.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("skipped {} 3 {}", path, v2.at(path).content.size())),
              lines.end());
    for (const auto& c : chunk_paths_of(p2.depot, path)) EXPECT_FALSE(asked.contains(c)) << c;
    for (const auto& p : p2.depot.patch->patches) {
      if (p.path == path) {
        EXPECT_FALSE(asked.contains(format_delta_path("1001", p.delta_hash)));
      }
    }
  }
}

// The adaptive limit as the fake sees it, step by step: every object request waits at the fake's
// gate until the test lets it through, so what is in flight depends only on how many answers
// the client has had, never on timing.
TEST(InstallRun, ConcurrencyAsTheFakeSeesIt) {
  Harness h;
  Tree tree;
  for (int i = 0; i < 900; ++i) {
    tree[fmt::format("f{:03}", i)] = {
        content(2000 + static_cast<std::size_t>(900 - i), 4000u + static_cast<std::uint32_t>(i)),
        false};
  }
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  // Requests wait at the gate for as long as the test takes on a busy machine.
  CdnTiming timing = test::fast_timing();
  timing.read_timeout = 300s;
  h.client = *CdnClient::create(h.fake->base_url(), 1 << 20, "orvane-launcher/test", timing);
  h.fake->shut_gate();
  auto run = std::async(std::launch::async, [&] { return h.run({v.depot}); });
  struct Opened {
    orvane::testing::FakeCdn& fake;
    ~Opened() { fake.open_gate(); }
  } opened{*h.fake};

  // Each answer let through from now on: (requests recorded before it, answers let through).
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  std::size_t answered = 0;
  auto let_through = [&](std::size_t n) {
    marks.emplace_back(h.fake->requests().size(), answered + n);
    h.fake->pass(n);
    answered += n;
  };

  // Eight at the start, one more for every tenth answer, up to 64 and no further.
  std::size_t gated = 8;
  ASSERT_TRUE(h.fake->wait_gated(gated));
  EXPECT_EQ(h.client->concurrency_limit(), 8u);
  while (answered < 570) {
    let_through(std::min<std::size_t>(gated, 10 - answered % 10));
    gated = std::min<std::size_t>(8 + answered / 10, 64);
    ASSERT_TRUE(h.fake->wait_gated(gated)) << "after " << answered << " answers";
    EXPECT_EQ(h.client->concurrency_limit(), gated) << "after " << answered << " answers";
  }
  const std::size_t growth = h.fake->requests().size();

  // A throttle halves the limit. The failed fetch keeps its permit through its retry, and so do
  // the others in flight; their permits are given up as they end, until the debt is paid.
  h.fake->pass(1, 503);
  ASSERT_TRUE(h.fake->wait_gated(64));
  EXPECT_EQ(h.client->concurrency_limit(), 32u);
  h.fake->pass(64);
  // 64 answers since the throttle: 32 + 6.
  ASSERT_TRUE(h.fake->wait_gated(38));
  EXPECT_EQ(h.client->concurrency_limit(), 38u);

  h.fake->open_gate();
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().message();
  expect_installed(h.dir(), tree);

  const auto rs = h.fake->requests();
  ASSERT_EQ(rs.size(), 901u);
  // While it grew, never more in flight than the answers given allowed.
  for (std::size_t i = 0; i < growth; ++i) {
    std::size_t given = 0;
    for (const auto& [from, total] : marks) {
      if (from <= i) given = total;
    }
    EXPECT_LE(rs[i].in_flight, std::min<std::size_t>(8 + given / 10, 64)) << "request " << i;
  }
  EXPECT_EQ(h.fake->max_in_flight(), 64u);
}

LoadedDepot depot_of(std::string id, std::vector<ManifestFile> files, std::uint32_t cs = kChunk) {
  LoadedDepot d;
  d.depot_id = std::move(id);
  d.manifest.chunk_size = cs;
  d.manifest.files = std::move(files);
  return d;
}

// A relative path of `length` bytes: folders of 200 bytes, then a file name of the rest.
std::string path_of_length(std::size_t length) {
  std::string out;
  while (length - out.size() > 201) out += std::string(200, 'q') + "/";
  out += std::string(length - out.size(), 'n');
  return out;
}

TEST(InstallRun, ManifestsThatCannotBeInstalledChangeNothing) {
  const ManifestFile ok = test::file_of("ok.bin", test::pattern(1000), kChunk);
  ManifestFile uncovered = test::file_of("x.bin", test::pattern(1000), kChunk);
  uncovered.chunks.push_back(uncovered.chunks[0]);
  ManifestFile empty_with_chunk = test::file_of("e.bin", {}, kChunk);
  empty_with_chunk.chunks.push_back(ok.chunks[0]);
  // Three chunks of one digest, in a file whose size leaves the last one short.
  std::vector<std::uint8_t> thrice = test::pattern(kChunk, 9);
  for (int i = 0; i < 2; ++i) thrice.insert(thrice.end(), thrice.begin(), thrice.begin() + kChunk);
  ManifestFile one_chunk_two_lengths = test::file_of("same.bin", thrice, kChunk);
  one_chunk_two_lengths.size = 2 * kChunk + 452;
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += std::string(250, 'p') + "/";
  deep += "x.bin";
  ManifestFile windows_only = test::file_of("Shared/A.dll", test::pattern(10), kChunk);
  windows_only.platforms = {Platform::windows};
  const ManifestFile linux_copy = test::file_of("shared/a.DLL", test::pattern(10), kChunk);
  struct Case {
    const char* name;
    std::vector<LoadedDepot> depots;
    std::string error;
  };
  const Case cases[] = {
      {"escape",
       {depot_of("1", {ok, test::file_of("../out.bin", test::pattern(5), kChunk)})},
       "path traversal: ../out.bin"},
      {"absolute",
       {depot_of("1", {test::file_of("/etc/x", test::pattern(5), kChunk)})},
       "path traversal: /etc/x"},
      {"chunks do not cover",
       {depot_of("1", {ok, uncovered})},
       "manifest parse: x.bin: 2 chunks do not cover 1000 bytes"},
      {"size 0 with a chunk",
       {depot_of("1", {empty_with_chunk})},
       "manifest parse: e.bin: 1 chunks do not cover 0 bytes"},
      {"chunk size 0",
       {depot_of("1", {ok}, 0)},
       "manifest parse: ok.bin: 1 chunks do not cover 1000 bytes"},
      {"the same path in two depots, for two platforms",
       {depot_of("1", {windows_only}), depot_of("2", {linux_copy})},
       "file path collision: shared/a.DLL claimed by depots 1 and 2"},
      {"letter case in one depot",
       {depot_of("1", {ok, test::file_of("OK.bin", test::pattern(3), kChunk)})},
       "file path collision: OK.bin claimed by depots 1 and 1"},
      {"the same file once spelt canonically",
       {depot_of("1", {ok, test::file_of(".//ok.bin", test::pattern(3), kChunk)})},
       "file path collision: .//ok.bin claimed by depots 1 and 1"},
      {"a part file's name",
       {depot_of("1", {ok, test::file_of("keep.ovpart", test::pattern(3), kChunk)})},
       "manifest parse: keep.ovpart: this name is reserved for the launcher's own files"},
      {"an aside copy's name",
       {depot_of("1", {ok, test::file_of("sub/old.OVOLD", test::pattern(3), kChunk)})},
       "manifest parse: sub/old.OVOLD: this name is reserved for the launcher's own files"},
      {"the state file's name",
       {depot_of("1", {ok, test::file_of("./.ovsync", test::pattern(3), kChunk)})},
       "manifest parse: ./.ovsync: this name is reserved for the launcher's own files"},
      {"a file that is also a folder",
       {depot_of("1", {ok, test::file_of("a.txt", test::pattern(3), kChunk),
                       test::file_of("a.txt/inner.txt", test::pattern(4), kChunk)})},
       "manifest parse: a.txt is both a file and a folder"},
      {"a folder, then a file of its name in another letter case and depot",
       {depot_of("1", {test::file_of("Data/a.txt/inner.txt", test::pattern(4), kChunk)}),
        depot_of("2", {test::file_of("data/A.TXT", test::pattern(3), kChunk)})},
       "manifest parse: data/A.TXT is both a file and a folder"},
      {"a trailing slash",
       {depot_of("1", {ok, test::file_of("data/trail.txt/", test::pattern(3), kChunk)})},
       "manifest parse: data/trail.txt/: a file path may not end in /"},
      {"a file name longer than a file system takes",
       {depot_of("1",
                 {ok, test::file_of("sub/" + std::string(256, 'n'), test::pattern(3), kChunk)})},
       "manifest parse: sub/" + std::string(256, 'n') +
           ": a file or folder name is 256 bytes long, more than the 255 a file system takes"},
      {"a path longer than the system takes",
       {depot_of("1", {ok, test::file_of(deep, test::pattern(3), kChunk)})},
       "manifest parse: " + deep +
           ": the path is 4272 bytes long; in any folder, it and its part file would be longer "
           "than the 4095 bytes the system takes for a path"},
      // The limit counts its terminating NUL: 4,096 bytes never fit, even right below "/".
      {"a path of exactly the system's limit",
       {depot_of("1", {ok, test::file_of(path_of_length(4096), test::pattern(3), kChunk)})},
       "manifest parse: " + path_of_length(4096) +
           ": the path is 4096 bytes long; in any folder, it and its part file would be longer "
           "than the 4095 bytes the system takes for a path"},
      {"one chunk digest where two lengths are needed",
       {depot_of("1", {ok, one_chunk_two_lengths})},
       "manifest parse: same.bin: chunks do not make 131524 bytes: chunk 2 stands for 452 bytes "
       "here and for 65536 as chunk 0 of same.bin"},
      {"a folder name as long",
       {depot_of("1",
                 {ok, test::file_of(std::string(300, 'f') + "/x.bin", test::pattern(3), kChunk)})},
       "manifest parse: " + std::string(300, 'f') +
           "/x.bin: a file or folder name is 300 bytes long, more than the 255 a file system "
           "takes"},
  };
  for (const auto& c : cases) {
    Harness h;
    fs::create_directories(h.dir());
    write_file(h.dir() / "stale.txt", "must survive");
    auto r = h.run(c.depots);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_TRUE(fs::exists(h.dir() / "stale.txt")) << c.name;
    EXPECT_TRUE(h.sink->lines().empty()) << c.name;
  }
}

// A version whose install state would be longer than the reader takes is refused before the run
// changes anything: a first install writes nothing, an update leaves the version installed
// before and its state as they were, without a record of an unfinished run.
TEST(InstallRun, AStateTooLongToReadBackRefusesTheRunBeforeAnyChange) {
  Harness h;
  const Tree v1 = {{"a.bin", {content(5000, 1), false}}};
  Tree v2 = v1;
  for (int i = 0; i < 20; ++i) v2[fmt::format("more/file{}.bin", i)] = {content(100, 2), false};
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
  RunTuning tuning;
  tuning.max_state_bytes = 300;

  fs::create_directories(h.dir());
  write_file(h.dir() / "stale.txt", "must survive");
  auto first = h.run({p1.depot}, tuning);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().io_error(), std::errc::file_too_large) << first.error().message();
  EXPECT_TRUE(h.sink->lines().empty());
  EXPECT_TRUE(h.fake->requests().empty());
  EXPECT_EQ(read_file(h.dir() / "stale.txt"), "must survive");
  EXPECT_FALSE(fs::exists(h.dir() / "a.bin"));
  EXPECT_FALSE(has_install_state(h.installation()));

  h.version = "1.0.0";
  ASSERT_TRUE(h.run({p1.depot}));
  const std::string state_before = read_file(h.dir() / engine_files::kStateFile);
  tuning.max_state_bytes = state_before.size() + 100;
  h.fake->clear();
  h.sink = std::make_shared<test::RecordingSink>();
  h.version = "2.0.0";
  auto update = h.run({p2.depot}, tuning);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().io_error(), std::errc::file_too_large) << update.error().message();
  EXPECT_TRUE(h.sink->lines().empty());
  EXPECT_TRUE(h.fake->requests().empty());
  EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);
  EXPECT_EQ(read_file(h.dir() / "a.bin"), v1.at("a.bin").content);
  EXPECT_FALSE(fs::exists(h.dir() / "more"));
}

// What the system is given is the whole path, the install folder's included, of the part file
// that is written first: a manifest path that fits there is installed, one byte more is refused
// by name before anything is written.
TEST(InstallRun, APathIsMeasuredInTheFolderItIsInstalledIn) {
  for (const std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra == 0 ? "as long as fits" : "one byte longer");
    Harness h;
    const std::size_t room = kMaxPathBytes - 1 - (h.dir().native().size() + 1) - 7;
    const std::string path = path_of_length(room + extra);
    // Published short (the builder's own folder is elsewhere), named long in the manifest.
    auto v = test::publish(h.cdn_root.path(), {{"f.bin", {"long way down", false}}}, kChunk);
    v.depot.manifest.files[0].path = path;
    fs::create_directories(h.dir());
    write_file(h.dir() / "stale.txt", "must survive a refusal");
    auto r = h.run({v.depot});
    if (extra == 0) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_file(h.dir() / path), "long way down");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error(), std::errc::filename_too_long);
    EXPECT_EQ(r.error().detail(),
              fmt::format("{}: in {} its path would be {} bytes long, and the system takes 4095 "
                          "at most. Install the game in a folder with a shorter path.",
                          path, h.dir().string(), kMaxPathBytes));
    EXPECT_TRUE(fs::exists(h.dir() / "stale.txt"));
  }
}

// A file whose stated size its published bytes do not have (one chunk of 6 bytes for 10) is
// never put in place, whether it would come from the network or from a stale file with its root
// hash, on the first run or on the next.
TEST(InstallRun, AFileItsChunksCannotMakeIsGivenUpOnEveryRun) {
  const std::string six = "sixsix";
  for (const bool stale_copy : {false, true}) {
    SCOPED_TRACE(stale_copy ? "a stale file holds its content" : "fetched");
    Harness h;
    auto v = test::publish(h.cdn_root.path(), {{"ten.bin", {six, false}}}, kChunk);
    v.depot.manifest.files[0].size = 10;
    if (stale_copy) write_file(h.dir() / "old/six.bin", six);
    for (int run = 0; run < 2; ++run) {
      h.sink = std::make_shared<test::RecordingSink>();
      auto r = h.run({v.depot});
      ASSERT_FALSE(r) << "run " << run;
      ASSERT_EQ(r.error().kind(), ContentError::Kind::quarantined) << r.error().message();
      ASSERT_EQ(r.error().files().size(), 1u);
      EXPECT_EQ(r.error().files()[0].error,
                "manifest parse: ten.bin: chunks do not make 10 bytes: chunk 0 holds 6 bytes "
                "where the file takes 10");
      EXPECT_TRUE(r.error().files()[0].damaged_build);
      EXPECT_FALSE(fs::exists(h.dir() / "ten.bin")) << "run " << run;
      EXPECT_FALSE(read_install_state(h.installation())) << "run " << run;
    }
  }
}

// A stated size its chunks do not make, shorter or longer, with as many chunks either way,
// whether the file comes by its chunks or by a patch (which then falls back to them): the first
// answer for the last chunk tells the publisher's data apart from a failing server, and no object
// is asked for twice.
TEST(InstallRun, AStatedSizeItsChunksDoNotMakeIsToldAtTheFirstAnswer) {
  constexpr std::size_t kWhole = 3 * kChunk, kShort = 2 * kChunk + 452;
  struct Case {
    const char* name;
    std::size_t real;
    std::uint64_t stated;
    bool patched;
  };
  const Case cases[] = {
      {"stated shorter, by chunks", kWhole, kShort, false},
      {"stated longer, by chunks", kShort, kWhole, false},
      {"stated shorter, by a patch", kWhole, kShort, true},
      {"stated longer, by a patch", kShort, kWhole, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string data = content(c.real, 61);
    const Tree v1 = {{"f.bin", {data.substr(0, 1000) + "changed!" + data.substr(1008), false}}};
    if (c.patched) {
      ASSERT_TRUE(
          h.run({test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0").depot}));
      h.fake->clear();
    }
    auto v2 = test::publish(h.cdn_root.path(), {{"f.bin", {data, false}}}, kChunk,
                            c.patched ? std::optional(v1) : std::nullopt);
    ASSERT_EQ(v2.depot.patch && !v2.depot.patch->patches.empty(), c.patched);
    v2.depot.manifest.files[0].size = c.stated;
    auto r = h.run({v2.depot});
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), ContentError::Kind::quarantined) << r.error().message();
    EXPECT_EQ(r.error().message(),
              "1 file(s) quarantined: the store's copy does not match its file list, first f.bin");
    ASSERT_EQ(r.error().files().size(), 1u);
    EXPECT_EQ(r.error().files()[0].error,
              fmt::format("manifest parse: f.bin: chunks do not make {} bytes: chunk 2 holds {} "
                          "bytes where the file takes {}",
                          c.stated, c.real - 2 * kChunk, c.stated - 2 * kChunk));
    std::vector<std::string> asked;
    for (const auto& q : h.fake->requests()) asked.push_back(q.path);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << "asked twice";
    EXPECT_EQ(h.object_requests('c').size(), 3u);
    EXPECT_EQ(h.object_requests('d').size(), c.patched ? 1u : 0u);
  }
}

// Names as long as a file system takes: their part files get shorter names of their own, which
// a later run finds again (the chunks they hold are not fetched twice) and the finished run
// removes.
TEST(InstallRun, FilesWithTheLongestNamesAreStagedUnderNamesThatFit) {
  std::string wide;  // 255 bytes of two-byte characters and one more
  for (int i = 0; i < 127; ++i) wide += "\u00e9";
  wide += 'w';
  const std::string folder(255, 'd');
  for (const std::string& name : {std::string(255, 'n'), std::string(249, 'j'), wide}) {
    SCOPED_TRACE(name.substr(0, 3) + "… of " + std::to_string(name.size()) + " bytes");
    Harness h;
    const std::string path = folder + "/" + name;
    const std::string data = content(3 * kChunk + 10, 5);
    const auto v = test::publish(h.cdn_root.path(), {{path, {data, false}}}, kChunk);
    // The last chunk never comes; those before it are kept in the part file.
    const std::string failing =
        format_chunk_path("1001", test::file_named(v.depot, path).chunks[3]);
    h.fake->always(failing, CdnReply::status_only(404));
    auto r = h.run({v.depot});
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), ContentError::Kind::quarantined) << r.error().message();
    std::vector<fs::path> staged;
    for (const auto& e : fs::directory_iterator(h.dir() / folder)) staged.push_back(e.path());
    ASSERT_EQ(staged.size(), 1u) << "the part file beside the file, and nothing else";
    const std::string part = staged[0].filename().native();
    EXPECT_LE(part.size(), 255u) << part;
    EXPECT_TRUE(part.ends_with(engine_files::kPartSuffix)) << part;
    EXPECT_TRUE(orvane::platform::text::is_valid_utf8(part)) << part;

    h.fake->mend_all();
    h.fake->clear();
    auto again = h.run({v.depot});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(read_file(h.dir() / path), data);
    EXPECT_EQ(h.object_requests('c'), (std::vector<std::string>{failing}));
    EXPECT_FALSE(fs::exists(staged[0]));
  }
}

TEST(InstallRun, StaleFilesAndFilesOfOtherPlatforms) {
  Harness h;
  const std::string same = content(5000, 61);
  Tree tree = {{"keep/needed.bin", {same, false}},
               {"linux.bin", {"for linux", false}},
               {"win.dll", {"for windows", false}}};
  auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  for (auto& f : v.depot.manifest.files) {
    if (f.path == "win.dll") f.platforms = {Platform::windows};
  }
  // Two stale copies of a needed file's content, left by the version before: the later one is
  // moved, the earlier removed.
  const auto before = test::publish(h.cdn_root.path(),
                                    {{"old1/copy.bin", {same, false}},
                                     {"old2/copy.bin", {same, false}},
                                     {"junk/deep/junk.txt", {"junk", false}},
                                     {"linux.bin", {"for linux", false}}},
                                    kChunk, std::nullopt, "1.0.0");
  ASSERT_TRUE(h.run({before.depot}));
  h.fake->clear();
  h.sink = std::make_shared<test::RecordingSink>();
  auto r = h.run({v.depot});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_file(h.dir() / "keep/needed.bin"), same);
  EXPECT_FALSE(fs::exists(h.dir() / "win.dll"));
  EXPECT_FALSE(fs::exists(h.dir() / "old1"));
  EXPECT_FALSE(fs::exists(h.dir() / "old2"));
  EXPECT_FALSE(fs::exists(h.dir() / "junk"));
  EXPECT_TRUE(h.object_requests('c').empty());
  const auto lines = h.sink->lines();
  EXPECT_EQ(count_lines(lines, "cleaned "), 3u);
  EXPECT_EQ(count_lines(lines, "skipped keep/needed.bin 1 "), 1u);
  auto state = read_install_state(h.installation());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->installed_depots[0].install_size_bytes, same.size() + 9);
  EXPECT_EQ(state->installed_depots[0].files.size(), 2u);

  // No stale files: Cleaning with none, no file_cleaned.
  h.sink = std::make_shared<test::RecordingSink>();
  ASSERT_TRUE(h.run({v.depot}));
  EXPECT_EQ(count_lines(h.sink->lines(), "cleaned "), 0u);
}

TEST(InstallRun, UserFilesUnknownPatchesAndAnEmptyList) {
  Harness h;
  const Tree v1 = {{"user.cfg", {"mine", false}}, {"data.bin", {content(30000, 70), false}}};
  Tree v2 = {{"user.cfg", {"theirs", false}}, {"data.bin", {content(30000, 71), false}}};
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
  for (auto& f : p2.depot.manifest.files) f.user_modifiable = f.path == "user.cfg";
  for (auto& p : p2.depot.patch->patches) p.algorithm = DeltaAlgorithm::from_code(9);
  ASSERT_TRUE(h.run({p1.depot}));
  h.fake->clear();
  h.sink = std::make_shared<test::RecordingSink>();
  orvane::testing::LogCapture logs("debug");
  ASSERT_TRUE(h.run({p2.depot}, RunTuning{4, 512, kChunkMemoryBudget}));
  EXPECT_EQ(read_file(h.dir() / "user.cfg"), "mine");
  EXPECT_EQ(read_file(h.dir() / "data.bin"), v2["data.bin"].content);
  EXPECT_TRUE(h.object_requests('d').empty());
  EXPECT_FALSE(logs.find("patch not supported by this build, falling back to chunks").empty());
  const auto lines = h.sink->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "skipped user.cfg 2 6"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "verified user.cfg"), lines.end());

  // A user file that is absent is installed like any other.
  fs::remove(h.dir() / "user.cfg");
  ASSERT_TRUE(h.run({p2.depot}));
  EXPECT_EQ(read_file(h.dir() / "user.cfg"), "theirs");

  // Nothing to install: the state is still written.
  Harness empty;
  empty.sink = std::make_shared<test::RecordingSink>();
  ASSERT_TRUE(empty.run({depot_of("9", {})}));
  EXPECT_TRUE(has_install_state(empty.installation()));
  const auto none = empty.sink->lines();
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(none[1], "stage Downloading");
}

// One chunk four times in a file, again in a second file and in a second depot: fetched once,
// written to every place, and the estimate of the update counts it once as well.
TEST(InstallRun, ARepeatedChunkIsFetchedOnceForEveryPlace) {
  Harness h;
  const std::string block = content(kChunk, 81);
  const std::string tail = content(1000, 82);
  const Tree v1 = {{"a.bin", {"old", false}}};
  const Tree v2 = {{"a.bin", {block + block + content(kChunk, 83) + block + block, false}},
                   {"b.bin", {block + tail, false}}};
  const Tree other = {{"c.bin", {block, false}}};
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, std::nullopt, "2.0.0");
  const auto p3 = test::publish(h.cdn_root.path(), other, kChunk, std::nullopt, "2.0.0", "1002");
  ASSERT_TRUE(h.run({p1.depot}));
  const auto estimate = estimate_download(h.installation(), {p2.depot, p3.depot});
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->chunk_bytes, 2 * kChunk + tail.size());  // block, the other, the tail
  h.fake->clear();
  ASSERT_TRUE(h.run({p2.depot, p3.depot}));
  expect_installed(h.dir(), v2);
  EXPECT_EQ(read_file(h.dir() / "c.bin"), block);
  const auto requests = h.object_requests('c');
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), requests.size());
}

TEST(InstallRun, WorkerCount) {
  EXPECT_GE(default_worker_count(), 1u);
}

// The CPUs this test may use, in order.
std::vector<int> my_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) out.push_back(c);
  }
  return out;
}

struct ThreadsSeen {
  std::size_t all = 0;
  std::size_t hashing = 0;  // the hash pool's helpers
  std::size_t dispatching = 0;  // the check dispatchers, which end once every check is out
};

// One listing of the process's threads. A thread can end between the listing and the read of
// its name: it is no longer one of them, not an error.
ThreadsSeen list_threads(pid_t pid) {
  ThreadsSeen seen;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) continue;
    ++seen.all;
    if (name.starts_with("quarn-dispatch")) ++seen.dispatching;
    if (name.starts_with("quarn-hash")) ++seen.hashing;
  }
  return seen;
}

// The threads of a run held at its first chunk request, once its check dispatchers have
// handed out every check and ended (they may still be at it when the request comes), and two
// listings in a row agree.
ThreadsSeen threads_of(pid_t pid) {
  ThreadsSeen last;
  const bool settled = orvane::testing::eventually(
      [&] {
        const ThreadsSeen now = list_threads(pid);
        const bool same = now.all == last.all && now.hashing == last.hashing;
        last = now;
        return now.dispatching == 0 && same;
      },
      60s);
  EXPECT_TRUE(settled) << "the check dispatchers did not end";
  return last;
}

// quarn-install, restricted to `cpus` before it starts, updating the folder from v1 to v2: its
// threads are counted while its first chunk request waits at the fake (the files have been
// checked and hashed by then, and every pool of the run is up), then it finishes.
ThreadsSeen threads_of_an_update(Harness& h, const test::Published& v1,
                                 const std::vector<int>& cpus, std::optional<unsigned> workers) {
  ThreadsSeen seen;
  h.fake->release();
  h.fake->clear();
  [&] { ASSERT_TRUE(h.run({v1.depot})); }();
  h.fake->clear();
  // The version manifest goes through; the chunks wait.
  h.fake->hold_after(1);
  const std::string url = h.fake->base_url() + "/version.json";
  const std::string dir = h.dir().string();
  const std::string workers_text = workers ? std::to_string(*workers) : "";
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int c : cpus) CPU_SET(c, &mask);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0) ::_exit(126);
    if (workers) {
      ::execl(QUARN_INSTALL_PATH, QUARN_INSTALL_PATH, "--manifest-url", url.c_str(), "--dir",
              dir.c_str(), "--workers", workers_text.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(QUARN_INSTALL_PATH, QUARN_INSTALL_PATH, "--manifest-url", url.c_str(), "--dir",
              dir.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  EXPECT_GT(child, 0);
  if (child <= 0) return seen;
  const bool waiting = h.fake->wait_for("/depot/", 1, 60s);
  if (waiting) seen = threads_of(child);
  h.fake->release();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(waiting) << "no chunk was asked for";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return seen;
}

TEST(InstallRun, ThreadsFollowTheCpusTheProcessMayRunOn) {
  Harness h;
  // Files of several chunks, so that their checks hash on the hash pool; v2 changes one.
  Tree v1;
  for (int i = 0; i < 6; ++i) {
    v1[fmt::format("data/f{}.bin", i)] = {content(24 * kChunk + 100 * i, 900 + i), false};
  }
  Tree v2 = v1;
  v2["data/f0.bin"].content = content(24 * kChunk, 999);
  const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0", "1001",
                                h.fake->base_url());
  test::publish(h.cdn_root.path(), v2, kChunk, std::nullopt, "2.0.0", "1001", h.fake->base_url());

  const std::vector<int> cpus = my_cpus();
  ASSERT_FALSE(cpus.empty());
  // On one CPU: no hashing helpers, and the run's pools those of one worker.
  const ThreadsSeen one = threads_of_an_update(h, p1, {cpus[0]}, std::nullopt);
  const ThreadsSeen one_worker = threads_of_an_update(h, p1, {cpus[0]}, 1u);
  EXPECT_EQ(one.hashing, 0u);
  EXPECT_EQ(one.all, one_worker.all);
  if (cpus.size() < 2) GTEST_SKIP() << "the test may run on one CPU only";
  // On two: one helper beside the hashing thread, and the pools of two workers.
  const ThreadsSeen two = threads_of_an_update(h, p1, {cpus[0], cpus[1]}, std::nullopt);
  const ThreadsSeen two_workers = threads_of_an_update(h, p1, {cpus[0], cpus[1]}, 2u);
  EXPECT_EQ(two.hashing, 1u);
  EXPECT_EQ(two.all, two_workers.all);
}

}  // namespace
}  // namespace quarn
