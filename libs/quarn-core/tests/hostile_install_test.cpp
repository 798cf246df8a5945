// The install run against folders, manifests and servers that try to make it misbehave: links
// planted where it writes, bodies without end, paths in odd spellings, leftovers of a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "content_fixture.hpp"
#include "platform/fs/free_space.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/install/disk_space.hpp"
#include "support/mount_namespace.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::CdnReply;
using orvane::testing::read_file;
using orvane::testing::write_file;
using test::content;
using test::Harness;
using test::Tree;

constexpr std::uint32_t kChunk = 64 * 1024;


bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link (symbolic or hard) planted at the part file of a fresh install's file, and at the part
// file a delta is applied into: the run succeeds, the game file is a regular file with its own
// content, and the file the link pointed at is exactly as it was. A link to a file that holds
// just what the game file takes is not taken for a part file an earlier run finished.
TEST(HostileInstall, PlantedLinksAreRemovedNotWrittenThrough) {
  const std::string precious = "precious bytes outside the install folder\n";
  const std::string old_data = content(3 * kChunk, 11);
  const std::string new_data =
      old_data.substr(0, kChunk) + "a few changed bytes" + old_data.substr(kChunk + 19);
  const Tree v1 = {{"data.bin", {old_data, false}}};
  const Tree v2 = {{"data.bin", {new_data, false}}};
  struct Case {
    const char* name;
    bool update;        // through the delta of v1 → v2, else a fresh install of v1
    bool hard;          // a second name of the file outside, else a symbolic link to it
    bool same = false;  // the file outside holds what the game file takes
  };
  for (const Case& c :
       {Case{"chunk assembly", false, false}, Case{"delta apply", true, false},
        Case{"chunk assembly, hard link", false, true}, Case{"delta apply, hard link", true, true},
        Case{"chunk assembly, link to the file's content", false, false, true},
        Case{"delta apply, link to the file's content", true, false, true}}) {
    Harness h;
    orvane::testing::TempDir elsewhere;
    // A hard link needs the same file system: the victim sits beside the install folder.
    const fs::path outside = c.hard ? h.install_root / "victim.txt" : elsewhere / "victim.txt";
    const std::string outside_bytes = !c.same ? precious : c.update ? new_data : old_data;
    write_file(outside, outside_bytes);
    const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
    const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
    if (c.update) {
      ASSERT_TRUE(h.run({p1.depot})) << c.name;
    }
    h.fake->clear();
    fs::create_directories(h.dir());
    if (c.hard) {
      fs::create_hard_link(outside, h.dir() / "data.bin.ovpart");
    } else {
      fs::create_symlink(outside, h.dir() / "data.bin.ovpart");
    }
    auto r = h.run({c.update ? p2.depot : p1.depot});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(read_file(outside), outside_bytes) << c.name;
    EXPECT_FALSE(is_link(h.dir() / "data.bin")) << c.name;
    EXPECT_EQ(read_file(h.dir() / "data.bin"), c.update ? new_data : old_data) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.dir() / "data.bin.ovpart"))) << c.name;
    if (c.update) {
      EXPECT_EQ(h.object_requests('d').size(), 1u) << c.name;
    }
  }
}

// Resident memory of this process, in bytes.
std::uint64_t status_bytes(std::string_view field) {
  return std::uint64_t{orvane::testing::status_kib(field)} * 1024;
}

// A CDN that answers a small chunk or a delta with 600 MiB, or with a body that never ends: each
// transfer is cut as soon as it passes what the object can be, the chunk's file is given up
// after its attempts (a failed delta falls back to chunks), and the install never holds much
// more memory than it did before it started.
TEST(HostileInstall, OversizedAndEndlessBodiesAreCutWithinBoundedMemory) {
  constexpr std::uint64_t kPeakBound = std::uint64_t{160} << 20;  // above the level at the start
  const std::string old_data = content(100'000, 21);
  const std::string new_data = old_data.substr(0, 50'000) + "changed" + old_data.substr(50'007);
  const Tree v1 = {{"small.bin", {old_data, false}}, {"other.bin", {content(5000, 22), false}}};
  const Tree v2 = {{"small.bin", {new_data, false}}, {"other.bin", {content(5000, 22), false}}};
  struct Case {
    const char* name;
    bool delta;  // the delta misbehaves, else the chunk
    CdnReply reply;
  };
  const Case cases[] = {
      {"a chunk 600 MiB long", false, CdnReply::padded(std::uint64_t{600} << 20)},
      {"a chunk without end", false, CdnReply::without_end()},
      {"a delta without end", true, CdnReply::without_end()},
  };
  for (const auto& c : cases) {
    Harness h;
    const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
    const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
    if (c.delta) {
      ASSERT_TRUE(h.run({p1.depot})) << c.name;
    }
    const LoadedDepot& depot = c.delta ? p2.depot : p1.depot;
    const std::string bad =
        c.delta ? format_delta_path(depot.depot_id, depot.patch->patches.at(0).delta_hash)
                : format_chunk_path(depot.depot_id, test::file_named(depot, "small.bin").chunks[0]);
    h.fake->always(bad, c.reply);
    orvane::testing::reset_peak();
    const std::uint64_t before = status_bytes("VmRSS:");
    auto r = h.run({depot});
    const std::uint64_t peak = status_bytes("VmHWM:");
    EXPECT_LT(peak, before + kPeakBound) << c.name << ": peak " << (peak >> 20) << " MiB";
    if (c.delta) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(read_file(h.dir() / "small.bin"), new_data);
    } else {
      ASSERT_FALSE(r) << c.name;
      ASSERT_EQ(r.error().kind(), ContentError::Kind::quarantined) << c.name;
      ASSERT_EQ(r.error().files().size(), 1u) << c.name;
      EXPECT_EQ(r.error().files()[0].path, "small.bin") << c.name;
      EXPECT_NE(r.error().files()[0].error.find("larger than"), std::string::npos)
          << c.name << ": " << r.error().files()[0].error;
      EXPECT_EQ(read_file(h.dir() / "other.bin"), v1.at("other.bin").content) << c.name;
    }
  }
}

