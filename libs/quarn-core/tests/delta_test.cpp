// Deltas made by Debian's rdiff and bsdiff, compressed by the zstd and xz tools: opened and
// applied by the engine, the results byte-identical to `rdiff patch` and `bspatch`.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "depot_builder.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/delta/apply_delta_job.hpp"
#include "quarn-core/delta/delta_codec.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using Bytes = std::vector<std::uint8_t>;

// Makes a new version that needs copied, changed, inserted and dropped ranges. The first half is
// kept with one byte flipped in each 4099, starting at 7; 30000 new bytes follow; the old file
// resumes at two thirds, so the sixth in between is gone. From 400000 bytes this gives 200000 +
// 30000 + 133334 = 363334.
std::string edited(const std::string& old, std::uint32_t seed) {
  std::string out = old.substr(0, old.size() / 2);
  for (std::size_t i = 7; i < out.size(); i += 4099) out[i] = static_cast<char>(out[i] ^ 0x33);
  out += test::as_text(test::pattern(30000, seed));
  out += old.substr(old.size() * 2 / 3);
  return out;
}

Bytes as_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Deltas are sealed under keys derived from the patch kek, so both the builder and open_delta have
// to start from this one.
Key patch_kek() {
  return derive_patch_kek(test::test_kek());
}

// Runs each algorithm with each compression, four deltas in all, through the same steps: build
// with the tools, read the stored object, open it, apply it to the old file.
TEST(DeltaOracle, ToolDeltasOpenAndApplyLikeTheTools) {
  const std::string old_file = test::as_text(test::pattern(400000, 5));
  const std::string new_file = edited(old_file, 6);
  const DeltaAlgorithm algorithms[] = {DeltaAlgorithm::rsync(), DeltaAlgorithm::bsdiff()};
  const Compression compressions[] = {Compression::zstd(), Compression::xz()};
  for (const auto a : algorithms) {
    for (const auto c : compressions) {
      SCOPED_TRACE(a.text() + "+" + c.text());
      TempDir cdn;
      const auto d =
          test::make_tool_delta(cdn.path(), "1001", patch_kek(), "f", old_file, new_file, a, c);
      // The formatted path begins with a slash, and std::filesystem drops the left side when an
      // absolute path is joined to it; substr(1) makes it relative to the CDN folder.
      const std::string stored =
          read_file(cdn / format_delta_path("1001", d.patch.delta_hash).substr(1));
      // The delta's hash is used twice, to derive the object key and as the nonce. The last
      // argument bounds the decompressed size.
      auto opened =
          open_delta(as_bytes(stored), derive_object_key(patch_kek(), d.patch.delta_hash.digest()),
                     d.patch.delta_hash, c, d.patch.delta_size);
      ASSERT_TRUE(opened) << opened.error().message();
      // Compared before applying, so a fault in decryption or decompression is not mistaken for
      // one in the patch code.
      EXPECT_TRUE(std::ranges::equal(*opened, d.delta));
      auto applied = apply_delta(a, as_bytes(old_file), *opened, new_file.size());
      ASSERT_TRUE(applied) << applied.error().message();
      // Checked against both the tool's own output and the intended file, so a delta that the tool
      // itself applies differently would show up too.
      EXPECT_EQ(test::as_text(*applied), d.tool_output);
      EXPECT_EQ(test::as_text(*applied), new_file);
    }
  }
}

