// A game's copy to its new place, made under the fault library's model of a FUSE disk, where only
// a flush of a file or a folder reaches the disk: once the copy answers, its caller removes the
// original, and a power cut then must not lose any of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "quarn-core/relocate/relocate_tree.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::write_file;

struct CopyRun {
  orvane::testing::ProcessResult result;
  long counted = -1;
  std::string would_lose;  // what the model found a power cut would lose
};

// The copy in a child of its own under the fault library, its flushes below `to`'s parent (or
// below `under`) counted, the `at`-th failing with EIO (0: none); `more` added to the library's
// settings.
CopyRun copy_in_child(const fs::path& from, const fs::path& to, long at, const fs::path& under = {},
                      const std::map<std::string, std::string>& more = {}) {
  orvane::testing::TempDir scratch;
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"LD_PRELOAD", FAULT_POINTS_PATH},
      {"FAULT_POINTS_UNDER", (under.empty() ? to.parent_path() : under).string()},
      {"FAULT_POINTS_CALLS", "flush"},
      {"FAULT_POINTS_COUNT", (scratch / "count").string()},
      {"FAULT_POINTS_DURABLE", (scratch / "would-lose").string()},
      {"ORVANE_COPY_FROM", from.string()},
      {"ORVANE_COPY_TO", to.string()},
  };
  if (at > 0) {
    env["FAULT_POINTS_AT"] = std::to_string(at);
    env["FAULT_POINTS_DO"] = "errno-once:" + std::to_string(EIO);
  }
  env.insert(more.begin(), more.end());
  CopyRun out;
  out.result = orvane::testing::run_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RelocateChild.DISABLED_Copy",
       "--gtest_also_run_disabled_tests"},
      env, std::nullopt, std::chrono::seconds(120));
  if (fs::exists(scratch / "count")) out.counted = std::stol(read_file(scratch / "count"));
  if (fs::exists(scratch / "would-lose")) out.would_lose = read_file(scratch / "would-lose");
  return out;
}

// A game's folder: files at several depths, an empty file, an empty folder, a link.
void make_game(const fs::path& dir) {
  write_file(dir / "game.bin", std::string(300000, 'g'));
  write_file(dir / ".ovsync", "{}");
  write_file(dir / "data/levels/one.pak", "level one");
  write_file(dir / "data/levels/deeper/two.pak", std::string(70000, '2'));
  write_file(dir / "data/empty.txt", "");
  fs::create_directories(dir / "saves");
  fs::create_symlink("game.bin", dir / "game-link");
}

}  // namespace

// The copy the tests below run in a child of their own.
TEST(RelocateChild, DISABLED_Copy) {
  const char* from = std::getenv("ORVANE_COPY_FROM");
  const char* to = std::getenv("ORVANE_COPY_TO");
  ASSERT_TRUE(from != nullptr && to != nullptr);
  auto copied = relocate_tree(from, to, [](const TreeCopyProgress&) {});
  std::printf("copy: %s\n", copied ? "done" : copied.error().message().c_str());
  std::fflush(stdout);
  std::exit(0);  // the fault library tells what is not on the disk as the process ends
}

// Every copied file and every folder of the copy on the disk when the copy answers, syncfs
// reaching nothing; and a flush the disk fails fails the copy, which leaves nothing behind.
TEST(RelocateFlush, ACopyThatAnswersIsWhollyOnTheDisk) {
  orvane::testing::TempDir root;
  const fs::path from = root / "games/game";
  make_game(from);
  const fs::path to = root / "moved/game";
  fs::create_directories(to.parent_path());

  const CopyRun whole = copy_in_child(from, to, 0);
  ASSERT_NE(whole.result.out.find("copy: done"), std::string::npos)
      << whole.result.out << whole.result.err;
  EXPECT_EQ(whole.would_lose, "") << "a power cut after the copy answered would lose these";
  EXPECT_EQ(read_file(to / "data/levels/deeper/two.pak"), std::string(70000, '2'));
  ASSERT_GT(whole.counted, 5) << "flushes of the copy";

  for (long k = 1; k <= whole.counted; ++k) {
    SCOPED_TRACE(fmt::format("flush {} of {} fails", k, whole.counted));
    fs::remove_all(to.parent_path());
    fs::create_directories(to.parent_path());
    const CopyRun failed = copy_in_child(from, to, k);
    if (failed.result.out.find("copy: done") != std::string::npos) {
      EXPECT_EQ(failed.would_lose, "") << "a failed flush reported as success";
    } else {
      EXPECT_NE(failed.result.out.find("copy: io: "), std::string::npos) << failed.result.out;
      EXPECT_TRUE(fs::is_empty(to.parent_path())) << "the failed copy left a part of it";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The copy's files are flushed many at once, so that the disk's cache flush each one waits for
// serves all of them: the first 32 flushes of the copied files each wait until all of them are
// under way, and the copy still answers, wholly on the disk.
TEST(RelocateFlush, TheCopysFlushesAreUnderWayTogether) {
  constexpr unsigned kTogether = 32;
  orvane::testing::TempDir root;
  const fs::path from = root / "games/game";
  for (unsigned i = 0; i < kTogether + 8; ++i)
    write_file(from / fmt::format("f/{}.bin", i), std::string(1000 + i, 'a' + i % 26));
  const fs::path to = root / "moved/game";
  fs::create_directories(to.parent_path());
  // Only the copied files' flushes and their folder's, which comes after them, are counted.
  const CopyRun run = copy_in_child(from, to, 0, relocation_staging(to) / "f",
                                    {{"FAULT_POINTS_GATHER", std::to_string(kTogether)}});
  ASSERT_NE(run.result.out.find("copy: done"), std::string::npos)
      << run.result.out << run.result.err;
  EXPECT_EQ(run.counted, static_cast<long>(kTogether + 8 + 1));
  EXPECT_EQ(read_file(to / "f/7.bin"), std::string(1007, 'h'));
  EXPECT_EQ(run.would_lose, "");
}

}  // namespace quarn
