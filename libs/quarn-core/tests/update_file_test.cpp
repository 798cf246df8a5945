// The per-file job: moved, patched, or assembled from chunks, and every fallback of the patch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::CdnReply;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::write_file;
using test::Harness;
using test::Rig;

constexpr std::uint32_t kChunk = 16 * 1024;

const std::string kOld = test::as_text(test::pattern(5 * kChunk + 100, 31));
std::string new_content() {
  std::string s = kOld.substr(0, 2 * kChunk) + test::as_text(test::pattern(7000, 32)) +
                  kOld.substr(3 * kChunk);
  return s;
}

// A published file "data/level.pak" whose previous version is kOld, with a tool-made delta.
struct Patchable {
  Harness h;
  const std::string next = new_content();
  test::Published v = test::publish(h.cdn_root.path(), {{"data/level.pak", {next, false}}}, kChunk);
  const ManifestFile& file = test::file_named(v.depot, "data/level.pak");
  fs::path target = h.dir() / "data/level.pak";
  FilePatch patch;

  explicit Patchable(DeltaAlgorithm a = DeltaAlgorithm::rsync(),
                     Compression c = Compression::zstd()) {
    patch = test::make_tool_delta(h.cdn_root.path(), "1001", v.depot.patch_key, file.path, kOld,
                                  next, a, c)
                .patch;
    fs::create_directories(target.parent_path());
    write_file(target, kOld);
  }

  FileJobInput input(FileCheck check, bool with_patch = true) const {
    FileJobInput in;
    in.check = std::move(check);
    in.file = &file;
    in.depot_id = "1001";
    in.chunk_size = kChunk;
    in.chunk_kek = v.depot.chunk_key;
    in.patch = with_patch ? &patch : nullptr;
    in.patch_kek = v.depot.patch_key;
    return in;
  }
  FileCheck base() const {
    return FileCheck::matches_patch_base(
        orvane::platform::memory::ByteBuffer(kOld.begin(), kOld.end()));
  }
  std::string delta_path() const { return format_delta_path("1001", patch.delta_hash); }
  std::set<std::string> chunk_paths() const {
    std::set<std::string> out;
    for (const auto& c : file.chunks) out.insert(format_chunk_path("1001", c));
    return out;
  }
};

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(UpdateFile, PatchesWhenThePresentFileIsTheBase) {
  for (const auto a : {DeltaAlgorithm::rsync(), DeltaAlgorithm::bsdiff()}) {
    Patchable p(a, a.kind == DeltaAlgorithm::Kind::rsync ? Compression::xz() : Compression::zstd());
    LogCapture logs("info");
    Rig rig(p.h);
    MovedFiles moved;
    auto r = rig.update(moved, p.input(p.base()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(p.target), p.next);
    EXPECT_TRUE(p.h.object_requests('c').empty()) << "no chunk was fetched";
    EXPECT_EQ(p.h.object_requests('d'), (std::vector<std::string>{p.delta_path()}));
    const auto lines = p.h.sink->lines();
    EXPECT_EQ(lines.front(), fmt::format("patch_started data/level.pak {} {}", p.patch.stored_size,
                                         p.next.size()));
    EXPECT_TRUE(has_line(lines, fmt::format("chunk_patched data/level.pak {} {}",
                                            p.patch.stored_size, p.next.size())));
    EXPECT_EQ(lines.back(), "completed data/level.pak");
    const auto patched = logs.find("update: patched");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].field("path"), "data/level.pak");
    EXPECT_EQ(patched[0].field("delta_bytes"), std::to_string(p.patch.stored_size));
  }
}

TEST(UpdateFile, AChangedFileWithAPatchTakesItsChunks) {
  Patchable p;
  LogCapture logs("info");
  Rig rig(p.h);
  MovedFiles moved;
  // Chunks 0 and 1 and 3 and 4 are still where they were.
  ASSERT_TRUE(rig.update(moved, p.input(FileCheck::changed({1, 1, 0, 0, 0}))));
  EXPECT_EQ(read_file(p.target), p.next);
  EXPECT_TRUE(p.h.object_requests('d').empty()) << "the delta is never fetched";
  EXPECT_EQ(p.h.object_requests('c').size(), 3u);
  EXPECT_EQ(logs.find("update: patch is for another version of this file, downloading chunks").size(),
            1u);
}

