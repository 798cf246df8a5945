// The client registry over real socket pairs: what each client is sent, who is kept, who is
// dropped, and when a connection is shut down.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace {

namespace ipc = orvane::ipc;
using orvane::platform::fs::UniqueFd;

// The far end of one client's connection, read by the test.
struct Peer {
  UniqueFd fd;

  // Everything that arrives within `wait`, or until the launcher shuts the connection down.
  std::string read_for(std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    return read_until(wait, [](const std::string&) { return false; });
  }
  // What arrives until `want`'s length has come, the connection is shut down, or `limit`
  // passes: for what must arrive, however loaded the machine is.
  std::string read_expecting(const std::string& want,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return read_until(limit, [&](const std::string& got) { return got.size() >= want.size(); });
  }
  // Reads until `enough` says so, the peer shuts the connection down, or `limit` passes.
  template <typename Enough>
  std::string read_until(std::chrono::milliseconds limit, Enough enough) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!enough(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool closed = false;
};

struct Attached {
  ipc::SessionRegistry::ClientPtr client;
  Peer peer;
};

// A TCP-like client (with a peer part of this pid and start time) or a started game (without).
Attached attach(ipc::SessionRegistry& registry, std::string label, bool tcp, std::int32_t pid = 0,
                std::uint64_t start = 0) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto stream = ipc::ChannelStream::socket(UniqueFd(sv[0]));
  std::optional<ipc::PeerPart> part;
  if (tcp) {
    part = ipc::PeerPart{std::make_shared<ipc::PeerProcess>(
                             ipc::PeerProcess{pid, start, label, "/usr/bin/" + label, {}, {}, true, true, {}}),
                         [stream] { stream->shutdown(); }};
  }
  auto client = registry.start_client_writer(std::move(label), std::move(part), stream);
  return {client, Peer{UniqueFd(sv[1])}};
}

TEST(SessionRegistry, IdsAndQueries) {
  ipc::SessionRegistry registry;
  auto a = attach(registry, "game-1", false);
  auto b = attach(registry, "editor", true, 40, 9);
  EXPECT_EQ(a.client->id, 0u);
  EXPECT_EQ(b.client->id, 1u);
  registry.remove_client(0);
  auto c = attach(registry, "tool", true, 41, 9);
  EXPECT_EQ(c.client->id, 2u);  // never reused
  EXPECT_EQ(registry.list_clients().size(), 2u);
  EXPECT_EQ(registry.count_tcp_clients(), 2u);
  EXPECT_FALSE(registry.has_launched_game_client());
  EXPECT_TRUE(registry.process_is_attached(40, 9));
  EXPECT_FALSE(registry.process_is_attached(40, 10));  // same pid, another process
  registry.set_process_granted(41, 9, true);
  EXPECT_TRUE(c.client->granted);
  EXPECT_FALSE(b.client->granted);
  ASSERT_EQ(registry.credential_push_targets().size(), 1u);
  EXPECT_EQ(registry.credential_push_targets()[0]->id, 2u);
}

TEST(SessionRegistry, CredentialPushesGoToGamesAndGrantedPeersOnly) {
  orvane::testing::LogCapture logs;
  ipc::SessionRegistry registry;
  auto game = attach(registry, "game-1", false);
  auto peer = attach(registry, "editor", true, 40, 9);
  const std::string token =
      R"({"jsonrpc":"2.0","method":"session/tokenUpdated","params":{"credential":"tok","expiresAt":1700000000}})"
      "\n";

  EXPECT_TRUE(registry.push_credential(game.client->id, "tok", 1700000000));
  EXPECT_EQ(game.peer.read_expecting(token), token);
  EXPECT_FALSE(registry.push_credential(peer.client->id, "tok", 1700000000));
  EXPECT_EQ(peer.peer.read_for(), "");
  EXPECT_EQ(logs.find("not pushing a credential to a peer without a grant").size(), 1u);
  EXPECT_FALSE(registry.push_credential(99, "tok", 1));
  EXPECT_EQ(logs.find("no such client to push a credential to").size(), 1u);

  ipc::set_client_granted(*peer.client, true);
  EXPECT_TRUE(registry.push_credential(peer.client->id, "tok", 1700000000));
  EXPECT_TRUE(registry.push_credential(peer.client->id, "tok", 1700000000));
  EXPECT_EQ(peer.peer.read_expecting(token + token), token + token);
  const auto warned = logs.find("pushing a live credential to a granted peer");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("pid"), "40");
  EXPECT_EQ(warned[0].field("image"), "/usr/bin/editor");
}

