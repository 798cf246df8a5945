// The install run against folders, manifests and servers that try to make it misbehave: links
// planted where it writes, bodies without end, paths in odd spellings, leftovers of a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "content_fixture.hpp"
#include "quarn-core/cdn/object_paths.hpp"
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

// A link planted at the part file of a fresh install's file, and at the part file a delta is
// applied into: the run succeeds, the game file is a regular file with its own content, and the
// file the link pointed at is exactly as it was.
TEST(HostileInstall, PlantedLinksAreRemovedNotWrittenThrough) {
  const std::string outside_bytes = "precious bytes outside the install folder\n";
  const std::string old_data = content(3 * kChunk, 11);
  const std::string new_data =
      old_data.substr(0, kChunk) + "a few changed bytes" + old_data.substr(kChunk + 19);
  const Tree v1 = {{"data.bin", {old_data, false}}};
  const Tree v2 = {{"data.bin", {new_data, false}}};
  struct Case {
    const char* name;
    bool update;  // through the delta of v1 → v2, else a fresh install of v1
  };
  for (const Case& c : {Case{"chunk assembly", false}, Case{"delta apply", true}}) {
    Harness h;
    orvane::testing::TempDir elsewhere;
    const fs::path outside = elsewhere / "victim.txt";
    write_file(outside, outside_bytes);
    const auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
    const auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, v1, "2.0.0");
    if (c.update) {
      ASSERT_TRUE(h.run({p1.depot})) << c.name;
    }
    h.fake->clear();
    fs::create_directories(h.dir());
    fs::create_symlink(outside, h.dir() / "data.bin.ovpart");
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

// Peak resident memory of this process, in bytes; reset_peak() starts a new peak from now.
std::uint64_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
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
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    auto r = h.run({depot});
    const std::uint64_t peak = status_kib("VmHWM:");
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

constexpr int kNoNamespace = 99;

void write_proc(const char* path, const std::string& text) {
  std::ofstream(path) << text;
}

// Runs `body` in a child process with a tmpfs of `bytes` mounted at `at`, in a mount namespace
// of its own (inside a user namespace when this process may not make one directly). Answers the
// child's exit status, kNoNamespace when the machine allows neither.
int with_small_disk(const fs::path& at, std::size_t bytes, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      const auto uid = ::getuid();
      const auto gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      write_proc("/proc/self/setgroups", "deny");
      write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0)
      ::_exit(kNoNamespace);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A tree of `files` files of `size` bytes each, different for every seed.
Tree files_of(int files, std::size_t size, std::uint32_t seed) {
  Tree tree;
  for (int i = 0; i < files; ++i)
    tree["f" + std::to_string(i) + ".bin"] = {content(size, seed + static_cast<std::uint32_t>(i)),
                                              false};
  return tree;
}

// An update whose files grow, on a disk that has room for what it adds but not for the last new
// file beside its old copy (seven new files, one old and one new take 3.2 MiB of 3 MiB, in any
// order): the run ends with the disk's own error at once, rather than giving every file up as if
// another program held it.
TEST(HostileInstall, ADiskThatFillsUpDuringTheRunEndsItWithItsOwnError) {
  Harness h;
  const auto v1 =
      test::publish(h.cdn_root.path(), files_of(8, 300'000, 30), kChunk, std::nullopt, "1.0.0");
  const auto v2 = test::publish(h.cdn_root.path(), files_of(8, 380'000, 50), kChunk);
  orvane::testing::TempDir disk;
  const std::string base = h.fake->base_url();
  const int status = with_small_disk(disk.path(), 3 << 20, [&] {
    // A client of the child's own: the parent's runs on a thread the child does not have.
    auto client = CdnClient::create(base, 1 << 20, "orvane-launcher/test", test::fast_timing());
    if (!client) return 2;
    const Installation inst = new_installation(disk / "game", Platform::linux);
    if (auto first = install_depots(inst, {v1.depot}, **client, "1.0.0", "game", "main", {});
        !first) {
      std::fprintf(stderr, "the first version ended with: %s\n", first.error().message().c_str());
      return 5;
    }
    auto r = install_depots(inst, {v2.depot}, **client, "2.0.0", "game", "main", {});
    if (r) return 3;
    std::fprintf(stderr, "run ended with: %s\n", r.error().message().c_str());
    return r.error().kind() == ContentError::Kind::io &&
                   r.error().io_error() == std::errc::no_space_on_device &&
                   !r.error().message().starts_with("io: the install needs")
               ? 0
               : 4;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "5: the first version did not fit, 3: the update succeeded, 4: it ended "
                          "with another error";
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
  const Case cases[] = {
      {"a first install of 7 MiB on a disk of 3 MiB", std::nullopt, files_of(14, 512 << 10, 60),
       "io: the install needs 7.00 MiB more and 3.00 MiB is free"},
      {"an update adding 512 KiB to 2 MiB on a disk of 3 MiB", two, two_and_a_half, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    std::optional<test::Published> first;
    if (c.installed)
      first = test::publish(h.cdn_root.path(), *c.installed, kChunk, std::nullopt, "1.0.0");
    const auto next = test::publish(h.cdn_root.path(), c.tree, kChunk);
    orvane::testing::TempDir disk;
    const std::string base = h.fake->base_url();
    const fs::path dir = disk / "game";
    const int status = with_small_disk(disk.path(), 3 << 20, [&] {
      auto client = CdnClient::create(base, 1 << 20, "orvane-launcher/test", test::fast_timing());
      if (!client) return 2;
      if (first && !install_depots(new_installation(dir, Platform::linux), {first->depot}, **client,
                                   "1.0.0", "game", "main", {}))
        return 5;
      const auto before = test::snapshot(dir);
      auto sink = std::make_shared<test::RecordingSink>();
      const Installation inst = new_installation(dir, Platform::linux).with_progress_sink(sink);
      auto r = install_depots(inst, {next.depot}, **client, "2.0.0", "game", "main", {});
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
      EXPECT_TRUE(h.object_requests('c').empty()) << "chunks fetched";
    }
  }
}

}  // namespace
}  // namespace quarn