TEST(UpdateFile, EveryPatchFailureFallsBackToChunks) {
  struct Case {
    const char* name;
    std::function<void(Patchable&)> spoil;
    std::string error;   // what the warning carries
    std::size_t deltas;  // delta requests
  };
  const Case cases[] = {
      {"delta missing",
       [](Patchable& p) { p.h.fake->always(p.delta_path(), CdnReply::status_only(404)); },
       "cdn error: 404 for ", 1},
      {"xz output one byte longer than delta_size",
       [](Patchable& p) { p.patch.delta_size -= 1; }, "decompressed output exceeds", 1},
      {"compression unknown(7)", [](Patchable& p) { p.patch.compression = Compression::from_code(7); },
       "unsupported patch compression: unknown(7)", 1},
      {"algorithm unknown(9)", [](Patchable& p) { p.patch.algorithm = DeltaAlgorithm::from_code(9); },
       "unsupported patch algorithm: unknown(9)", 1},
      {"result is not to_hash",
       [](Patchable& p) { p.patch.to_hash = Multihash::of(std::string_view("other")); },
       "delta verify failed", 1},
      {"delta corrupted", [](Patchable& p) { p.h.fake->always(p.delta_path(), CdnReply::corrupted()); },
       "decryption failed", 1},
      {"a patch that makes another file",
       [](Patchable& p) {
         p.patch = test::make_tool_delta(p.h.cdn_root.path(), "1001", p.v.depot.patch_key,
                                         p.file.path, kOld, "another file", DeltaAlgorithm::rsync(),
                                         Compression::xz())
                       .patch;
       },
       "delta verify failed", 1},
      {"a Zucchini patch", [](Patchable& p) { p.patch.algorithm = DeltaAlgorithm::zucchini(); },
       "delta verify failed", 1},
  };
  for (const auto& c : cases) {
    Patchable p(DeltaAlgorithm::rsync(), Compression::xz());
    c.spoil(p);
    LogCapture logs("info");
    Rig rig(p.h);
    MovedFiles moved;
    auto r = rig.update(moved, p.input(p.base()));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(read_file(p.target), p.next) << c.name;
    EXPECT_EQ(p.h.object_requests('d').size(), c.deltas) << c.name;
    // Assembled without a chunk map: every chunk downloaded, nothing reused from the present
    // file. (A chunk is asked for again only after an attempt of it failed, which a loaded
    // machine may make happen: what the transfers promise is the CDN client's to test.)
    const auto requested = p.h.object_requests('c');
    EXPECT_EQ(std::set<std::string>(requested.begin(), requested.end()), p.chunk_paths()) << c.name;
    std::size_t downloaded = 0;
    for (const auto& line : p.h.sink->lines())
      downloaded += line.starts_with("chunk data/level.pak ") && line.ends_with(" 2") ? 1 : 0;
    EXPECT_EQ(downloaded, p.file.chunks.size()) << c.name;
    const auto warned = logs.find("update: patch failed, downloading the file's chunks instead");
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_NE(warned[0].field("error")->find(c.error), std::string::npos)
        << c.name << ": " << *warned[0].field("error");
  }
}

// A manifest whose size its root hash's content does not have: neither the patch nor the chunks
// put that content in place as the file.
TEST(UpdateFile, APatchedFileOfAnotherLengthThanItsSizeIsNotPutInPlace) {
  Patchable p;
  p.v.depot.manifest.files[0].size += 1;
  Rig rig(p.h);
  MovedFiles moved;
  auto r = rig.update(moved, p.input(p.base()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("manifest parse: data/level.pak: chunks do not make {} bytes: chunk 4 "
                        "holds {} bytes where the file takes {}",
                        p.next.size() + 1, p.next.size() - 4 * kChunk,
                        p.next.size() - 4 * kChunk + 1));
  EXPECT_EQ(read_file(p.target), kOld);
}

TEST(UpdateFile, AStopDuringTheApplyEndsItWithoutWritingOrFallingBack) {
  Patchable p;
  Rig rig(p.h);
  // Both apply permits taken: the job waits for one with its delta in hand.
  auto held = rig.res.apply->acquire(2);
  MovedFiles moved;
  auto done = std::make_shared<std::promise<JobResult>>();
  update_file(rig.res, moved, p.input(p.base()), [done](JobResult r) { done->set_value(std::move(r)); });
  ASSERT_TRUE(p.h.fake->wait_for("/depot", 1));
  while (rig.res.apply->waiting() == 0) std::this_thread::sleep_for(1ms);
  rig.res.stop.set();
  held.release();
  auto r = done->get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContentError::Kind::paused);
  EXPECT_EQ(read_file(p.target), kOld);
  EXPECT_FALSE(fs::exists(p.h.dir() / "data/level.pak.ovpart"));
  EXPECT_TRUE(p.h.object_requests('c').empty());
}