TEST(SessionRegistry, BroadcastKeepsEveryoneEndingDropsAndShutsDown) {
  ipc::SessionRegistry registry;
  EXPECT_EQ(registry.end_all_sessions(), 0u);
  auto game = attach(registry, "game-1", false);
  auto peer = attach(registry, "editor", true, 40, 9);
  ipc::set_client_granted(*peer.client, true);

  registry.broadcast_session_ended("signed-out");
  const std::string signed_out =
      R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"signed-out"}})"
      "\n";
  EXPECT_EQ(game.peer.read_expecting(signed_out), signed_out);
  EXPECT_EQ(peer.peer.read_expecting(signed_out), signed_out);
  EXPECT_EQ(registry.list_clients().size(), 2u);
  EXPECT_TRUE(peer.client->granted);

  EXPECT_EQ(registry.end_all_sessions(), 2u);
  const std::string revoked =
      R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})"
      "\n";
  // The notice comes first, then the end of the stream: the TCP peer's connection is shut
  // down, and the started game's channel closes once its writer has drained.
  EXPECT_EQ(peer.peer.read_for(std::chrono::seconds(60)), revoked);
  EXPECT_TRUE(peer.peer.closed);
  EXPECT_FALSE(peer.client->granted);
  EXPECT_TRUE(game.client->ended());
  EXPECT_TRUE(registry.list_clients().empty());
  // An ended client takes no more frames.
  EXPECT_EQ(game.client->send_frame("{}").error().message, "client channel is closed");
  EXPECT_FALSE(registry.notify_client(game.client->id, ipc::Notification{"chat/show"}));
}

TEST(SessionRegistry, EndingOneProcessLeavesTheOthers) {
  ipc::SessionRegistry registry;
  auto a = attach(registry, "editor", true, 40, 9);
  auto b = attach(registry, "editor", true, 40, 8);
  ipc::set_client_granted(*a.client, true);
  ipc::set_client_granted(*b.client, true);
  registry.end_sessions_of_process(40, 9, "access-revoked");
  EXPECT_NE(a.peer.read_for(std::chrono::seconds(60)).find("access-revoked"), std::string::npos);
  EXPECT_TRUE(a.peer.closed);
  ASSERT_EQ(registry.list_clients().size(), 1u);
  EXPECT_EQ(registry.list_clients()[0]->id, b.client->id);
  EXPECT_TRUE(b.client->granted);
}

TEST(SessionRegistry, FullQueueRefusesWithoutWaitingAndDrops) {
  ipc::SessionRegistry registry;
  auto peer = attach(registry, "editor", true, 40, 9);
  // The peer reads nothing: large frames fill the socket until the writer is stuck in a write
  // (a frame not written within two seconds, which a loaded machine still writes well within).
  const std::string big(60000, 'x');
  auto& progress = *peer.client->progress;
  for (;;) {
    ASSERT_TRUE(peer.client->send_frame(big));
    if (!orvane::testing::eventually([&] { return progress.finished() == progress.queued(); },
                                     std::chrono::seconds(2))) {
      break;
    }
  }
  for (std::size_t i = 0; i < 64; ++i) ASSERT_TRUE(peer.client->send_frame("{}")) << i;
  // The send past the queue's bound is refused at once: a send that waited for the stuck writer
  // would wait for ever.
  auto sending = std::async(std::launch::async, [&] { return peer.client->send_frame("{}"); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the send waited for the stuck writer";
  auto refused = sending.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ipc::SendError::Kind::would_block);
  EXPECT_EQ(refused.error().message, "client is not draining its channel (64 frames queued)");

  // A notification at that point drops the client and shuts its connection down, which frees
  // the writer: every queued frame is then accounted for.
  EXPECT_FALSE(registry.notify_client(peer.client->id, ipc::Notification{"chat/show"}));
  EXPECT_TRUE(registry.list_clients().empty());
  EXPECT_TRUE(peer.client->ended());
  EXPECT_TRUE(progress.wait_drained(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
}

}  // namespace
