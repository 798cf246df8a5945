// A run's part files reach stable storage while the run goes on, not all at the swap: a disk that
// holds what it was sent in a cache of its own (a virtual machine's host, say) would otherwise
// make the first flush before the swap wait for the whole run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>

#include "platform/fs/file_io.hpp"
#include "platform/fs/unique_fd.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/run/written_files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::write_file;

constexpr std::uint64_t kWindow = 64 << 10;

}  // namespace

// Tells of three finished part files, each twice the window, or writes one large part file that
// is never finished (ORVANE_WRITTEN_UNFINISHED), and then waits for its end without ever flushing
// them itself, until it is asked to end; the test below runs it in a child of its own.
TEST(WrittenFilesChild, DISABLED_TellAndHold) {
  const char* dir = std::getenv("ORVANE_WRITTEN_DIR");
  ASSERT_TRUE(dir != nullptr);
  // Held for sigwait below, in every thread.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  WrittenFiles written(dir, kWindow);
  if (std::getenv("ORVANE_WRITTEN_UNFINISHED") != nullptr) {
    // Its pieces written one after the other, as a file's writer writes its chunks.
    const fs::path part = part_path_of(fs::path(dir) / "large.bin");
    write_file(part, "");
    const orvane::platform::fs::UniqueFd fd =
        orvane::platform::fs::open_file(part, O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(fd);
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(::pwrite(fd.get(), piece.data(), piece.size(), off_t{i} << 20),
                static_cast<ssize_t>(piece.size()));
      written.wrote("large.bin", fd.get(), piece.size(), 16 * piece.size());
    }
  } else {
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      write_file(part_path_of(fs::path(dir) / name), std::string(2 * kWindow, 'x'));
      written.finished(name);
    }
  }
  std::printf("told\n");
  std::fflush(stdout);
  // Until the test asks it to end.
  int got = 0;
  ::sigwait(&term, &got);
  std::exit(0);
}

// The first part file is flushed once the files after it have filled the window, before the run
// asks for any flush, and so is a large file whose writer is still at work, once enough of it is
// written: the child is killed at that flush, by the fault library.
TEST(WrittenFiles, FlushesTheOldestFileOnceTheWindowIsFull) {
  for (const bool unfinished : {false, true}) {
    SCOPED_TRACE(unfinished ? "one large file not finished" : "finished files");
    orvane::testing::TempDir dir;
    orvane::testing::TempDir scratch;
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"LD_PRELOAD", FAULT_POINTS_PATH},
        {"FAULT_POINTS_UNDER", dir.path().string()},
        {"FAULT_POINTS_CALLS", "flush"},
        {"FAULT_POINTS_AT", "1"},
        {"FAULT_POINTS_DO", "kill"},
        {"FAULT_POINTS_MARK", (scratch / "flushed").string()},
        {"ORVANE_WRITTEN_DIR", dir.path().string()},
    };
    if (unfinished) env["ORVANE_WRITTEN_UNFINISHED"] = "1";
    // Bounded only for a run that never flushes: it is then asked to end.
    const auto r = orvane::testing::run_process_until(
        {fs::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=WrittenFilesChild.DISABLED_TellAndHold",
         "--gtest_also_run_disabled_tests"},
        env, [](const std::string&) { return false; }, std::chrono::seconds(60));
    EXPECT_TRUE(fs::exists(scratch / "flushed")) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGKILL) << r.out << r.err;
  }
}

}  // namespace quarn
