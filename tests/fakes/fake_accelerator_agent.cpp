/*
 * Runs two loopback listeners on threads of their own: an HTTP server that records the requests
 * for its two pages, and a raw TCP socket that counts a connection and closes it at once. The
 * constructor returns only when both ports are known and the web server is running, so a test can
 * connect straight away. One mutex guards the scripted metrics answer and the request record,
 * while the stop flag and the connection count are atomics.
 */
#include "fakes/fake_accelerator_agent.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace orvane::testing {

struct FakeAcceleratorAgent::Impl {
  httplib::Server server;
  std::thread web_thread;
  int web_port = 0;

  int listen_fd = -1;
  std::uint16_t cache_port = 0;
  std::thread cache_thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};

  mutable std::mutex mutex;
  int metrics_status = 200;
  std::string metrics_body =
      "# HELP uta_agent_protobuf_cache_hits Cache hits.\n"
      "# TYPE uta_agent_protobuf_cache_hits counter\n"
      "uta_agent_protobuf_cache_hits{namespace=\"a\"} 40\n"
      "uta_agent_protobuf_cache_hits{namespace=\"b\"} 2\n"
      "uta_agent_protobuf_cache_misses 5\n";
  std::vector<WebRequest> requests;
};

FakeAcceleratorAgent::FakeAcceleratorAgent() : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  i.server.Get("/metrics", [&i](const httplib::Request& req, httplib::Response& res) {
    // Held while status and body are copied too, so an answer never mixes the halves of two
    // set_metrics() calls.
    std::lock_guard lock(i.mutex);
    i.requests.push_back({req.path, req.get_header_value("User-Agent")});
    res.status = i.metrics_status;
    res.set_content(i.metrics_body, "text/plain; version=0.0.4");
  });
  i.server.Get("/dashboard", [&i](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(i.mutex);
    i.requests.push_back({req.path, req.get_header_value("User-Agent")});
    res.set_content("<html><body>Unity Accelerator</body></html>", "text/html");
  });
  i.web_port = i.server.bind_to_any_port("127.0.0.1");
  i.web_thread = std::thread([&i] { i.server.listen_after_bind(); });
  while (!i.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  i.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() then writes the chosen
  // port back into this struct.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(i.listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(i.listen_fd, 16) != 0 ||
      ::getsockname(i.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake accelerator: cannot listen");
  i.cache_port = ntohs(addr.sin_port);
  i.cache_thread = std::thread([&i] {
    while (!i.stopping) {
      pollfd p{i.listen_fd, POLLIN, 0};
      // Gives up after 50 ms so that the loop looks at `stopping` even when nobody connects; a
      // timeout (0) and an error (negative) both go round again.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(i.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++i.connections;
      ::close(fd);
    }
  });
}

FakeAcceleratorAgent::~FakeAcceleratorAgent() {
  // Set before the join, which then lasts about one poll at most. The descriptor is closed after
  // it, so the thread cannot poll a number already closed or reused.
  impl_->stopping = true;
  impl_->cache_thread.join();
  ::close(impl_->listen_fd);
  // Makes listen_after_bind() return; without it the join below would not end.
  impl_->server.stop();
  impl_->web_thread.join();
}

std::uint16_t FakeAcceleratorAgent::protobuf_port() const {
  return impl_->cache_port;
}
std::uint16_t FakeAcceleratorAgent::http_port() const {
  return static_cast<std::uint16_t>(impl_->web_port);
}

void FakeAcceleratorAgent::set_metrics(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->metrics_status = status;
  impl_->metrics_body = std::move(body);
}

std::vector<FakeAcceleratorAgent::WebRequest> FakeAcceleratorAgent::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int FakeAcceleratorAgent::connections() const {
  return impl_->connections;
}

std::string FakeAcceleratorAgent::config_json() const {
  return "{\"ProtobufPort\": " + std::to_string(protobuf_port()) +
         ", \"HTTPPort\": " + std::to_string(http_port()) +
         ", \"CacheMinFreeBytes\": 1073741824, \"CacheMinFreePercent\": 5}";
}

}  // namespace orvane::testing
