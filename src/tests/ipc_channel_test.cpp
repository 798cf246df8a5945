// The session channel end to end: the test peer as a started game on real pipes and as a local
// program over loopback TCP, attached the way the launcher attaches them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "ipc/attach_channel.hpp"
#include "orvane-ipc/channel/channel_pipes.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/process/spawn.hpp"
#include "support/eventually.hpp"
#include "tests/channel_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/recording_peer.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace {

namespace ipc = orvane::ipc;
namespace process = orvane::platform::process;
using orvane::platform::fs::UniqueFd;
using orvane::testing::count_entries;
using orvane::testing::Answer;
using orvane::testing::eventually;
using orvane::testing::Listener;
using orvane::testing::FakeApp;
using orvane::testing::TempDir;
using namespace std::chrono_literals;

const std::string kHelloResult =
    R"("result":{"methods":["session/hello","session/getToken","session/requestAccess","kiv/projectStatus","kiv/checkUpdates","chat/open"],"protocol":"1.7.0"}})";

std::string hello(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"session/hello"})";
}
std::string hello_reply(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + "," + kHelloResult;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

enum class Transport { pipes, tcp };

// One running test peer, attached as a client; killed and reaped at the end.
class Peer : public orvane::testing::RecordingPeer {
 public:
  Peer(FakeApp& app, Listener& listener, Transport transport, std::vector<std::string> args) {
    args.insert(args.begin(), {ORVANE_FAKE_GAME, record_argument()});
    if (transport == Transport::tcp) {
      args.push_back("--connect=" + std::to_string(listener.port()));
      started(process::spawn({args, {}}).value());
      auto conn = ipc::ChannelStream::socket(listener.accept());
      ipc::PeerPart part{std::make_shared<ipc::PeerProcess>(ipc::PeerProcess{
                             pid(), 1, "fake-game", ORVANE_FAKE_GAME, {}, {}, true, true, {}}),
                         [conn] { conn->shutdown(); }};
      id = ipc::attach_channel(app, "fake-game", std::move(part), conn, conn);
    } else {
      auto pipes = ipc::create_channel_pipes().value();
      args.push_back(pipes.argument);
      process::Command cmd{args, {}};
      ipc::pass_child_fds(pipes, cmd);
      started(process::spawn(cmd).value());
      ipc::close_child_ends(pipes);
      id = ipc::attach_launched_game_channel(app, "game-1", std::move(pipes));
    }
  }

  std::uint64_t id = 0;
};

std::string game_session_attached(FakeApp& app) {
  std::string out;
  orvane::commands::Invocation inv{"game_session_attached", orvane::platform::json::Value::object(),
                                   std::make_unique<Answer>(out)};
  EXPECT_TRUE(orvane::commands::dispatch_command(inv, app));
  return out;
}

class ChannelFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every client's threads end before the application goes.
    EXPECT_TRUE(eventually([&] { return state->session_registry->list_clients().empty(); }, 10s));
    EXPECT_TRUE(
        eventually([&] { return orvane::testing::channel_client_threads().empty(); }, 20s));
  }
  FakeApp app;
  std::shared_ptr<orvane::AppState> state = orvane::testing::manage_state(app);
  Listener listener;
  const std::size_t threads_at_start = count_entries("/proc/self/task");
};

class ChannelTest : public ChannelFixture, public ::testing::WithParamInterface<Transport> {};

TEST_P(ChannelTest, FramingAgainstARealPeer) {
  const std::string invalid_utf8 =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid utf-8"}})";
  const std::string oversize =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: frame exceeds the 65536 byte limit"}})";
  std::string full = R"({"jsonrpc":"2.0","id":2,"method":"session/hello","pad":")";
  full += std::string(65536 - 1 - full.size() - 2, 'p') + "\"}";
  ASSERT_EQ(full.size() + 1, 65536u);

  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> replies;
    bool half_close = false;
  } const cases[] = {
      {"lines",
       hello(1) + "\n" + full + "\n\xff\xfe{}\n" + hello(3) + "\r\n\r\n   \n\n" +
           R"({"jsonrpc":"2.0","method":"session/hello"})"
           "\n" +
           R"({"jsonrpc":"2.0","id":4,"method":"session/Hello"})"
           "\n" +
           std::string(65536, ' ') + "\n" + hello(5) + "\n",
       {hello_reply(1), hello_reply(2), invalid_utf8, hello_reply(3),
        R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: session/Hello"}})",
        oversize}},
      {"last line without newline", hello(9), {hello_reply(9)}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    orvane::testing::write_file(dir / "script", c.script);
    std::vector<std::string> args = {"--send-file=" + (dir / "script").string()};
    if (c.half_close) args.push_back("--half-close");
    Peer peer(app, listener, GetParam(), args);
    // The peer ends at the end of the stream: the channel was closed after the last reply.
    EXPECT_EQ(peer.wait_exit(), 0) << c.name;
    EXPECT_EQ(peer.lines(), c.replies) << c.name;
  }
  EXPECT_TRUE(eventually([&] { return state->session_registry->list_clients().empty(); }, 10s));
  // Only a TCP peer's departure is told to the interface, once each.
  EXPECT_TRUE(eventually([&] {
    return app.payloads("peers-changed").size() == (GetParam() == Transport::tcp ? 2u : 0u);
  }));
}

