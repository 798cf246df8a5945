// Assembling one file from its chunks, against the fake CDN.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "depot_builder.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::CdnReply;
using orvane::testing::read_file;
using orvane::testing::write_file;
using test::Harness;
using test::Rig;

constexpr std::uint32_t kChunk = 16 * 1024;

// Five chunks, the last one shorter.
const std::string kContent = test::as_text(test::pattern(4 * kChunk + 1234, 77));

struct Published {
  Harness h;
  test::Published v = test::publish(h.cdn_root.path(), {{"bin/game.exe", {kContent, true}}}, kChunk);
  const ManifestFile& file = test::file_named(v.depot, "bin/game.exe");
  fs::path target = h.dir() / "bin/game.exe";
  fs::path part = h.dir() / "bin/game.exe.ovpart";

  std::string chunk_path(std::size_t k) const { return format_chunk_path("1001", file.chunks[k]); }
  std::vector<std::string> sources() const {
    std::vector<std::string> out;
    for (const auto& l : h.sink->lines()) {
      if (l.starts_with("chunk ")) out.push_back(l.substr(l.rfind(' ') + 1));
    }
    return out;
  }
};

TEST(Assembly, AFileOfNoBytes) {
  Harness h;
  const auto v = test::publish(h.cdn_root.path(), {{"empty", {"", false}}}, kChunk);
  Rig rig(h);
  auto r = rig.assemble(test::assembly_of(v.depot, test::file_named(v.depot, "empty")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_regular_file(h.dir() / "empty"));
  EXPECT_EQ(fs::file_size(h.dir() / "empty"), 0u);
  EXPECT_FALSE(fs::exists(h.dir() / "empty.ovpart"));
  EXPECT_TRUE(h.fake->requests().empty());
  EXPECT_EQ(h.sink->lines(), (std::vector<std::string>{"started empty 0 0", "completed empty"}));
}

TEST(Assembly, DownloadsEveryChunkAndAppliesTheMode) {
  Published p;
  Rig rig(p.h);
  auto r = rig.assemble(test::assembly_of(p.v.depot, p.file));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_file(p.target), kContent);
  struct stat st {};
  ASSERT_EQ(::stat(p.target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(p.part));
  EXPECT_EQ(p.sources(), (std::vector<std::string>(5, "2")));
  EXPECT_EQ(p.h.object_requests('c').size(), 5u);
  const auto lines = p.h.sink->lines();
  EXPECT_EQ(lines.front(), fmt::format("started bin/game.exe {} 5", kContent.size()));
  EXPECT_EQ(lines[5], "chunk bin/game.exe 1234 2") << "the last chunk with its own length";
  EXPECT_EQ(lines.back(), "completed bin/game.exe");
}

TEST(Assembly, APartFileOfTheFinalSizeGivesItsGoodChunks) {
  Published p;
  std::string part = kContent;
  part[2 * kChunk + 10] ^= 1;  // chunk 2 went bad
  fs::create_directories(p.part.parent_path());
  write_file(p.part, part);
  Rig rig(p.h);
  ASSERT_TRUE(rig.assemble(test::assembly_of(p.v.depot, p.file)));
  EXPECT_EQ(read_file(p.target), kContent);
  EXPECT_EQ(p.sources(), (std::vector<std::string>{"0", "0", "2", "0", "0"}));
  EXPECT_EQ(p.h.object_requests('c'), (std::vector<std::string>{p.chunk_path(2)}));
}

TEST(Assembly, APartFileOfAnotherLengthIsResizedAndNotSearched) {
  Published p;
  fs::create_directories(p.part.parent_path());
  write_file(p.part, kContent.substr(0, kContent.size() - 1));
  Rig rig(p.h);
  ASSERT_TRUE(rig.assemble(test::assembly_of(p.v.depot, p.file)));
  EXPECT_EQ(read_file(p.target), kContent);
  EXPECT_EQ(p.h.object_requests('c').size(), 5u);
}

TEST(Assembly, ChunksTheCheckFoundIntactAreCopiedFromThePresentFile) {
  struct Case {
    const char* name;
    bool present;
    std::vector<std::uint8_t> map;
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {"all intact", true, {1, 1, 1, 1, 1}, {"1", "1", "1", "1", "1"}},
      {"some", true, {1, 0, 1, 0, 1}, {"1", "2", "1", "2", "1"}},
      {"no present file", false, {0, 0, 0, 1, 0}, {"2", "2", "2", "2", "2"}},
      {"no map", true, {}, {"2", "2", "2", "2", "2"}},
  };
  for (const auto& c : cases) {
    Published p;
    if (c.present) {
      // Bad where the map says so (as the check would have found).
      std::string present = kContent;
      for (std::size_t k = 0; k < c.map.size(); ++k) {
        if (c.map[k] == 0) present[k * kChunk] ^= 1;
      }
      fs::create_directories(p.target.parent_path());
      write_file(p.target, present);
    }
    Rig rig(p.h);
    auto r = rig.assemble(test::assembly_of(p.v.depot, p.file, c.map));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(read_file(p.target), kContent) << c.name;
    EXPECT_EQ(p.sources(), c.sources) << c.name;
  }
}

// A chunk the check found intact but that the present file no longer holds when it is copied:
// the file's hash, which takes the copied bytes, tells it, whether the file has one chunk or
// several, and nothing is put in place.
TEST(Assembly, AChunkThePresentFileNoLongerHoldsFailsTheFilesHash) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::uint8_t> map;
    std::size_t changed;  // the byte changed after the check
  };
  const Case cases[] = {
      {"several chunks", kContent, {1, 1, 1, 1, 1}, 2 * kChunk + 5},
      {"the first of several", kContent, {1, 1, 1, 1, 1}, 7},
      {"one chunk", kContent.substr(0, 3000), {1}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const auto v = test::publish(h.cdn_root.path(), {{"f.bin", {c.content, false}}}, kChunk);
    std::string present = c.content;
    present[c.changed] ^= 1;
    write_file(h.dir() / "f.bin", present);
    Rig rig(h);
    auto r = rig.assemble(test::assembly_of(v.depot, test::file_named(v.depot, "f.bin"), c.map));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::root_hash_mismatch);
    EXPECT_EQ(read_file(h.dir() / "f.bin"), present);
    EXPECT_TRUE(h.fake->requests().empty());
  }
}

