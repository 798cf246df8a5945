// Round trips of session/hello over the channel's two transports (pipes and loopback TCP),
// each beside a minimal line-echo server over the same transport as the floor; then the memory
// and threads that attached clients cost. Prints p50/p99 per transport; never fails.
//
//   ipc_channel_bench [--requests=N]   (default 20000: its p99 still rests on 200 round trips)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/client_reader.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/hello.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/session_registry.hpp"

namespace ipc = orvane::ipc;
using orvane::platform::fs::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

// A connected pair of byte channels: what the client writes and reads, what the server writes
// and reads.
struct Link {
  // Both transports are held as four descriptors, so that the same client and server code can run
  // over either. For TCP the write and read members of one side are two descriptors of one socket.
  UniqueFd client_write, client_read, server_write, server_read;
  bool tcp = false;
};

// Index 0 of a pipe is its read end and index 1 its write end: requests go in at a[1] and come out
// at a[0], replies go in at b[1] and come out at b[0].
Link pipe_link() {
  int a[2], b[2];
  if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) std::abort();
  return {UniqueFd(a[1]), UniqueFd(b[0]), UniqueFd(b[1]), UniqueFd(a[0]), false};
}

Link tcp_link() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays 0 from the zeroed struct, so the kernel picks a free one at the bind.
  // getsockname then writes it back into addr, which is where the connect finds it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len);
  ::listen(listener.get(), 1);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  // One thread can make both ends, since the kernel completes the connection into the listener's
  // backlog before accept4 is called.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) std::abort();
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // Duplicated so that each UniqueFd has a descriptor of its own. Both still name one socket, so
  // closing one of them does not end the connection.
  const int c = ::dup(client.get());
  const int s = ::dup(server.get());
  return {std::move(client), UniqueFd(c), std::move(server), UniqueFd(s), true};
}

// Sends one line and reads one line back, as a client of the channel does.
class LineClient {
 public:
  // Keeps only the descriptor numbers, so the Link that owns them must stay open for as long as
  // round_trip is used.
  LineClient(int write_fd, int read_fd) : w_(write_fd), r_(read_fd) {}
  // One request is in flight at a time. The line must end in a newline: the server waits for it,
  // and the read below would block without a reply.
  void round_trip(std::string_view line) {
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(w_, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    for (;;) {
      // Looked for before reading, as a reply may arrive in pieces. Bytes after the newline stay
      // in pending_ for the next call.
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        pending_.erase(0, nl + 1);
        return;
      }
      char buf[4096];
      const ssize_t n = ::read(r_, buf, sizeof buf);
      if (n <= 0) std::abort();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int w_, r_;
  std::string pending_;
};

// The floor: reads lines and writes each straight back.
void echo_server(int read_fd, int write_fd, bool tcp) {
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    // The end of the stream is what stops this thread: main closes the client's side and then
    // joins.
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Answers each complete line in the buffer. After a read of two and a half lines, two are
    // sent, start stands behind the second newline, and the erase below leaves the half line for
    // the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const char* data = pending.data() + start;
      const std::size_t size = nl + 1 - start;
      // MSG_NOSIGNAL turns a vanished TCP peer into an error return instead of SIGPIPE; send works
      // on sockets alone, so pipes take write.
      if ((tcp ? ::send(write_fd, data, size, MSG_NOSIGNAL) : ::write(write_fd, data, size)) < 0)
        return;
    }
    pending.erase(0, start);
  }
}

// Run by the reader threads and called directly by the parse timing in main. parse_frame may
// already yield a finished reply, which is passed on as it is; an outcome that is neither reply
// nor request gives no value.
std::optional<std::string> answer(ipc::ChannelClient&, std::string_view frame) {
  auto outcome = ipc::parse_frame(frame);
  if (auto* reply = std::get_if<ipc::FrameReply>(&outcome)) return std::move(reply->text);
  if (auto* request = std::get_if<ipc::FrameRequest>(&outcome)) {
    if (request->method == "session/hello") return ipc::handle_hello(request->id, request->params);
    return ipc::reply_method_not_found(request->id, request->method);
  }
  return std::nullopt;
}

std::shared_ptr<ipc::ChannelStream> stream(UniqueFd fd, bool tcp) {
  return tcp ? ipc::ChannelStream::socket(std::move(fd)) : ipc::ChannelStream::pipe(std::move(fd));
}