// The delta's fetch is watched like a chunk's: a cancel ends it even while the CDN keeps asking
// for long Retry-After waits (1000 s each, 20 s here), and nothing falls back to chunks.
TEST(UpdateFile, APauseEndsTheDeltaFetchDuringALongRetryAfterWait) {
  Patchable p;
  p.h.fake->always(p.delta_path(), CdnReply::retry_after(503, "1000"));
  Rig rig(p.h);
  MovedFiles moved;
  auto done = std::make_shared<std::promise<JobResult>>();
  update_file(rig.res, moved, p.input(p.base()),
              [done](JobResult r) { done->set_value(std::move(r)); });
  ASSERT_TRUE(p.h.fake->wait_for(p.delta_path(), 1));
  const auto t0 = std::chrono::steady_clock::now();
  request_pause(p.h.pause);
  auto r = done->get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContentError::Kind::paused);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(p.h.fake->requests().size(), 1u);
  EXPECT_EQ(read_file(p.target), kOld);
}

TEST(UpdateFile, AFileWhoseContentSitsAtAStalePathIsMoved) {
  Patchable p;
  write_file(p.h.dir() / "old/level-renamed.pak", p.next);
  Rig rig(p.h);
  MovedFiles moved;
  moved.table[p.file.root_hash.digest()] = "old/level-renamed.pak";
  ASSERT_TRUE(rig.update(moved, p.input(FileCheck::missing(), false)));
  EXPECT_EQ(read_file(p.target), p.next);
  // Linked, not renamed: the stale file goes with the others when the run puts its files in
  // place, and until then the version installed before keeps it.
  EXPECT_EQ(read_file(p.h.dir() / "old/level-renamed.pak"), p.next);
  EXPECT_TRUE(p.h.fake->requests().empty());
  EXPECT_EQ(p.h.sink->lines(),
            (std::vector<std::string>{fmt::format("skipped data/level.pak 1 {}", p.next.size())}));
  EXPECT_TRUE(moved.moved.contains("old/level-renamed.pak"));

  // A second file of that content finds the stale path taken and goes by its own check, into a
  // part file of its own: it shares no bytes with the first.
  const ManifestFile twin = [&] {
    ManifestFile f = p.file;
    f.path = "data/level-copy.pak";
    return f;
  }();
  FileJobInput in = p.input(FileCheck::missing(), false);
  in.file = &twin;
  ASSERT_TRUE(rig.update(moved, std::move(in)));
  EXPECT_EQ(read_file(p.h.dir() / "data/level-copy.pak"), p.next);
  EXPECT_EQ(p.h.object_requests('c').size(), p.file.chunks.size());
  struct stat copy {
  }, first{};
  ASSERT_EQ(::stat((p.h.dir() / "data/level-copy.pak").c_str(), &copy), 0);
  ASSERT_EQ(::stat(p.target.c_str(), &first), 0);
  EXPECT_NE(copy.st_ino, first.st_ino);
  EXPECT_EQ(copy.st_nlink, 1u);
}

TEST(UpdateFile, APartFileAnEarlierRunFinishedIsTakenOverAsWorkOfTheUpdate) {
  Patchable p;
  write_file(part_path_of(p.target), p.next);
  Rig rig(p.h);
  MovedFiles moved;
  ASSERT_TRUE(rig.update(moved, p.input(FileCheck::changed({}), false)));
  EXPECT_EQ(read_file(p.target), p.next);
  EXPECT_TRUE(p.h.fake->requests().empty());
  // Told apart from a file found correct: the run before made it, for this update.
  EXPECT_EQ(p.h.sink->lines(),
            (std::vector<std::string>{fmt::format("skipped data/level.pak 3 {}", p.next.size())}));
}

TEST(UpdateFile, AFailedCheckIsAnIoError) {
  Patchable p;
  Rig rig(p.h);
  MovedFiles moved;
  FileJobInput in = p.input(FileCheck::missing());
  in.check = std::string("fixing permissions: io: Operation not permitted (os error 1)");
  auto r = rig.update(moved, std::move(in));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContentError::Kind::io);
  EXPECT_EQ(r.error().message(),
            "io: check failed: fixing permissions: io: Operation not permitted (os error 1)");
  EXPECT_TRUE(p.h.fake->requests().empty());
}

}  // namespace
}  // namespace quarn