// Each case spoils one argument of an otherwise good call, so the error kind tells which stage
// refused: decryption for the key, decompression for the size bound and the format.
TEST(DeltaOracle, OpeningFails) {
  const std::string old_file = test::as_text(test::pattern(50000, 8));
  TempDir cdn;
  const auto d =
      test::make_tool_delta(cdn.path(), "1001", patch_kek(), "f", old_file, edited(old_file, 9),
                            DeltaAlgorithm::rsync(), Compression::zstd());
  const Bytes stored =
      as_bytes(read_file(cdn / format_delta_path("1001", d.patch.delta_hash).substr(1)));
  const Key key = derive_object_key(patch_kek(), d.patch.delta_hash.digest());
  // The patch kek itself in place of the object key derived from it.
  auto wrong_key =
      open_delta(stored, patch_kek(), d.patch.delta_hash, Compression::zstd(), d.patch.delta_size);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().kind(), ContentError::Kind::decryption_failed);
  auto too_small =
      open_delta(stored, key, d.patch.delta_hash, Compression::zstd(), d.patch.delta_size - 1);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().kind(), ContentError::Kind::decompression_failed);
  // The decrypted bytes taken for xz.
  auto as_xz = open_delta(stored, key, d.patch.delta_hash, Compression::xz(), d.patch.delta_size);
  ASSERT_FALSE(as_xz);
  // Decryption succeeded here, so the text comes from the xz decoder meeting zstd data.
  EXPECT_EQ(as_xz.error().message(), "decompression failed: File format not recognized");
}

