// The client reader over a real socket pair: what a peer gets back when a request's handler
// fails instead of answering.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/client_reader.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/fs/file_io.hpp"
#include "support/log_capture.hpp"

namespace {

namespace ipc = orvane::ipc;
using orvane::platform::fs::UniqueFd;

// The peer's lines, as many as asked for, each waited for up to a minute.
std::vector<std::string> read_lines(int fd, std::size_t count) {
  std::vector<std::string> lines;
  std::string pending;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline is checked between polls of at most a second, so a peer that stays silent ends
  // the wait instead of hanging the test. The caller then gets fewer lines than it asked for and
  // its comparison fails.
  while (lines.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may bring several lines or only part of one. Complete lines are taken out and an
    // unfinished tail waits in `pending` for the next read.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

// A notification whose handler throws is still not answered.
TEST(ClientReader, AHandlerThatThrowsGetsItsRequestAnInternalErrorAndTheChannelGoesOn) {
  orvane::testing::LogCapture logs;
  ipc::SessionRegistry registry;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd peer(sv[1]);
  auto stream = ipc::ChannelStream::socket(UniqueFd(sv[0]));
  auto client = registry.start_client_writer("game-1", std::nullopt, stream);
  // The handler is picked by the method name found in the raw frame, quotes included, so each
  // frame chooses its own way to fail.
  const ipc::Dispatch dispatch = [](ipc::ChannelClient&,
                                    std::string_view frame) -> std::optional<std::string> {
    if (frame.find("\"out-of-memory\"") != std::string_view::npos) throw std::bad_alloc();
    if (frame.find("\"failing\"") != std::string_view::npos)
      throw std::runtime_error("no such thing");
    // An int is not a std::exception, so this is survived only by a reader that catches
    // everything.
    if (frame.find("\"odd\"") != std::string_view::npos) throw 42;
    return std::string(R"({"served":true})");
  };
  std::thread reader([&] { ipc::run_client_reader(registry, client, stream, dispatch); });

  // The ids are a number and a string, since the error has to carry the id back in the form it
  // came in. The fourth frame has no id and is therefore a notification; the last one shows that
  // the channel still serves after four failures.
  const std::string frames = R"({"jsonrpc":"2.0","id":7,"method":"out-of-memory"})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":"eight","method":"failing"})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":9,"method":"odd"})"
                             "\n"
                             R"({"jsonrpc":"2.0","method":"failing"})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":10,"method":"served"})"
                             "\n";
  ASSERT_TRUE(orvane::platform::fs::write_all(peer.get(), frames));
  const std::string failed =
      R"(,"error":{"code":-32603,"message":"Internal error: the launcher failed while answering this request"}})";
  // Five frames give four lines. An answer to the notification would stand before the "served"
  // line and break the comparison.
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":7)" + failed,
      R"({"jsonrpc":"2.0","id":"eight")" + failed,
      R"({"jsonrpc":"2.0","id":9)" + failed,
      R"({"served":true})",
  };
  EXPECT_EQ(read_lines(peer.get(), expected.size()), expected);
  // The notification's failure is logged although it gets no answer: three requests and one
  // notification make four.
  EXPECT_EQ(logs.find("ipc request failed with an exception").size(), 4u);

  ::shutdown(peer.get(), SHUT_WR);
  // Only after the join is it certain that the reader is done with the registry, so the client
  // list is checked last.
  reader.join();
  EXPECT_TRUE(registry.list_clients().empty());
}

}  // namespace
