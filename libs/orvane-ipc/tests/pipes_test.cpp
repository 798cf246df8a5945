// The pipes of a started game, with the test peer as the game: what it inherits, what a program
// started beside it inherits, and what the launcher sees when it goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "orvane-ipc/channel/channel_pipes.hpp"
#include "orvane-ipc/channel/handoff_list.hpp"
#include "platform/json/parse.hpp"
#include "platform/process/spawn.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace ipc = orvane::ipc;
namespace process = orvane::platform::process;
using orvane::testing::TempDir;

// The descriptors a fake game wrote to its report.
std::vector<int> reported_fds(const std::filesystem::path& report) {
  EXPECT_TRUE(orvane::testing::eventually([&] { return std::filesystem::exists(report); }));
  auto doc = orvane::platform::json::parse(orvane::testing::read_file(report)).value();
  std::vector<int> fds;
  for (const auto& v : doc.find("fds")->items()) fds.push_back(static_cast<int>(v.as_uint()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool cloexec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(ChannelPipes, OnlyTheGameGetsItsTwoEnds) {
  TempDir dir;
  auto pipes = ipc::create_channel_pipes().value();
  for (int fd : {pipes.launcher_write.get(), pipes.launcher_read.get(), pipes.child_read.get(),
                 pipes.child_write.get()}) {
    EXPECT_TRUE(cloexec(fd)) << fd;
  }
  EXPECT_EQ(pipes.argument, "--orvane-launcher-ipc=" + std::to_string(pipes.child_read.get()) +
                                "," + std::to_string(pipes.child_write.get()));

  // Another program started at the same moment, from another thread, inherits none of them.
  pid_t other = -1;
  std::thread beside([&] {
    process::Command cmd{{ORVANE_FAKE_GAME, "--fds-out=" + (dir / "other.json").string(),
                          "--no-read", "--connect=1"},
                         {}};
    other = process::spawn(cmd).value();
  });
  process::Command game{
      {ORVANE_FAKE_GAME, "--fds-out=" + (dir / "game.json").string(), "--no-read", pipes.argument},
      {}};
  ipc::pass_child_fds(pipes, game);
  const pid_t pid = process::spawn(game).value();
  beside.join();
  std::vector<int> expected = {0, 1, 2, pipes.child_read.get(), pipes.child_write.get()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported_fds(dir / "game.json"), expected);
  EXPECT_EQ(reported_fds(dir / "other.json"), (std::vector<int>{0, 1, 2}));
  // The launcher's own copies stay close-on-exec after the spawn.
  EXPECT_TRUE(cloexec(pipes.child_read.get()));
  EXPECT_TRUE(cloexec(pipes.child_write.get()));

  // With the child ends closed here, the game's end is the launcher's end of file at once.
  ipc::close_child_ends(pipes);
  EXPECT_FALSE(pipes.child_read);
  auto ends = ipc::take_launcher_ends(std::move(pipes));
  reap(pid);
  pollfd p{ends.read.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char c;
  EXPECT_EQ(::read(ends.read.get(), &c, 1), 0);
  reap(other);
}

TEST(ChannelPipes, FailedStepFailsTheSpawn) {
  process::Command cmd{{ORVANE_FAKE_GAME}, {}};
  cmd.add_child_step([] { return EBADF; });
  auto r = process::spawn(cmd);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("Bad file descriptor"), std::string::npos) << r.error();
  auto missing = process::spawn({{"/nonexistent/game"}, {}});
  EXPECT_FALSE(missing.has_value());
}

TEST(ChannelPipes, SpawnedProgramGetsDefaultSigpipeAndEmptyMask) {
  // The test process ignores SIGPIPE and blocks SIGUSR1 the way a launcher thread might.
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  TempDir dir;
  const auto out = dir / "status";
  process::Command cmd{
      {"/bin/sh", "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status > " + out.string()}, {}};
  const pid_t pid = process::spawn(cmd).value();
  ::waitpid(pid, nullptr, 0);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_pipe);
  const std::string status = orvane::testing::read_file(out);
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
  // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
  const auto ign = status.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  const unsigned long long ignored = std::stoull(status.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x1000ULL, 0ULL) << status;
}

TEST(HandoffList, ExpiredEntriesGoWhenOneIsAdded) {
  ipc::HandoffList list;
  const auto t0 = std::chrono::steady_clock::now();
  list.expect_handoff(10, "Game.exe", "g1", t0);
  list.expect_handoff(11, "Game.exe", "g1",
                      t0 + std::chrono::seconds(300));  // the first expires now
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].pid, 11);
  list.expect_handoff(12, "Other.exe", "g2", t0 + std::chrono::seconds(601));
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].game_id, "g2");
  EXPECT_EQ(list.entries()[0].expiry, t0 + std::chrono::seconds(901));
}

}  // namespace