TEST(DecompressDelta, BoundsAndTexts) {
  const Bytes delta = test::pattern(5000, 3);
  TempDir t;
  write_file(t / "d", test::as_text(delta));
  // The xz tool writes d.xz beside its input; -k keeps d in place.
  const auto r = orvane::testing::run_process({"/usr/bin/xz", "-k", (t / "d").string()},
                                              {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Bytes xz = as_bytes(read_file(t / "d.xz"));
  const Bytes zst = depot_builder::zstd_compress(delta, 3);
  // One call of decompress_delta: bound is the largest output allowed, and error is the full text
  // expected.
  struct Case {
    const char* name;
    Compression compression;
    Bytes stored;
    std::uint64_t bound;
    std::string error;  // empty: success
  };
  // The bound is inclusive: 5000 bytes pass with a bound of 5000 and fail with 4999, for both
  // formats. An unknown code keeps its number, so the error can name it.
  const Case cases[] = {
      {"xz exact", Compression::xz(), xz, 5000, ""},
      {"xz one byte over", Compression::xz(), xz, 4999,
       "decompression failed: decompressed output exceeds 4999 bytes"},
      {"xz cut", Compression::xz(), Bytes(xz.begin(), xz.end() - 10), 5000,
       "decompression failed: Unexpected end of input"},
      {"zstd exact", Compression::zstd(), zst, 5000, ""},
      {"zstd over", Compression::zstd(), zst, 4999,
       "decompression failed: Destination buffer is too small"},
      {"zstd garbage", Compression::zstd(), Bytes(100, 7), 5000,
       "decompression failed: Unknown frame descriptor"},
      {"unknown", Compression::from_code(7), zst, 5000,
       "unsupported patch compression: unknown(7)"},
  };
  for (const auto& c : cases) {
    auto got = decompress_delta(c.compression, c.stored, c.bound);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_TRUE(std::ranges::equal(*got, delta)) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// The old file of 60000 bytes becomes 30000 + 30000 + 20000 = 80000, so a maximum of
// new_file.size() - 1 is passed by the very last byte.
TEST(ApplyDelta, FailuresAreDeltaVerifyFailed) {
  const std::string old_file = test::as_text(test::pattern(60000, 10));
  const std::string new_file = edited(old_file, 11);
  TempDir cdn;
  const auto rs = test::make_tool_delta(cdn.path(), "1", patch_kek(), "f", old_file, new_file,
                                        DeltaAlgorithm::rsync(), Compression::zstd());
  const auto bs = test::make_tool_delta(cdn.path(), "1", patch_kek(), "f", old_file, new_file,
                                        DeltaAlgorithm::bsdiff(), Compression::zstd());
  struct Case {
    const char* name;
    DeltaAlgorithm algorithm;
    Bytes delta;
    std::uint64_t max;
    std::string error;
  };
  // The unknown algorithm is named in its error. The other five cases, whether the output is too
  // long or the delta is of another format, share one text.
  const Case cases[] = {
      {"unknown format", DeltaAlgorithm::from_code(9), rs.delta, new_file.size(),
       "unsupported patch algorithm: unknown(9)"},
      {"rsync over the size", DeltaAlgorithm::rsync(), rs.delta, new_file.size() - 1,
       "delta verify failed"},
      {"bsdiff over the size", DeltaAlgorithm::bsdiff(), bs.delta, new_file.size() - 1,
       "delta verify failed"},
      {"rsync given a bsdiff patch", DeltaAlgorithm::rsync(), bs.delta, new_file.size(),
       "delta verify failed"},
      {"bsdiff given an rsync delta", DeltaAlgorithm::bsdiff(), rs.delta, new_file.size(),
       "delta verify failed"},
      {"zucchini given garbage", DeltaAlgorithm::zucchini(), rs.delta, new_file.size(),
       "delta verify failed"},
  };
  for (const auto& c : cases) {
    auto got = apply_delta(c.algorithm, as_bytes(old_file), c.delta, c.max);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
  }
}

// Holds what one apply job needs: the base and delta bytes, the expected result and a folder with
// a target file. Tests may replace the result or the delta, but must do so before job(), which
// reads the members as they are at that moment.
struct JobFixture {
  TempDir dir;
  fs::path target = dir / "game.pak";
  test::RecordingSink sink;
  Bytes base;
  Bytes delta;
  std::string result;

  explicit JobFixture(std::size_t size) {
    base = test::pattern(size, 21);
    // An empty base gets an empty result; edited() would still insert its 30000 bytes.
    result = size == 0 ? std::string() : edited(test::as_text(base), 22);
    // This CDN folder lasts for the constructor alone; the delta bytes are copied out of it.
    TempDir cdn;
    const auto d =
        test::make_tool_delta(cdn.path(), "1", patch_kek(), "game.pak", test::as_text(base), result,
                              DeltaAlgorithm::rsync(), Compression::zstd());
    delta = d.delta;
    // Differs from the base on purpose. A job that succeeds has taken its base from memory, and a
    // test can tell whether the target was touched.
    write_file(target, "the old file");
  }

  // Hash and size are computed from the current result, so they agree unless a test changes one of
  // them afterwards.
  ApplyDeltaJob job() {
    ApplyDeltaJob j;
    j.base = base;
    j.delta = delta;
    j.algorithm = DeltaAlgorithm::rsync();
    j.to_hash = Multihash::of(result);
    j.file_size = result.size();
    j.target = target;
    j.path = "game.pak";
    // A plain pointer into the fixture, which therefore has to outlive the job.
    j.sink = &sink;
    return j;
  }
};

TEST(ApplyDeltaJob, WritesInPiecesAndReportsAtMostTenTimesASecond) {
  // The fixture's own result is 1572864 + 30000 + 1048576 = 2651440 bytes; the resize below pads
  // it to 3145728, and the delta has to be made again to match.
  JobFixture f(3 * 1024 * 1024);
  // An exact 3 MiB result: three pieces of 1 MiB.
  f.result.resize(3145728, 'x');
  TempDir cdn;
  const auto d =
      test::make_tool_delta(cdn.path(), "1", patch_kek(), "game.pak", test::as_text(f.base),
                            f.result, DeltaAlgorithm::rsync(), Compression::zstd());
  f.delta = d.delta;
  ASSERT_TRUE(apply_delta_job(f.job()));
  // The result waits beside the target, which the run replaces once everything is staged.
  EXPECT_EQ(read_file(f.dir / "game.pak.ovpart"), f.result);
  EXPECT_EQ(read_file(f.target), "the old file");
  const auto lines = f.sink.lines();
  // The first and the last piece must be reported. The middle one, at 2097152, may be left out
  // when it follows too soon, so the number of lines is not fixed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "patch_progress game.pak 1048576 3145728");
  EXPECT_EQ(lines.back(), "patch_progress game.pak 3145728 3145728");
}

// A target size of zero still has to produce a staged file, since the later replacement needs
// something to put in place.
TEST(ApplyDeltaJob, AnEmptyResultIsStagedWithoutProgress) {
  JobFixture f(20000);
  f.result.clear();
  TempDir cdn;
  const auto d =
      test::make_tool_delta(cdn.path(), "1", patch_kek(), "game.pak", test::as_text(f.base), "",
                            DeltaAlgorithm::rsync(), Compression::zstd());
  // The fixture's delta would rebuild the edited file, not the empty one.
  f.delta = d.delta;
  ASSERT_TRUE(apply_delta_job(f.job()));
  EXPECT_EQ(fs::file_size(f.dir / "game.pak.ovpart"), 0u);
  EXPECT_TRUE(f.sink.lines().empty());
}

TEST(ApplyDeltaJob, NothingIsWrittenOnAStopOrAWrongResult) {
  {
    JobFixture f(100000);
    ApplyDeltaJob j = f.job();
    // Set before the job starts, so the outcome does not depend on timing. A stop is reported as
    // paused, apart from the verification failures below.
    j.stop.set();
    auto r = apply_delta_job(std::move(j));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::paused);
    EXPECT_FALSE(fs::exists(f.dir / "game.pak.ovpart"));
    EXPECT_EQ(read_file(f.target), "the old file");
  }
  {
    JobFixture f(100000);
    ApplyDeltaJob j = f.job();
    // The delta applies cleanly and the length is right; the hash alone gives the result away.
    j.to_hash = Multihash::of(std::string_view("something else"));
    auto r = apply_delta_job(std::move(j));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::delta_verify_failed);
    EXPECT_FALSE(fs::exists(f.dir / "game.pak.ovpart"));
    EXPECT_EQ(read_file(f.target), "the old file");
  }
  {
    // A result longer than the manifest's size is cut off while it streams, never written whole.
    JobFixture f(3 * 1024 * 1024);
    ApplyDeltaJob j = f.job();
    // The hash still belongs to the full result, so the size is the one thing wrong. The result is
    // 2651440 bytes, more than two pieces of 1 MiB, and passes the limit with its last byte; a
    // part file begun by then must be gone afterwards.
    j.file_size = f.result.size() - 1;
    auto r = apply_delta_job(std::move(j));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::delta_verify_failed);
    EXPECT_FALSE(fs::exists(f.dir / "game.pak.ovpart"));
    EXPECT_EQ(read_file(f.target), "the old file");
  }
  {
    // A result of its hash but shorter than the manifest's size is not the file it states.
    JobFixture f(100000);
    ApplyDeltaJob j = f.job();
    // The result has 50000 + 30000 + 33334 = 113334 bytes and the job states 113335. The limit is
    // never passed, so the length has to be compared at the end as well.
    j.file_size = f.result.size() + 1;
    auto r = apply_delta_job(std::move(j));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::delta_verify_failed);
    EXPECT_FALSE(fs::exists(f.dir / "game.pak.ovpart"));
    EXPECT_EQ(read_file(f.target), "the old file");
  }
}

TEST(ApplyDeltaJob, ABsdiffResultGoesThroughTheSameWriter) {
  // The odd size makes a result of 1777641 bytes: one full piece of 1048576 and a short one of
  // 729065.
  JobFixture f(2 * 1024 * 1024 + 17);
  TempDir cdn;
  f.delta = test::make_tool_delta(cdn.path(), "1", patch_kek(), "game.pak", test::as_text(f.base),
                                  f.result, DeltaAlgorithm::bsdiff(), Compression::zstd())
                .delta;
  ApplyDeltaJob j = f.job();
  // job() fills in rsync, which would not match the bsdiff patch set above.
  j.algorithm = DeltaAlgorithm::bsdiff();
  ASSERT_TRUE(apply_delta_job(std::move(j)));
  EXPECT_EQ(read_file(f.dir / "game.pak.ovpart"), f.result);
  // The short last piece is reported too, so the final line reads done equal to total.
  EXPECT_EQ(f.sink.lines().back(), fmt::format("patch_progress game.pak {0} {0}", f.result.size()));
}

}  // namespace
}  // namespace quarn
