/*
 * Ends TLS on a loopback port and passes the decrypted bytes to a plain server on another port. An
 * acceptor thread starts one thread per connection, which does the handshake, connects to the
 * backend and relays until a side closes. The threads share the SSL context, and a mutex guards
 * the lists of threads and descriptors that the destructor uses to end them all. The certificate
 * maker stands apart and writes the files a front can load.
 */
#include "fakes/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace orvane::testing {

namespace {

// `port` goes in and comes out: with 0 the kernel picks a free port and getsockname reads it back,
// while 443 stays 443.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("the TLS front could not listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// The caller owns the descriptor; on failure the socket is closed here and -1 comes back.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Passes bytes both ways until either side closes.
void relay(SSL* ssl, int tls_fd, int plain_fd) {
  char buf[16 * 1024];
  while (true) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so polling with some
    // pending could wait for data that is already here.
    if (SSL_pending(ssl) == 0) {
      pollfd fds[2] = {{tls_fd, POLLIN, 0}, {plain_fd, POLLIN, 0}};
      // Thirty seconds without traffic either way end the connection, as does a poll error.
      if (::poll(fds, 2, 30'000) <= 0) return;
      // A hang-up counts as readable, so the read below sees the close as 0 bytes.
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(plain_fd, buf, sizeof buf);
        if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
        continue;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      const int err = SSL_get_error(ssl, n);
      // No application data yet is not the end of the connection, so it goes back to waiting.
      if (err == SSL_ERROR_WANT_READ) continue;
      return;
    }
    // A write may take less than asked: of 1000 bytes the first may take 600, and the next starts
    // at 600 with 400 left.
    for (int off = 0; off < n;) {
      const ssize_t w = ::write(plain_fd, buf + off, static_cast<std::size_t>(n - off));
      if (w <= 0) return;
      off += static_cast<int>(w);
    }
  }
}

}  // namespace

struct TlsFront::Impl {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int port = 0;
  int backend = 0;
  // Atomic because the destructor sets it while the acceptor thread reads it.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> connections;
  // Holds the client and backend sockets. Connection threads only shut them down; the destructor
  // closes them, so no number listed here can be reused for another file meanwhile.
  std::vector<int> open_fds;

  void serve(int client) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    // A failed handshake never opens a connection to the backend.
    if (SSL_accept(ssl) == 1) {
      const int plain = connect_loopback(backend);
      if (plain >= 0) {
        {
          std::lock_guard lock(mutex);
          open_fds.push_back(plain);
        }
        relay(ssl, client, plain);
        ::shutdown(plain, SHUT_RDWR);
      }
      SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over the descriptor, so it is still open after this.
    SSL_free(ssl);
    ::shutdown(client, SHUT_RDWR);
  }
};

TlsFront::TlsFront(const std::filesystem::path& certificate, const std::filesystem::path& key,
                   int backend_port, int port)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.backend = backend_port;
  d.port = port;
  d.ctx = SSL_CTX_new(TLS_server_method());
  if (!d.ctx || SSL_CTX_use_certificate_chain_file(d.ctx, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(d.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the TLS front could not load its certificate");
  }
  // The real port is stored before the acceptor starts, so port() can read it without the lock.
  d.listen_fd = listen_loopback(d.port);
  d.acceptor = std::thread([&d] {
    while (!d.stopping) {
      const int client = ::accept4(d.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (d.stopping) return;
        continue;
      }
      std::lock_guard lock(d.mutex);
      d.open_fds.push_back(client);
      d.connections.emplace_back([&d, client] { d.serve(client); });
    }
  });
}

TlsFront::~TlsFront() {
  Impl& d = *impl_;
  // Set before the shutdown that wakes accept4, so the acceptor finds the flag and leaves. Once it
  // is joined, no new connection can be added to the lists.
  d.stopping = true;
  ::shutdown(d.listen_fd, SHUT_RDWR);
  d.acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(d.mutex);
    for (int fd : d.open_fds) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because serve takes it to list its
    // backend socket and a join under it could deadlock.
    connections = std::move(d.connections);
  }
  for (auto& t : connections) t.join();
  for (int fd : d.open_fds) ::close(fd);
  ::close(d.listen_fd);
  SSL_CTX_free(d.ctx);
}

int TlsFront::port() const {
  return impl_->port;
}

std::string TlsFront::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

void make_test_certificates(const std::filesystem::path& dir,
                            const std::vector<std::string>& host_names) {
  // Both certificates run out after two days, so a directory kept longer goes stale.
  std::filesystem::create_directories(dir);
  const auto p = [&](const char* name) { return (dir / name).string(); };
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
       "/CN=Orvane test CA"},
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"/usr/bin/openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
       p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile",
       p("ext.cnf")},
  };
  std::FILE* ext = std::fopen(p("ext.cnf").c_str(), "w");
  std::string names = "subjectAltName=IP:127.0.0.1";
  for (const auto& h : host_names) names += ",DNS:" + h;
  std::fputs((names + "\n").c_str(), ext);
  std::fclose(ext);
  // The order matters: the CA and the signing request must exist before the last step signs one
  // with the other.
  for (const auto& argv : steps) {
    const auto r = run_process(argv, {});
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
  }
}

}  // namespace orvane::testing