TEST(Assembly, AChunkMissingThreeTimesEndsTheFileAndKeepsThePartFile) {
  Published p;
  p.h.fake->always(p.chunk_path(3), CdnReply::status_only(404));
  Rig rig(p.h);
  auto r = rig.assemble(test::assembly_of(p.v.depot, p.file));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContentError::Kind::cdn_status);
  EXPECT_EQ(r.error().status(), 404);
  std::size_t asked = 0;
  for (const auto& path : p.h.object_requests('c')) asked += path == p.chunk_path(3) ? 1 : 0;
  EXPECT_EQ(asked, 3u) << "three whole attempts of one fetch each";
  EXPECT_FALSE(fs::exists(p.target));
  ASSERT_TRUE(fs::exists(p.part));
  const std::string part = read_file(p.part);
  ASSERT_EQ(part.size(), kContent.size());
  EXPECT_EQ(part.substr(0, 3 * kChunk), kContent.substr(0, 3 * kChunk)) << "earlier chunks stay";
  EXPECT_EQ(p.sources().size(), 3u) << "the chunks before the failed one were hashed";

  // The next run finds them.
  p.h.fake->mend_all();
  p.h.fake->clear();
  p.h.sink = std::make_shared<test::RecordingSink>();
  Rig again(p.h);
  ASSERT_TRUE(again.assemble(test::assembly_of(p.v.depot, p.file)));
  EXPECT_EQ(read_file(p.target), kContent);
  const auto sources = p.sources();
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0], "0");
  EXPECT_EQ(sources[3], "2");
}

TEST(Assembly, AChunkThatInflatesTooFarOrDoesNotOpenIsFetchedThreeTimes) {
  Published p;
  const Multihash& h = p.file.chunks[1];
  const Key key = derive_object_key(p.v.depot.chunk_key, h.digest());
  // A zstd bomb: 64 MiB of zeros in a few KiB.
  const std::vector<std::uint8_t> zeros(64 << 20, 0);
  auto bomb = encrypt_object(key, h, depot_builder::zstd_compress(zeros, 19));
  ASSERT_TRUE(bomb);
  struct Case {
    const char* name;
    CdnReply reply;
    ContentError::Kind kind;
  };
  const Case cases[] = {
      {"bomb", CdnReply::with_body(test::as_text(*bomb)), ContentError::Kind::decompression_failed},
      {"corrupted", CdnReply::corrupted(), ContentError::Kind::decryption_failed},
  };
  for (const auto& c : cases) {
    Published q;
    q.h.fake->always(q.chunk_path(1), c.reply);
    Rig rig(q.h);
    auto r = rig.assemble(test::assembly_of(q.v.depot, q.file));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().message();
    std::size_t asked = 0;
    for (const auto& path : q.h.object_requests('c')) asked += path == q.chunk_path(1) ? 1 : 0;
    EXPECT_EQ(asked, 3u) << c.name;
  }
}