TEST_P(ChannelTest, KillingThePeerMidStreamLeavesTheLauncherRunning) {
  // The peer floods requests with long unknown method names and reads nothing: the replies fill
  // its side of the stream until the launcher's writer is stuck in a write and its queue is full,
  // which ends the reader. Then the peer dies under that write.
  std::string flood;
  const std::string method(60000, 'm');
  for (int i = 0; i < 200; ++i) {
    flood += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" + method + "\"}\n";
  }
  TempDir dir;
  orvane::testing::write_file(dir / "flood", flood);
  Peer peer(app, listener, GetParam(), {"--send-file=" + (dir / "flood").string(), "--no-read"});
  ASSERT_TRUE(
      eventually([&] { return state->session_registry->find_client(peer.id) == nullptr; }, 20s));
  if (GetParam() == Transport::tcp) {
    // A connection can be shut down: the stuck writer is freed while the peer still lives.
    EXPECT_TRUE(
        eventually([&] { return count_entries("/proc/self/task") <= threads_at_start; }, 10s));
  }
  peer.kill();
  // The writer's failed write ends it quietly (its thread is gone by the end of the test).
  EXPECT_TRUE(
      eventually([&] { return count_entries("/proc/self/task") <= threads_at_start; }, 10s));
  EXPECT_EQ(game_session_attached(app), "false");
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelTest,
                         ::testing::Values(Transport::pipes, Transport::tcp),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                           return p.param == Transport::tcp ? "tcp" : "pipes";
                         });

class AttachedClients : public ChannelFixture {};

TEST_F(AttachedClients, StartedGameHelloThreadNamesAndAttachedFlag) {
  EXPECT_EQ(game_session_attached(app), "false");
  auto game = std::make_unique<Peer>(app, listener, Transport::pipes,
                                     std::vector<std::string>{"--send=" + hello(1)});
  Peer tcp(app, listener, Transport::tcp, {"--send=" + hello(2)});
  ASSERT_TRUE(game->wait_lines(1));
  ASSERT_TRUE(tcp.wait_lines(1));
  EXPECT_EQ(game->lines(), std::vector<std::string>{hello_reply(1)});
  EXPECT_EQ(game_session_attached(app), "true");

  const auto names = thread_names();
  for (auto id : {game->id, tcp.id}) {
    for (auto name : {"orvane-ipc-" + std::to_string(id), "orvane-ipc-w" + std::to_string(id)}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    }
  }
  // The game goes: its channel closes, nothing is told to the interface.
  game->kill();
  EXPECT_TRUE(eventually([&] { return game_session_attached(app) == "false"; }, 10s));
  EXPECT_EQ(state->session_registry->count_tcp_clients(), 1u);
  EXPECT_TRUE(app.payloads("peers-changed").empty());
  tcp.kill();
}

TEST_F(AttachedClients, EndedGameIsNotServedAndItsChannelCloses) {
  // The game asks again as soon as it has been told its session ended.
  orvane::testing::LogCapture logs;
  Peer game(app, listener, Transport::pipes, {"--send=" + hello(1), "--after=2:" + hello(2)});
  ASSERT_TRUE(game.wait_lines(1));
  EXPECT_EQ(state->session_registry->end_all_sessions(), 1u);
  EXPECT_EQ(game.wait_exit(), 0);
  EXPECT_EQ(
      game.lines(),
      (std::vector<std::string>{
          hello_reply(1),
          R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})"}));
  // Once the reader has ended, every frame it read has been handled: the second hello was not
  // even looked at.
  EXPECT_TRUE(
      eventually([&] { return count_entries("/proc/self/task") <= threads_at_start; }, 10s));
  EXPECT_EQ(logs.find("ipc hello with no stated version").size(), 1u) << logs.dump();
}

TEST_F(AttachedClients, PeerThatNeverReadsCostsNothingOnceDropped) {
  const std::size_t threads = count_entries("/proc/self/task");
  const std::size_t fds = count_entries("/proc/self/fd");
  {
    Peer peer(app, listener, Transport::tcp, {"--send=" + hello(1), "--no-read"});
    const std::uint64_t id = peer.id;
    // One frame longer than the connection can ever hold keeps the writer in its write: it is
    // there once the connection holds more than the few hundred bytes sent before it...
    ipc::Notification big{"chat/show"};
    big.params.set("conversationId",
                   std::string(orvane::testing::most_bytes_a_connection_holds() + 65536, 'c'));
    ASSERT_TRUE(state->session_registry->notify_client(id, big));
    ASSERT_TRUE(eventually([&] {
      return orvane::testing::bytes_on_connections_of(peer.pid()) > 65536;
    })) << orvane::testing::bytes_on_connections_of(peer.pid())
        << " bytes on the connection";
    // ...then 64 more wait in its queue and the 65th is refused, which drops the client.
    const ipc::Notification small{"chat/show"};
    for (int i = 0; i < 64; ++i)
      ASSERT_TRUE(state->session_registry->notify_client(id, small)) << i;
    EXPECT_FALSE(state->session_registry->notify_client(id, small));
    EXPECT_EQ(state->session_registry->find_client(id), nullptr);
    // The peer is still there, reading nothing; its threads and descriptors are gone.
    EXPECT_TRUE(eventually(
        [&] {
          return count_entries("/proc/self/task") == threads &&
                 count_entries("/proc/self/fd") == fds;
        },
        10s))
        << count_entries("/proc/self/task") << " threads, " << count_entries("/proc/self/fd")
        << " fds";
    EXPECT_TRUE(eventually([&] { return app.payloads("peers-changed").size() == 1u; }));
  }
}

}  // namespace
