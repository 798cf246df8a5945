/*
 * Tests the channel that carries check results between threads, and the values an installation
 * starts with and takes on. The channel can end from either side: when its last sender is gone, or
 * when the receiver closes it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quarn-core/run/installation.hpp"
#include "quarn-core/verify/check_result_channel.hpp"

namespace quarn {
namespace {

TEST(CheckChannel, ClosesWhenSendersAreGone) {
  auto [tx, rx] = open_check_channel();
  {
    CheckSender copy = tx;
    EXPECT_TRUE(copy.send(CheckMessage{1, FileCheck::missing(), {}}));
  }
  // The thread owns the last sender, so after the join none is left. Both queued messages must
  // still arrive before receive gives nothing.
  std::thread t([tx = std::move(tx)]() mutable {
    tx.send(CheckMessage{2, std::string("boom"), {}});
  });
  t.join();
  EXPECT_EQ(rx.receive()->index, 1u);
  EXPECT_EQ(std::get<std::string>(rx.receive()->result), "boom");
  EXPECT_FALSE(rx.receive());

  auto [tx2, rx2] = open_check_channel();
  rx2.close();
  EXPECT_FALSE(tx2.receiver_alive());
  EXPECT_FALSE(tx2.send(CheckMessage{}));
}

TEST(CheckChannel, CloseWakesAWaitingReceiver) {
  auto [tx, rx] = open_check_channel();
  // Starts filled, so that finding it empty proves receive returned nothing.
  std::optional<CheckMessage> got = CheckMessage{};
  std::thread t([&rx = rx, &got] { got = rx.receive(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  t.join();
  EXPECT_FALSE(got) << "a closed channel gives nothing more, even with senders alive";
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Installation, DefaultsAndBuilders) {
  const PauseFlag app = new_pause_flag();
  request_pause(app);
  Installation inst = new_installation("/games/x", Platform::linux);
  EXPECT_EQ(inst.memory_budget(), 4294967296u);
  EXPECT_TRUE(inst.launch_config().empty());
  EXPECT_FALSE(is_paused(inst.pause_flag()));  // its own flag until the application's is given
  inst = std::move(inst).with_pause_flag(app);
  EXPECT_TRUE(is_paused(inst.pause_flag()));
  clear_pause(app);
  // Clearing the application's flag shows through the installation: the flag is shared, not
  // copied.
  EXPECT_FALSE(is_paused(inst.pause_flag()));
  inst =
      std::move(inst).with_launch_config({LaunchProfile{"p", "P", Platform::mac, {}, {}, {}, {}}});
  EXPECT_EQ(inst.launch_config().size(), 1u);

  EXPECT_TRUE(install_dir_usable("/games/x"));
  EXPECT_TRUE(install_dir_usable("/games/x/"));
  // Refused are the empty path, the root, relative paths and those with a dot component.
  for (const char* bad : {"", "/", "//", "games", "/games/..", "/games/./x", "."}) {
    EXPECT_FALSE(install_dir_usable(bad)) << bad;
  }
}

}  // namespace
}  // namespace quarn