// Chunks that hash right but are not the length their place in the file takes: the manifest's
// size and its chunks disagree. The file is not put in place, and the chunk is not fetched again.
TEST(Assembly, ChunksOfAnotherLengthThanTheirPlaceLeaveNoFile) {
  struct Case {
    const char* name;
    std::string content;  // as published
    std::uint64_t size;   // as the manifest states it
    std::size_t chunk;    // the chunk at fault
    std::string error;
  };
  const Case cases[] = {
      {"one chunk of 6 bytes in a file of 10", "sixsix", 10, 0,
       "manifest parse: f.bin: chunks do not make 10 bytes: chunk 0 holds 6 bytes where the file "
       "takes 10"},
      // The last chunk compresses into the bound of the 452 bytes its place takes, so that its
      // fetch gives it whole.
      {"three whole chunks in a file that leaves the last 452 bytes",
       test::as_text(test::pattern(2 * kChunk, 5)) + std::string(kChunk, 'z'), 2 * kChunk + 452, 2,
       "manifest parse: f.bin: chunks do not make 33220 bytes: chunk 2 holds 16384 bytes where "
       "the file takes 452"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const auto v = test::publish(h.cdn_root.path(), {{"f.bin", {c.content, false}}}, kChunk);
    ManifestFile file = test::file_named(v.depot, "f.bin");
    file.size = c.size;
    Rig rig(h);
    auto r = rig.assemble(test::assembly_of(v.depot, file));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(fs::exists(h.dir() / "f.bin"));
    const std::string at_fault = format_chunk_path("1001", file.chunks[c.chunk]);
    std::size_t asked = 0;
    for (const auto& path : h.object_requests('c')) asked += path == at_fault ? 1 : 0;
    EXPECT_EQ(asked, 1u);
  }
}

// A CDN that answers the short last chunk with a longer body: one within what a whole chunk of
// the depot may take is taken whole and found not to open, one without end is cut at that bound;
// either way the file is given up after its attempts, as the server's fault.
TEST(Assembly, AShortChunksLongerBodyIsTakenNoFurtherThanAWholeChunksBound) {
  struct Case {
    const char* name;
    CdnReply reply;
    ContentError::Kind kind;
    std::size_t requests;
  };
  const Case cases[] = {
      {"announced", CdnReply::padded(kChunk / 2), ContentError::Kind::decryption_failed, 3},
      {"without end", CdnReply::without_end(), ContentError::Kind::cdn_retries_exhausted, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Published p;
    p.h.fake->always(p.chunk_path(4), c.reply);
    Rig rig(p.h);
    auto r = rig.assemble(test::assembly_of(p.v.depot, p.file));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), c.kind) << r.error().message();
    if (c.kind == ContentError::Kind::cdn_retries_exhausted) {
      EXPECT_NE(r.error().last_error().find(
                    fmt::format("larger than the {} bytes", chunk_object_bound(kChunk))),
                std::string::npos)
          << r.error().last_error();
    }
    EXPECT_EQ(p.h.fake->requests_under(p.chunk_path(4)).size(), c.requests);
    EXPECT_FALSE(fs::exists(p.target));
  }
}

TEST(Assembly, ALaterChunkThatComesFirstWaitsForTheEarlierOnes) {
  Published p;
  CdnReply slow;
  slow.head_delay = 300ms;
  p.h.fake->script(p.chunk_path(1), {slow});
  Rig rig(p.h);
  ASSERT_TRUE(rig.assemble(test::assembly_of(p.v.depot, p.file)));
  // Had chunk 2 been hashed before chunk 1, the root hash would not have matched.
  EXPECT_EQ(read_file(p.target), kContent);
  const auto rs = p.h.fake->requests();
  ASSERT_EQ(rs.size(), 5u) << "all five were asked for at once";
  for (const auto& r : rs) EXPECT_LT(r.at - rs.front().at, 200ms);
}