// Attaches the server ends as a channel client with its reader and writer threads.
void attach(ipc::SessionRegistry& registry, Link& link) {
  // The server ends are moved out of the link, which keeps only the client ends. Nothing started
  // here refers to the link afterwards, so the caller may move it.
  auto writer = stream(std::move(link.server_write), link.tcp);
  auto reader = stream(std::move(link.server_read), link.tcp);
  std::optional<ipc::PeerPart> peer;
  // The callable holds the writer by shared pointer, so the stream is still there whenever
  // shutdown is called.
  if (link.tcp) peer = ipc::PeerPart{nullptr, [writer] { writer->shutdown(); }};
  auto client = registry.start_client_writer("bench", std::move(peer), writer);
  // Client and reader are captured by copy, the registry by reference: it must outlive the thread.
  static_cast<void>(ipc::start_named_thread("orvane-ipc-r", [&registry, client, reader] {
    ipc::run_client_reader(registry, client, reader, answer);
  }));
}

struct Figures {
  double p50_us, p99_us;
};

// Needs at least one request. With 20000 the sorted samples are read at index 10000 for p50 and
// 19800 for p99, which leaves 199 slower ones above it.
Figures measure(LineClient& client, std::string_view line, int requests) {
  for (int i = 0; i < 1000; ++i) client.round_trip(line);  // warm up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    client.round_trip(line);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix is six characters long; stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// /proc/self/task has one entry per thread; the leading dot rules out "." and "..".
std::size_t thread_count() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] == '.' ? 0 : 1;
  ::closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--requests=", 11) == 0) requests = std::atoi(argv[i] + 11);
  }
  const std::string hello =
      R"({"jsonrpc":"2.0","id":1,"method":"session/hello","params":{"protocol":"1.7.0"}})"
      "\n";
  std::printf("session/hello round trips, %d requests each\n", requests);
  std::printf("%-6s %-8s %10s %10s\n", "link", "server", "p50 us", "p99 us");
  auto registry = ipc::new_session_registry();
  for (bool tcp : {false, true}) {
    const char* name = tcp ? "tcp" : "pipes";
    Link echo_link = tcp ? tcp_link() : pipe_link();
    // The thread gets bare descriptor numbers, so echo_link has to stay open until the join.
    std::thread echo(echo_server, echo_link.server_read.get(), echo_link.server_write.get(), tcp);
    LineClient echo_client(echo_link.client_write.get(), echo_link.client_read.get());
    const Figures floor = measure(echo_client, hello, requests);
    // client_read is a second descriptor of the same socket, so the reset below would not end a
    // TCP stream by itself. For pipes it does, as client_write is the only write end.
    if (tcp) ::shutdown(echo_link.client_write.get(), SHUT_RDWR);
    echo_link.client_write.reset();
    echo.join();

    Link link = tcp ? tcp_link() : pipe_link();
    attach(*registry, link);
    LineClient client(link.client_write.get(), link.client_read.get());
    const Figures channel = measure(client, hello, requests);
    std::printf("%-6s %-8s %10.1f %10.1f\n", name, "echo", floor.p50_us, floor.p99_us);
    std::printf("%-6s %-8s %10.1f %10.1f   (p99 %.2fx the floor)\n", name, "channel",
                channel.p50_us, channel.p99_us, channel.p99_us / floor.p99_us);
  }

  // How much of a round trip is the frame rules and the hello reply themselves.
  {
    // Only fills the parameter: answer does not use its client.
    ipc::ChannelClient probe(0, "bench", std::nullopt, std::make_shared<ipc::FrameQueue>(),
                             std::make_shared<ipc::WriteProgress>());
    // Without the trailing newline, which separates frames and is not part of one.
    const std::string_view frame(hello.data(), hello.size() - 1);
    const auto t0 = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < requests; ++i) bytes += answer(probe, frame)->size();
    // A mean over all requests, unlike the percentiles in the table.
    const double each =
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / requests;
    std::printf("parse_frame + handle_hello alone: %.2f us per request (%zu bytes)\n", each,
                bytes / static_cast<std::size_t>(requests));
  }

  // What attached clients cost: 16 TCP peers and 16 started games' pipes, all idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss0 = rss_kib();
  const std::size_t threads0 = thread_count();
  // Keeps the client ends open, so that all 32 clients are still attached at the second reading.
  std::vector<Link> links;
  for (int i = 0; i < 32; ++i) {
    links.push_back(i < 16 ? tcp_link() : pipe_link());
    attach(*registry, links.back());
    // A full round trip shows that the client's reader and writer are both running before memory
    // and threads are counted.
    LineClient(links.back().client_write.get(), links.back().client_read.get()).round_trip(hello);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss1 = rss_kib();
  const std::size_t threads1 = thread_count();
  std::printf(
      "32 clients attached (16 tcp, 16 pipes): +%ld KiB RSS (%.1f KiB each), +%zu threads (%.1f "
      "each)\n",
      rss1 - rss0, static_cast<double>(rss1 - rss0) / 32.0, threads1 - threads0,
      static_cast<double>(threads1 - threads0) / 32.0);
  // _exit does not flush stdio, so figures still buffered for a file or pipe would be lost.
  std::fflush(stdout);
  ::_exit(0);  // the clients' threads are still attached; nothing to tidy
}