// Manifest paths spelt "./x.txt" and "sub//y.txt" are the files x.txt and sub/y.txt: a second
// run of the same version finds them installed and removes nothing, and a leftover temporary of
// a crashed state write goes, as part files do.
TEST(HostileInstall, OddlySpeltPathsSurviveASecondRunAndCrashLeftoversGo) {
  Harness h;
  const Tree tree = {{"x.txt", {"ex", false}}, {"sub/y.txt", {"why", false}}};
  auto p = test::publish(h.cdn_root.path(), tree, kChunk);
  for (auto& f : p.depot.manifest.files) f.path = f.path == "x.txt" ? "./x.txt" : "sub//y.txt";
  for (int run = 1; run <= 2; ++run) {
    write_file(h.dir() / "..ovsync.abcdefghijkl.tmp", "half a state file");
    h.sink = std::make_shared<test::RecordingSink>();
    auto r = h.run({p.depot});
    ASSERT_TRUE(r) << "run " << run << ": " << r.error().message();
    EXPECT_EQ(read_file(h.dir() / "x.txt"), "ex") << "run " << run;
    EXPECT_EQ(read_file(h.dir() / "sub/y.txt"), "why") << "run " << run;
    EXPECT_FALSE(fs::exists(h.dir() / "..ovsync.abcdefghijkl.tmp")) << "run " << run;
    for (const auto& line : h.sink->lines())
      EXPECT_FALSE(line.starts_with("cleaned ")) << "run " << run << ": " << line;
  }
}

using orvane::testing::kNoNamespace;

// Runs `body` in a child process with a tmpfs of `bytes` mounted at `at`, in a mount namespace
// of its own. Answers the child's exit status, kNoNamespace when the machine allows none.
int with_small_disk(const fs::path& at, std::size_t bytes, const std::function<int()>& body) {
  return orvane::testing::in_mount_namespace([&] {
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0) return kNoNamespace;
    return body();
  });
}

// A tree of `files` files of `size` bytes each, different for every seed.
Tree files_of(int files, std::size_t size, std::uint32_t seed) {
  Tree tree;
  for (int i = 0; i < files; ++i)
    tree["f" + std::to_string(i) + ".bin"] = {content(size, seed + static_cast<std::uint32_t>(i)),
                                              false};
  return tree;
}

// A game published in two versions, the first (when given) to be installed before the second on
// a small disk of its own.
struct SmallDiskGame {
  SmallDiskGame(const std::optional<Tree>& installed, const Tree& tree)
      : next(test::publish(h.cdn_root.path(), tree, kChunk)) {
    if (installed) first = test::publish(h.cdn_root.path(), *installed, kChunk, std::nullopt, "1.0.0");
  }
  // Runs `body` in a child with a tmpfs of `bytes` at `disk`, with a CDN client of the child's
  // own (the parent's runs on a thread the child does not have), once the first version is
  // installed in `dir`: 5 when that did not fit, 2 without a client.
  int run(std::size_t bytes, const std::function<int(CdnClient&)>& body) {
    const std::string base = h.fake->base_url();
    return with_small_disk(disk.path(), bytes, [&] {
      auto client = CdnClient::create(base, 1 << 20, "orvane-launcher/test", test::fast_timing());
      if (!client) return 2;
      if (first && !install_depots(new_installation(dir, Platform::linux), {first->depot},
                                   **client, "1.0.0", "game", "main", {}))
        return 5;
      return body(**client);
    });
  }

