// The rsync and bsdiff appliers against Debian's rdiff, bsdiff and bspatch: deltas made by the
// outside tools, results compared byte for byte with what the tools' own patchers write.
#include <bzlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/delta/bsdiff.hpp"
#include "platform/delta/rsync.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

// bzip2's decoders, counted on their way to the real library: those opened and not yet ended on
// this thread.
namespace {
thread_local int g_open_decoders = 0;

// RTLD_NEXT searches the shared objects that come after the one holding this code, so the lookup
// passes over the wrappers below and finds the library's own function. It needs bzip2 to be linked
// as a shared library.
template <class F>
F real_bzip2(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

// It carries the library's own name, so calls that the linker binds to that name arrive here
// first. Only a successful start is counted, since a failed one leaves no decoder to end. The real
// function is looked up once and kept.
extern "C" int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small) {
  static const auto real = real_bzip2<int (*)(bz_stream*, int, int)>("BZ2_bzDecompressInit");
  const int rc = real(strm, verbosity, small);
  if (rc == BZ_OK) ++g_open_decoders;
  return rc;
}

// Ending a stream that was never opened returns an error and leaves the count as it is, so such a
// call cannot hide a decoder that stayed open.
extern "C" int BZ2_bzDecompressEnd(bz_stream* strm) {
  static const auto real = real_bzip2<int (*)(bz_stream*)>("BZ2_bzDecompressEnd");
  const int rc = real(strm);
  if (rc == BZ_OK) --g_open_decoders;
  return rc;
}

namespace orvane::platform::delta {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// A xorshift generator: the same seed gives the same bytes on every run, and a shorter result is
// the start of a longer one. The state must not begin at 0, where the shifts would keep it.
// Different seeds give data with practically no long runs in common, which leaves the delta tools
// nothing to copy.
Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// A new version of `old`: some bytes changed, a block inserted, a block dropped, a new tail.
Bytes edited(const Bytes& old) {
  // For 600000 old bytes: the first 200000 with a byte flipped at 100, 1097 and so on, then 20000
  // new bytes, then the old ones from 300000 to the end, then 3333 new ones. That makes 523333
  // bytes, and old bytes 200000 to 299999 are gone.
  Bytes out(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(old.size() / 3));
  for (std::size_t i = 100; i < out.size(); i += 997) out[i] ^= 0x5A;
  const Bytes inserted = noise(20000, 99);
  out.insert(out.end(), inserted.begin(), inserted.end());
  out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(old.size() / 2), old.end());
  const Bytes tail = noise(3333, 5);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The streaming form with the base read from a file at offsets, collecting what reaches the sink;
// with `delta_path`, the delta too is read from that file, in pieces.
struct Streamed {
  std::expected<std::uint64_t, DeltaApplyError> result;
  // Also filled when the result is an error, so that the tests can check how much got out before
  // the refusal.
  Bytes out;
  std::size_t largest_piece = 0;
};
Streamed apply_from_file(const fs::path& base_path, const Bytes& delta, std::uint64_t bound,
                         const fs::path& delta_path = {}) {
  Streamed s;
  const int fd = ::open(base_path.c_str(), O_RDONLY | O_CLOEXEC);
  // Stays -1 when the delta is to be taken from memory.
  int delta_fd = -1;
  if (!delta_path.empty()) {
    write_file(delta_path, std::string(delta.begin(), delta.end()));
    delta_fd = ::open(delta_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Both descriptors stay open until this returns, because the base and the delta are read while
  // the patch is applied.
  s.result = apply_rsync_delta(
      RsyncBase::file(fd), delta_fd >= 0 ? RsyncDelta::file(delta_fd) : RsyncDelta::memory(delta),
      bound, [&](std::span<const std::uint8_t> p) {
        s.out.insert(s.out.end(), p.begin(), p.end());
        s.largest_piece = std::max(s.largest_piece, p.size());
        return true;
      });
  ::close(fd);
  if (delta_fd >= 0) ::close(delta_fd);
  return s;
}

// ASSERT_EQ leaves only this helper. When a tool fails, the failure is recorded with its error
// output and the calling test goes on.
void run(const std::vector<std::string>& argv) {
  const auto r = orvane::testing::run_process(argv, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// Members are initialised in the order they are declared, so `dir` must stay first: the paths are
// built from it.
struct Fixture {
  TempDir dir;
  fs::path old_path = dir / "old";
  fs::path new_path = dir / "new";
  fs::path delta_path = dir / "delta";
  fs::path out_path = dir / "out";
};

// rdiff makes each delta and also applies it, and its output is the reference. The same delta is
// then applied in three ways: all in memory, with the base read from a file, and with both base
// and delta read from files. Each result must equal the new file too, so a mistake shared with
// rdiff would still show.
TEST(RsyncDelta, EqualsRdiffPatch) {
  struct Case {
    const char* name;
    Bytes old_file;
    Bytes new_file;
  };
  const Bytes base = noise(600000, 1);
  // \"same\" can be built from copies of the base, while \"from empty\" has nothing to copy and is
  // all literal bytes. \"to empty\" runs with a bound of 0 and must still succeed.
  const Case cases[] = {
      {"edited", base, edited(base)},
      {"same", base, base},
      {"to empty", base, {}},
      {"from empty", {}, noise(5000, 3)},
      {"unrelated", noise(70000, 8), noise(90000, 9)},
      // A delta of several MiB of literal bytes: read from a file, it comes in many pieces.
      {"large literals", base, noise(3000000, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.old_path, text(c.old_file));
    write_file(f.new_path, text(c.new_file));
    const fs::path sig = f.dir / "sig";
    // The signature holds checksums of the old file's blocks. The delta is made from it and the
    // new file alone, and patching then needs the old file again.
    run({"/usr/bin/rdiff", "signature", f.old_path, sig});
    run({"/usr/bin/rdiff", "delta", sig, f.new_path, f.delta_path});
    run({"/usr/bin/rdiff", "patch", f.old_path, f.delta_path, f.out_path});
    const Bytes delta = bytes(read_file(f.delta_path));
    EXPECT_TRUE(is_rsync_delta(delta));
    // The bound is the exact length of the result, so this also shows that reaching the bound is
    // allowed.
    auto got = apply_rsync_delta(c.old_file, delta, c.new_file.size());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(text(*got), read_file(f.out_path));
    EXPECT_EQ(*got, c.new_file);
    const Streamed streamed = apply_from_file(f.old_path, delta, c.new_file.size());
    ASSERT_TRUE(streamed.result) << streamed.result.error().message();
    EXPECT_EQ(*streamed.result, c.new_file.size());
    EXPECT_EQ(streamed.out, c.new_file);
    // Pieces are at most 1 MiB, or 1048576 bytes, so the 3000000 bytes of \"large literals\" must
    // arrive in at least three.
    EXPECT_LE(streamed.largest_piece, std::size_t{1} << 20);
    const Streamed from_files = apply_from_file(f.old_path, delta, c.new_file.size(), f.dir / "d");
    ASSERT_TRUE(from_files.result) << from_files.result.error().message();
    EXPECT_EQ(*from_files.result, c.new_file.size());
    EXPECT_EQ(from_files.out, c.new_file);
  }
}

// Each damaged delta, short base or low bound must fail with the same kind in all three ways of
// reading. The streaming forms may already have handed out bytes by then, but never more than the
// bound.
TEST(RsyncDelta, RefusesWhatDoesNotApply) {
  Fixture f;
  const Bytes base = noise(200000, 2);
  const Bytes next = edited(base);
  write_file(f.old_path, text(base));
  write_file(f.new_path, text(next));
  const fs::path sig = f.dir / "sig";
  run({"/usr/bin/rdiff", "signature", f.old_path, sig});
  run({"/usr/bin/rdiff", "delta", sig, f.new_path, f.delta_path});
  const Bytes delta = bytes(read_file(f.delta_path));

  using Kind = DeltaApplyError::Kind;
  struct Case {
    const char* name;
    Bytes base;
    Bytes delta;
    std::uint64_t bound;
    Kind kind;
  };
  Bytes bad_magic = delta;
  bad_magic[0] = 'X';
  // The cut delta stops before its end command, and the other one has a byte after it. Both count
  // as malformed, not as a foreign format, since the magic at the start is intact.
  Bytes truncated(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(delta.size() / 2));
  Bytes trailing = delta;
  trailing.push_back(0);
  // A delta longer than the pieces a file is read in, cut or lengthened in a later piece.
  const Bytes long_new = noise(1000000, 13);
  // The new file can be overwritten because the first delta is already in memory. The signature
  // still serves, as it describes the old file only.
  write_file(f.new_path, text(long_new));
  const fs::path long_delta_path = f.dir / "long-delta";
  run({"/usr/bin/rdiff", "delta", sig, f.new_path, long_delta_path});
  const Bytes long_delta = bytes(read_file(long_delta_path));
  // The new data shares no blocks with the base, so the delta carries all 1000000 bytes as
  // literals and a cut at 700000 falls among them.
  Bytes long_truncated(long_delta.begin(), long_delta.begin() + 700000);
  Bytes long_trailing = long_delta;
  long_trailing.push_back(0);
  // \"one byte over the bound\" allows one byte less than the result needs. In the last case the
  // delta is intact, but the base is cut to 1000 bytes, so its copy commands reach past the end.
  const Case cases[] = {
      {"bad magic", base, bad_magic, next.size(), Kind::not_a_patch},
      {"empty", base, {}, next.size(), Kind::not_a_patch},
      {"truncated", base, truncated, next.size(), Kind::malformed},
      {"bytes after the end", base, trailing, next.size(), Kind::malformed},
      {"long, truncated", base, long_truncated, long_new.size(), Kind::malformed},
      {"long, bytes after the end", base, long_trailing, long_new.size(), Kind::malformed},
      {"one byte over the bound", base, delta, next.size() - 1, Kind::too_large},
      {"far over the bound", base, delta, 1000, Kind::too_large},
      {"copies past a shorter base", Bytes(base.begin(), base.begin() + 1000), delta, next.size(),
       Kind::malformed},
  };
  for (const auto& c : cases) {
    auto got = apply_rsync_delta(c.base, c.delta, c.bound);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().message();
    // The same with the base in a file: the copy past its end reads nothing there, and no byte
    // past the bound ever reaches the sink.
    write_file(f.old_path, text(c.base));
    const Streamed streamed = apply_from_file(f.old_path, c.delta, c.bound);
    ASSERT_FALSE(streamed.result) << c.name;
    EXPECT_EQ(streamed.result.error().kind, c.kind) << c.name;
    EXPECT_LE(streamed.out.size(), c.bound) << c.name;
    // And with the delta read from a file.
    const Streamed from_files = apply_from_file(f.old_path, c.delta, c.bound, f.dir / "d");
    ASSERT_FALSE(from_files.result) << c.name;
    EXPECT_EQ(from_files.result.error().kind, c.kind) << c.name;
    EXPECT_LE(from_files.out.size(), c.bound) << c.name;
  }
  // A sink that refuses a piece ends the patch there.
  int pieces = 0;
  // The first call raises `pieces` to 1, and 1 < 1 is false, so the very first piece is refused. A
  // count that stays at 1 proves that the sink is not called again.
  auto refused = apply_rsync_delta(RsyncBase::memory(base), RsyncDelta::memory(delta), next.size(),
                                   [&](std::span<const std::uint8_t>) { return ++pieces < 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::output_failed);
  EXPECT_EQ(pieces, 1);
}

// bsdiff makes the patch and bspatch gives the reference. The patch is applied once into a buffer
// and once through a sink, and both results are also compared with the new file.
TEST(BsdiffPatch, EqualsBspatch) {
  struct Case {
    const char* name;
    Bytes old_file;
    Bytes new_file;
  };
  const Bytes base = noise(300000, 4);
  // In \"several pieces\" the edited data is the old file and the plain noise the new one. The
  // stretch that edited() dropped is therefore missing from the old file and has to come from the
  // extra block.
  const Case cases[] = {
      {"edited", base, edited(base)},
      {"same", base, base},
      // (Debian's bsdiff maps its inputs and cannot take empty files.)
      {"to one byte", base, {0x42}},
      {"from one byte", {0x42}, noise(4000, 6)},
      {"unrelated", noise(50000, 10), noise(65000, 11)},
      // A result of several pieces, made from both the diff and the extra block.
      {"several pieces", edited(noise(2500000, 14)), noise(2500000, 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.old_path, text(c.old_file));
    write_file(f.new_path, text(c.new_file));
    run({"/usr/bin/bsdiff", f.old_path, f.new_path, f.delta_path});
    // bspatch takes the output path before the patch, the other way round from rdiff above.
    run({"/usr/bin/bspatch", f.old_path, f.out_path, f.delta_path});
    const Bytes patch = bytes(read_file(f.delta_path));
    EXPECT_TRUE(is_bsdiff_patch(patch));
    auto got = apply_bsdiff_patch(c.old_file, patch, c.new_file.size());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(text(*got), read_file(f.out_path));
    EXPECT_EQ(*got, c.new_file);
    // Streamed: the same bytes, in pieces of at most 1 MiB.
    Bytes streamed;
    std::size_t largest = 0;
    auto length = apply_bsdiff_patch(c.old_file, patch, c.new_file.size(),
                                     [&](std::span<const std::uint8_t> piece) {
                                       streamed.insert(streamed.end(), piece.begin(), piece.end());
                                       largest = std::max(largest, piece.size());
                                       return true;
                                     });
    ASSERT_TRUE(length) << length.error().message();
    EXPECT_EQ(*length, c.new_file.size());
    EXPECT_EQ(streamed, c.new_file);
    // The 2500000 bytes of \"several pieces\" need at least three pieces under this limit.
    EXPECT_LE(largest, std::size_t{1} << 20);
  }
}

// Writes a number as bsdiff stores it: the magnitude in eight bytes, lowest first, with the sign
// in the top bit of the last one, not in two's complement. -5 becomes 05, six zero bytes and 80.
// The most negative value cannot be passed, since its negation overflows.
void put_number(Bytes& b, std::size_t at, std::int64_t v) {
  std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m >> (8 * i));
  if (v < 0) b[at + 7] |= 0x80;
}

// Reads the length of the control block from header bytes 8 to 15, starting with the highest: E8
// 03 followed by zeros gives 1000. The sign bit is not treated apart, so it suits only a length
// that is not negative.
std::size_t control_length(const Bytes& patch) {
  std::size_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | patch[8 + static_cast<std::size_t>(i)];
  return n;
}

// The header has 32 bytes: the magic, then at offsets 8, 16 and 24 the control length, the diff
// length and the new size. The control, diff and extra blocks follow, each compressed with bzip2.
// The cases damage one of these places at a time, or lower the bound.
TEST(BsdiffPatch, RefusesWhatDoesNotApply) {
  Fixture f;
  const Bytes base = noise(100000, 12);
  const Bytes next = edited(base);
  write_file(f.old_path, text(base));
  write_file(f.new_path, text(next));
  run({"/usr/bin/bsdiff", f.old_path, f.new_path, f.delta_path});
  const Bytes patch = bytes(read_file(f.delta_path));

  using Kind = DeltaApplyError::Kind;
  // Changes a copy, so that every case starts from the intact patch.
  auto with = [&](auto change) {
    Bytes p = patch;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    Bytes patch;
    std::uint64_t bound;
    Kind kind;
  };
  // \"huge new size\" claims 2^40 bytes under a bound of 2^50, so the bound does not stop it and
  // it must fail as malformed. The diff block starts right after the control block, at 32 plus the
  // control length; flipping its first byte spoils the bzip2 signature there.
  const Case cases[] = {
      {"other magic", with([](Bytes& p) { p[7] = '1'; }), next.size(), Kind::not_a_patch},
      {"rsync magic", Bytes{0x72, 0x73, 0x02, 0x36, 0, 0}, next.size(), Kind::not_a_patch},
      {"header cut", Bytes(patch.begin(), patch.begin() + 20), next.size(), Kind::malformed},
      {"negative control length", with([](Bytes& p) { put_number(p, 8, -5); }), next.size(),
       Kind::malformed},
      {"control longer than the patch", with([&](Bytes& p) { put_number(p, 8, 1 << 30); }),
       next.size(), Kind::malformed},
      {"negative new size", with([](Bytes& p) { put_number(p, 24, -1); }), next.size(),
       Kind::malformed},
      {"new size over the bound", patch, next.size() - 1, Kind::too_large},
      {"huge new size", with([](Bytes& p) { put_number(p, 24, std::int64_t{1} << 40); }),
       std::uint64_t{1} << 50, Kind::malformed},
      {"blocks cut", Bytes(patch.begin(), patch.end() - 40), next.size(), Kind::malformed},
      {"control block not bzip2", with([](Bytes& p) { p[32] ^= 0xFF; }), next.size(),
       Kind::malformed},
      {"diff block not bzip2", with([&](Bytes& p) { p[32 + control_length(patch)] ^= 0xFF; }),
       next.size(), Kind::malformed},
  };
  for (const auto& c : cases) {
    // Many times over, as a damaged update would be tried: every decoder begun is ended.
    const int open_before = g_open_decoders;
    for (int i = 0; i < 50; ++i) {
      auto got = apply_bsdiff_patch(base, c.patch, c.bound);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().message();
    }
    // Compared with the count from before the loop, not with 0, so that a decoder left open in one
    // case does not fail the cases after it.
    EXPECT_EQ(g_open_decoders, open_before) << c.name;
  }
  // A sink that refuses a piece ends the patch there.
  int pieces = 0;
  // As with rsync, the sink refuses its first piece and must not be called a second time.
  auto refused = apply_bsdiff_patch(base, patch, next.size(),
                                    [&](std::span<const std::uint8_t>) { return ++pieces < 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::output_failed);
  EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace orvane::platform::delta