TEST(Assembly, APauseDuringADownloadEndsTheFileWithinATick) {
  Published p;
  // Chunk 3 stalls longer than the test lives, and the client would wait for it all that time:
  // only the pause can end its fetch before it completes the file.
  CdnTiming patient = test::fast_timing();
  patient.read_timeout = 10min;
  auto client = CdnClient::create(p.h.fake->base_url(), 1 << 20, "orvane-launcher/test", patient);
  ASSERT_TRUE(client);
  p.h.client = *client;
  p.h.fake->always(p.chunk_path(3), CdnReply::stall(10, 2min));
  Rig rig(p.h);
  bool hashed_before_pause = false;
  bool stalled_before_pause = false;
  std::thread pauser([&] {
    // The pause comes once the chunks before the stalled one are hashed and reported, and the
    // stalled one has been asked for: a pause before that ask would rightly never make it.
    hashed_before_pause = p.h.sink->wait_until([](const std::vector<std::string>& lines) {
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("chunk "); }) == 3;
    });
    stalled_before_pause = p.h.fake->wait_for(p.chunk_path(3), 1, 2min);
    request_pause(p.h.pause);
  });
  auto r = rig.assemble(test::assembly_of(p.v.depot, p.file));
  pauser.join();
  ASSERT_TRUE(hashed_before_pause) << "the chunks before the stalled one were never hashed";
  ASSERT_TRUE(stalled_before_pause) << "the stalled chunk was never asked for";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContentError::Kind::paused);
  EXPECT_EQ(p.sources().size(), 3u) << "the results before it were hashed and reported";
  const auto asked = p.h.object_requests('c');
  EXPECT_EQ(std::count(asked.begin(), asked.end(), p.chunk_path(3)), 1)
      << "the stalled chunk was not asked for again";
  EXPECT_TRUE(fs::exists(p.part));
  EXPECT_FALSE(fs::exists(p.target));
}

// A client that waits at the fake's gate as long as the test holds it, instead of giving the
// request up and asking again.
void wait_at_the_gate(Harness& h) {
  CdnTiming patient = test::fast_timing();
  patient.read_timeout = 10min;
  auto client = CdnClient::create(h.fake->base_url(), 1 << 20, "orvane-launcher/test", patient);
  ASSERT_TRUE(client);
  h.client = *client;
}

// Every file of the version assembled at once; each must succeed.
void assemble_all(Rig& rig, const test::Published& v) {
  std::vector<std::shared_ptr<std::promise<JobResult>>> ends;
  for (const auto& f : v.depot.manifest.files) {
    auto done = std::make_shared<std::promise<JobResult>>();
    ends.push_back(done);
    assemble_file(rig.res, test::assembly_of(v.depot, f),
                  [done](JobResult r) { done->set_value(std::move(r)); });
  }
  for (auto& e : ends) {
    auto r = e->get_future().get();
    EXPECT_TRUE(r) << r.error().message();
  }
  rig.put_in_place();
}

// Many files, their chunks coming back in any order: what they hold waiting for their turn stays
// within the run's chunk memory, and the run still finishes.
TEST(Assembly, OutOfOrderChunksOfManyFilesStayWithinTheChunkMemory) {
  Harness h;
  test::Tree tree;
  for (int i = 0; i < 12; ++i) {
    tree[fmt::format("f{}", i)] = {test::as_text(test::pattern(8 * kChunk, 100 + i)), false};
  }
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  // Every third chunk is slow, so later ones keep finishing first.
  for (const auto& f : v.depot.manifest.files) {
    for (std::size_t k = 0; k < f.chunks.size(); k += 3) {
      CdnReply slow;
      slow.head_delay = 40ms;
      h.fake->always(format_chunk_path("1001", f.chunks[k]), slow);
    }
  }
  Rig rig(h, 3 * kChunk);
  std::atomic<std::uint64_t> lowest{rig.res.chunk_memory->available()};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      lowest = std::min<std::uint64_t>(lowest, rig.res.chunk_memory->available());
      std::this_thread::sleep_for(1ms);
    }
  });
  assemble_all(rig, v);
  watching = false;
  watcher.join();
  for (const auto& [path, f] : tree) EXPECT_EQ(read_file(h.dir() / path), f.content) << path;
  // A chunk takes its memory before it is fetched: no more than three were ever asked at once.
  EXPECT_LE(h.fake->max_in_flight(), 3u);
  EXPECT_EQ(rig.res.chunk_memory->available(), 3 * kChunk);
  EXPECT_LT(lowest.load(), 3 * kChunk) << "the pool was used";
}