  Harness h;
  test::Published next;
  std::optional<test::Published> first;
  orvane::testing::TempDir disk;
  fs::path dir = disk / "game";
};

// Fills the disk at the start of the downloads (or of the stage `when`), all but `left` bytes, as
// another program might.
class DiskFillingSink final : public NoopProgressSink {
 public:
  DiskFillingSink(fs::path filler, std::uint64_t left,
                  InstallStage::Kind when = InstallStage::Kind::downloading)
      : filler_(std::move(filler)), left_(left), when_(when) {}
  void stage(const InstallStage& s) override {
    if (s.kind != when_) return;
    const auto free = orvane::platform::fs::free_space(filler_.parent_path());
    if (!free || *free <= left_) return;
    std::ofstream out(filler_, std::ios::binary);
    const std::string block(4096, 'f');
    for (std::uint64_t n = 0; n + block.size() <= *free - left_; n += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

 private:
  fs::path filler_;
  std::uint64_t left_;
  InstallStage::Kind when_;
};

// Part files anywhere under `dir`.
std::vector<fs::path> part_files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().native().ends_with(".ovpart")) out.push_back(e.path());
  }
  return out;
}

// A disk that another program fills once the run has found room for it: the run ends at once
// saying the disk is full, how much it still needs and what its part files take; the installed
// version stays whole (every file its old or its new content, the state file as it was); and
// once the room is back the same run finishes from the part files and leaves none.
TEST(HostileInstall, ADiskThatFillsUpDuringTheRunEndsItSayingSo) {
  struct Case {
    const char* name;
    std::optional<Tree> installed;
  };
  const Tree old_files = files_of(4, 300'000, 30);
  const Case cases[] = {{"a first install", std::nullopt}, {"an update", old_files}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree new_files = files_of(6, 300'000, 50);
    SmallDiskGame g(c.installed, new_files);
    const fs::path& dir = g.dir;
    const bool first = g.first.has_value();
    const int status = g.run(4 << 20, [&](CdnClient& client) {
      const std::string state_before = first ? read_file(dir / ".ovsync") : "";
      // Room for about two chunks.
      auto filler = std::make_shared<DiskFillingSink>(g.disk / "filler", 2 * kChunk);
      auto r = install_depots(new_installation(dir, Platform::linux).with_progress_sink(filler),
                              {g.next.depot}, client, "2.0.0", "game", "main", {});
      if (r) return 3;
      std::fprintf(stderr, "run ended with: %s\n", r.error().message().c_str());
      const auto& room = r.error().room();
      if (!room || !room->filled_during_run ||
          r.error().io_error() != std::errc::no_space_on_device ||
          !r.error().message().starts_with("io: the disk is full: the install still needs "))
        return 4;
      if (room->needed == 0 || room->needed > 6 * 300'000) return 6;
      std::uint64_t staged = 0;
      for (const auto& p : part_files_in(dir)) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) staged += static_cast<std::uint64_t>(st.st_blocks) * 512;
      }
      if (staged == 0 || room->staged != staged) return 7;
      if (first) {
        if (read_file(dir / ".ovsync") != state_before) return 8;
        for (const auto& [path, f] : *c.installed) {
          const std::string now = read_file(dir / path);
          if (now != f.content && now != new_files.at(path).content) return 9;
        }
      }
      // What the game page is told of an unfinished first install: the room still missing.
      if (!first && first_install_shortfall(dir, 6 * 300'000, {}) == 0) return 13;
      fs::remove(g.disk / "filler");
      if (!first && first_install_shortfall(dir, 6 * 300'000, {}) != 0) return 13;
      auto again = install_depots(new_installation(dir, Platform::linux), {g.next.depot}, client,
                                  "2.0.0", "game", "main", {});
      if (!again) {
        std::fprintf(stderr, "the second run ended with: %s\n", again.error().message().c_str());
        return 10;
      }
      for (const auto& [path, f] : new_files) {
        if (read_file(dir / path) != f.content) return 11;
      }
      return part_files_in(dir).empty() ? 0 : 12;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(status, 0) << "5: the first version did not fit, 3: the run succeeded, 4: it ended "
                            "with another error, 6: it told a need it does not have, 7: it told "
                            "part files that are not there, 8-9: the installed version changed, "
                            "10-12: it did not finish once there was room, 13: the room missing was misread";
  }
}

// A disk that another program fills to the last byte once every file is downloaded: the run's
// last writes (the record of the swap, the state) find no room, and the run says the disk is
// full, not that it refused a write with room left; once the room is back the run finishes.
TEST(HostileInstall, ADiskFilledToTheLastByteBeforeTheSwapIsToldAsFull) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "an update" : "a first install");
    const std::optional<Tree> old_files =
        update ? std::optional<Tree>(files_of(4, 300'000, 30)) : std::nullopt;
    const Tree new_files = files_of(4, 300'000, 50);
    SmallDiskGame g(old_files, new_files);
    const fs::path& dir = g.dir;
    const int status = g.run(4 << 20, [&](CdnClient& client) {
      auto filler =
          std::make_shared<DiskFillingSink>(g.disk / "filler", 0, InstallStage::Kind::finalizing);
      auto r = install_depots(new_installation(dir, Platform::linux).with_progress_sink(filler),
                              {g.next.depot}, client, "2.0.0", "game", "main", {});
      if (r) return 3;
      std::fprintf(stderr, "run ended with: %s\n", r.error().message().c_str());
      const auto& room = r.error().room();
      if (!room || !room->filled_during_run || room->free != 0) return 4;
      if (r.error().message() !=
          "io: the disk is full: 0 B is free, and the install needs a little more room to put "
          "the files it has downloaded in place")
        return 6;
      fs::remove(g.disk / "filler");
      if (!install_depots(new_installation(dir, Platform::linux), {g.next.depot}, client, "2.0.0",
                          "game", "main", {}))
        return 7;
      for (const auto& [path, f] : new_files) {
        if (read_file(dir / path) != f.content) return 8;
      }
      return 0;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(status, 0) << "5: the first version did not fit, 3: the run succeeded, 4: it ended "
                            "with another error, 6: it was told otherwise, 7-8: it did not finish "
                            "once there was room";
  }
}

// What a run needs is what it adds: a game larger than the disk's free space is refused before
// anything is written or fetched, saying how much room is missing; an update that adds less
// than is free goes ahead, however large the whole game.
TEST(HostileInstall, TheFreeSpaceIsCheckedAgainstWhatTheRunAdds) {
  struct Case {
    const char* name;
    std::optional<Tree> installed;  // installed first, on the same disk
    Tree tree;
    std::string refusal;  // empty: the run succeeds
  };
  // Files below 1 MiB: larger ones are hashed on the process's hashing threads, which the forked
  // child does not have once the parent has started them.
  const Tree two = files_of(4, 512 << 10, 70);
  Tree two_and_a_half = two;
  two_and_a_half["more.bin"] = {content(512 << 10, 79), false};
  // The same 2 MiB under other names: the old files stay until every new one is staged.
  Tree renamed_and_changed;
  for (const auto& [path, f] : files_of(4, 512 << 10, 90)) renamed_and_changed["new/" + path] = f;
  const Case cases[] = {
      {"a first install of 7 MiB on a disk of 3 MiB", std::nullopt, files_of(14, 512 << 10, 60),
       "io: the install needs 7.00 MiB in all and 3.00 MiB is free: 4.00 MiB more must be freed"},
      {"an update adding 512 KiB to 2 MiB on a disk of 3 MiB", two, two_and_a_half, ""},
      // Each new copy is written beside the old one, which goes only once it is in place.
      {"an update replacing 2.29 MiB of files with 2.90 MiB on a disk of 3 MiB",
       files_of(8, 300'000, 30), files_of(8, 380'000, 50),
       "io: the install needs 2.90 MiB in all and 700.0 KiB is free: 2.22 MiB more must be "
       "freed"},
      {"an update replacing 2 MiB of files with 2 MiB of others on a disk of 3 MiB", two,
       renamed_and_changed,
       "io: the install needs 2.00 MiB in all and 1020.0 KiB is free: 1.00 MiB more must be "
       "freed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDiskGame g(c.installed, c.tree);
    const fs::path& dir = g.dir;
    const bool first = g.first.has_value();
    const int status = g.run(3 << 20, [&](CdnClient& client) {
      const auto before = test::snapshot(dir);
      auto sink = std::make_shared<test::RecordingSink>();
      const Installation inst = new_installation(dir, Platform::linux).with_progress_sink(sink);
      auto r = install_depots(inst, {g.next.depot}, client, "2.0.0", "game", "main", {});
      if (r) return c.refusal.empty() ? 0 : 3;
      std::fprintf(stderr, "run ended with: %s\n", r.error().message().c_str());
      if (c.refusal.empty()) return 4;
      const bool as_refused =
          r.error().message() == c.refusal && r.error().io_error() == std::errc::no_space_on_device;
      // Nothing was reported, and the folder is as it was (absent for a first install).
      const bool untouched =
          sink->lines().empty() && test::snapshot(dir) == before && (first || !fs::exists(dir));
      return as_refused ? (untouched ? 0 : 6) : 4;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(status, 0) << "5: the first version did not fit, 3: the run was not refused, 4: it "
                            "ended with another error, 6: it changed the folder";
    if (!c.refusal.empty() && !first) {
      EXPECT_TRUE(g.h.object_requests('c').empty()) << "chunks fetched";
    }
  }
}

}  // namespace
}  // namespace quarn
