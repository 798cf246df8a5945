// The runners with a deadline, with real programs: what they give back, and a process group
// that outlives the deadline killed whole.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process/run.hpp"
#include "platform/process/run_deadline.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using orvane::platform::process::run_command_with_deadline;
using orvane::platform::process::run_with_time_limit;
using orvane::testing::TempDir;

namespace {

// Running or sleeping; a zombie waiting for its reaper counts as gone.
bool alive(pid_t pid) {
  // With an error code, a failed lookup counts as "not there" instead of throwing.
  std::error_code ec;
  const auto stat_path = std::filesystem::path("/proc") / std::to_string(pid) / "stat";
  if (!std::filesystem::exists(stat_path, ec)) return false;
  const auto stat = orvane::testing::read_file(stat_path);
  // The line reads like "123 (sleep) S 1 ...". The name in brackets may itself hold brackets or
  // blanks, so the search is for the last closing one; the state letter stands two characters
  // after it.
  const auto close = stat.rfind(')');
  // The process may end between the check and the read, which leaves nothing to parse: that counts
  // as gone.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(RunCommandWithDeadline, OutputThenErrorAndTheGroupKilledAtTheDeadline) {
  // Standard output comes first although the error text was written first, and exit status 3 does
  // not discard the text.
  EXPECT_EQ(run_command_with_deadline("sh", {"-c", "echo err >&2; echo out; exit 3"},
                                      std::chrono::seconds(10)),
            "out\nerr\n");
  EXPECT_FALSE(run_command_with_deadline("/nonexistent/program", {}, std::chrono::seconds(1)));

  TempDir dir;
  // The shell writes its background child's number here, the only way for the test to learn it.
  const auto pid_file = dir / "grandchild.pid";
  const auto start = std::chrono::steady_clock::now();
  // The grandchild keeps the output pipe open: only killing the whole group ends it.
  EXPECT_FALSE(run_command_with_deadline(
      "sh", {"-c", "sleep 60 & echo $! > " + pid_file.string() + "; wait"},
      std::chrono::milliseconds(300)));
  // Far below the 60 s sleep, so a runner that waited for the pipe to close would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const pid_t grandchild = std::stoi(orvane::testing::read_file(pid_file));
  bool gone = false;
  // A killed process takes a moment to go, so it gets up to 100 x 20 ms = 2 s.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !alive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the deadline";
}

TEST(RunWithTimeLimit, AProgramThatEndsGivesItsStatusAndOutput) {
  auto done =
      run_with_time_limit({"sh", "-c", "echo out; exit 3"}, std::nullopt, std::chrono::seconds(30));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->out, "out\n");
  EXPECT_FALSE(done->timed_out);

  // The second argument is fed to the program's standard input; `read` returns at its line break.
  auto fed = run_with_time_limit({"sh", "-c", "read -r x; echo \"got $x\""}, "pw\n",
                                 std::chrono::seconds(30));
  ASSERT_TRUE(fed.has_value()) << fed.error();
  EXPECT_EQ(fed->out, "got pw\n");
  EXPECT_EQ(fed->exit_code, 0);

  // A program that cannot be started is an error, not a result with an exit status.
  EXPECT_FALSE(run_with_time_limit({"/nonexistent/program"}, std::nullopt, std::chrono::seconds(1))
                   .has_value());
}

TEST(RunWithTimeLimit, AProgramPastItsLimitIsKilledWithEverythingItStarted) {
  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // `wait` keeps the shell alive past the limit, with the sleep as a second process that has to
  // die too.
  auto done = run_with_time_limit(
      {"sh", "-c", "echo started; sleep 600 & echo $! > " + pid_file.string() + "; wait"},
      std::nullopt, std::chrono::milliseconds(300));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->timed_out);
  // Stands in for a status, since the program was killed before it could give one. What it had
  // printed by then is still returned.
  EXPECT_EQ(done->exit_code, -1);
  EXPECT_EQ(done->out, "started\n");
  const pid_t grandchild = std::stoi(orvane::testing::read_file(pid_file));
  EXPECT_TRUE(orvane::testing::eventually([&] { return !alive(grandchild); }))
      << "the grandchild " << grandchild << " outlived the limit";
}

TEST(RunWithTimeLimit, AGrandchildThatKeepsTheOutputOpenIsNotWaitedFor) {
  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // With no `wait` the shell ends at once, while the sleep keeps the output pipe it inherited. The
  // sleep and the limit both last ten minutes, so waiting for the pipe to close would stall the
  // test.
  auto done =
      run_with_time_limit({"sh", "-c", "echo done; sleep 600 & echo $! > " + pid_file.string()},
                          std::nullopt, std::chrono::minutes(10));
  // The sleep is killed before any check on the result, so that a failed one does not leave it
  // running.
  const pid_t grandchild = std::stoi(orvane::testing::read_file(pid_file));
  ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_EQ(done->out, "done\n");
}