// A short chunk is charged the buffer its own object takes, not a whole chunk's: many small
// files are fetched at once, still within the chunk memory.
TEST(Assembly, SmallFilesAreChargedTheirOwnBuffersAndFetchedTogether) {
  Harness h;
  test::Tree tree;
  for (int i = 0; i < 24; ++i) {
    tree[fmt::format("small{}", i)] = {test::as_text(test::pattern(1000, 300 + i)), false};
  }
  const auto v = test::publish(h.cdn_root.path(), tree, kChunk);
  // Room for two whole chunks' objects, and for eleven of these.
  const std::uint64_t memory = 3 * kChunk;
  const std::uint64_t charge = BufferPool::size_class(chunk_object_bound(1000));
  ASSERT_EQ(memory / chunk_object_bound(kChunk), 2u);
  ASSERT_GE(memory / charge, 8u);
  wait_at_the_gate(h);
  h.fake->shut_gate();
  Rig rig(h, memory);
  std::thread all([&] { assemble_all(rig, v); });
  // As many as the client fetches at once at its start wait at the gate together.
  const bool together = h.fake->wait_gated(8);
  h.fake->open_gate();
  all.join();
  EXPECT_TRUE(together) << "no more than " << h.fake->max_in_flight() << " fetched at once";
  for (const auto& [path, f] : tree) EXPECT_EQ(read_file(h.dir() / path), f.content) << path;
  EXPECT_EQ(rig.res.chunk_memory->available(), memory);
}

// A file assembled alone keeps more than eight of its chunks under way, as far as the chunk
// memory goes: the last files of a run still fill a distant link.
TEST(Assembly, AFileAloneWidensItsWindow) {
  Harness h;
  const std::size_t chunks = 40;
  const std::string content = test::as_text(test::pattern(chunks * kChunk, 9));
  const auto v = test::publish(h.cdn_root.path(), {{"big.bin", {content, false}}}, kChunk);
  wait_at_the_gate(h);
  h.fake->shut_gate();
  Rig rig(h);
  const std::uint64_t memory = rig.res.chunk_memory->available();
  const std::uint64_t charge = BufferPool::size_class(chunk_object_bound(kChunk));
  std::thread one([&] { assemble_all(rig, v); });
  ASSERT_TRUE(h.fake->wait_gated(8));
  // Every chunk of the file takes its memory, not just the first eight.
  const bool wide = orvane::testing::eventually(
      [&] { return rig.res.chunk_memory->available() == memory - chunks * charge; });
  const std::uint64_t held = (memory - rig.res.chunk_memory->available()) / charge;
  h.fake->open_gate();
  one.join();
  EXPECT_TRUE(wide) << held << " chunks were under way at once";
  EXPECT_EQ(read_file(h.dir() / "big.bin"), content);
  EXPECT_EQ(rig.res.chunk_memory->available(), memory);
  EXPECT_EQ(rig.res.assembling->load(), 0u);
}

TEST(ReplaceFile, RenamesOverTheTargetOrLeavesItAsItWas) {
  orvane::testing::TempDir dir;
  write_file(dir / "new.ovpart", "new");
  write_file(dir / "game.exe", "old");
  ASSERT_TRUE(replace_file(dir / "new.ovpart", dir / "game.exe"));
  EXPECT_EQ(read_file(dir / "game.exe"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.ovpart"));

  // A folder the user may not write: both renames are refused, nothing moves, no aside copy.
  fs::create_directories(dir / "locked");
  write_file(dir / "locked/game.exe", "old");
  write_file(dir / "locked/game.exe.ovpart", "new");
  ::chmod((dir / "locked").c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  const int code = orvane::testing::run_unprivileged([&] {
    auto r = replace_file(dir / "locked/game.exe.ovpart", dir / "locked/game.exe");
    if (r || r.error() != std::errc::permission_denied) return 1;
    if (read_file(dir / "locked/game.exe") != "old") return 2;
    if (fs::exists(dir / "locked/game.exe.ovold")) return 3;
    return 0;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quarn
