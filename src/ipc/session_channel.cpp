#include "ipc/session_channel.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "ipc/attach_channel.hpp"
#include "ipc/peer_access_flow.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/identity/identify_peer.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::ipc {

namespace log = platform::log;
using platform::fs::UniqueFd;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

// Counts one live TCP connection until every part of it (reader, writer, shutdown handle) is
// gone.
struct ConnectionTicket {
  explicit ConnectionTicket(std::shared_ptr<std::atomic<std::size_t>> c) : counter(std::move(c)) {
    counter->fetch_add(1);
  }
  ~ConnectionTicket() { counter->fetch_sub(1); }
  std::shared_ptr<std::atomic<std::size_t>> counter;
};

// The stream with the ticket riding along: the ticket lives as long as the stream is held.
std::shared_ptr<ChannelStream> with_ticket(std::shared_ptr<ChannelStream> stream,
                                           std::shared_ptr<ConnectionTicket> ticket) {
  struct Holder {
    std::shared_ptr<ChannelStream> stream;
    std::shared_ptr<ConnectionTicket> ticket;
  };
  auto holder = std::make_shared<Holder>(Holder{std::move(stream), std::move(ticket)});
  ChannelStream* raw = holder->stream.get();
  return std::shared_ptr<ChannelStream>(std::move(holder), raw);
}

// The peer sent its end of stream or the connection broke.
bool peer_hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The second duplicate of a peer's socket. The client's reader and whoever drops the client may
// both shut it down, at once: the first call does it, closes the duplicate and lets go of the
// ticket; later calls do nothing.
struct ShutdownHandle {
  std::mutex mutex;
  std::shared_ptr<ChannelStream> stream;
  std::shared_ptr<ConnectionTicket> ticket;

  void shut_down() {
    std::lock_guard lock(mutex);
    if (stream) stream->shutdown();
    stream.reset();
    ticket.reset();
  }

  // Whether the peer has gone (or the connection was shut down already).
  bool hung_up() {
    std::lock_guard lock(mutex);
    return !stream || peer_hung_up(stream->fd());
  }
};

bool transient_accept_error(int e) {
  return e == EINTR || e == EMFILE || e == ENFILE || e == ECONNABORTED || e == ENOBUFS ||
         e == ENOMEM || e == EPROTO || e == EPERM || e == ETIMEDOUT || e == EAGAIN;
}

std::string remote_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

UniqueFd dup_cloexec(int fd) {
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void emit_peers_changed(AppHandle& app) {
  static_cast<void>(app.emit("peers-changed", nullptr));
}

// The loop ended on its own: the endpoint stops showing an address and keeps why.
void record_accept_end(AppState& state, const std::shared_ptr<ListeningSocket>& listener,
                       std::string error) {
  std::lock_guard a(state.session_channel.listener_mutex);
  if (state.session_channel.listener == listener) state.session_channel.listener.reset();
  std::lock_guard b(state.session_channel.error_mutex);
  state.session_channel.last_error = std::move(error);
}

}  // namespace

std::optional<std::uint64_t> attach_accepted_peer(AppHandle& app, AppState& state, UniqueFd conn,
                                                  const sockaddr_in& remote) {
  const std::string peer = remote_text(remote);
  if (state.session_channel.live_tcp->load() >= kMaxTcpClients ||
      state.session_registry->count_tcp_clients() >= kMaxTcpClients) {
    log::warn(kLog, "refusing a peer: too many connections open", {{"peer", peer}});
    return std::nullopt;
  }
  auto process = identify_peer(conn.get());
  if (!process) {
    log::warn(kLog, "refusing a peer", {{"peer", peer}, {"e", process.error()}});
    return std::nullopt;
  }
  if (state.session_registry->count_process_clients(process->pid, process->start_time) >=
      kMaxTcpClientsPerProcess) {
    log::warn(kLog, "refusing a peer: too many connections from one program",
              {{"peer", peer}, {"pid", process->pid}});
    return std::nullopt;
  }
  log::info(kLog, "peer connected to the session channel",
            {{"pid", process->pid},
             {"image", escape_for_log(process->image_name)},
             {"signature", std::string(state_text(process->signature.state))},
             {"same_user", process->same_user},
             {"same_session", process->same_logon_session}});
  const int one = 1;
  ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  UniqueFd writer_fd = dup_cloexec(conn.get());
  UniqueFd shutdown_fd = writer_fd ? dup_cloexec(conn.get()) : UniqueFd();
  if (!writer_fd || !shutdown_fd) {
    log::warn(kLog, "refusing a peer: could not duplicate its socket", {{"pid", process->pid}});
    return std::nullopt;
  }
  auto ticket = std::make_shared<ConnectionTicket>(state.session_channel.live_tcp);
  std::string label =
      process->image_name.empty() ? fmt::format("pid-{}", process->pid) : process->image_name;
  auto shared = std::make_shared<const PeerProcess>(*process);
  auto handle = std::make_shared<ShutdownHandle>();
  handle->stream = ChannelStream::socket(std::move(shutdown_fd));
  handle->ticket = ticket;
  PeerPart part{shared, [handle] { handle->shut_down(); }, [handle] { return handle->hung_up(); }};
  const auto client =
      attach_channel(app, escape_for_log(label), std::move(part),
                     with_ticket(ChannelStream::socket(std::move(writer_fd)), ticket),
                     with_ticket(ChannelStream::socket(std::move(conn)), ticket));
  if (try_auto_grant(state, *shared)) {
    state.session_registry->set_process_granted(shared->pid, shared->start_time, true);
    log::info(kLog, "peer connected under an existing or standing grant",
              {{"client", client}, {"pid", shared->pid}});
  }
  emit_peers_changed(app);
  return client;
}

void run_accept_loop(std::shared_ptr<ListeningSocket> listener, AppHandle& app) {
  auto state = app.managed().try_get<AppState>();
  auto delay = std::chrono::milliseconds(10);
  for (;;) {
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    UniqueFd conn(
        ::accept4(listener->fd.get(), reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC));
    const int e = errno;
    if (listener->stop.load()) break;
    if (!conn) {
      if (transient_accept_error(e)) {
        // Out of descriptors or buffers, or a connection gone before it was taken: wait a
        // little (longer each time) and go on listening.
        log::debug(kLog, "session channel accept failed; retrying", {{"error", std::strerror(e)}});
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      const std::string error = std::strerror(e);
      log::warn(kLog, "session channel accept failed; no longer listening", {{"error", error}});
      if (state)
        record_accept_end(*state, listener,
                          fmt::format("the session channel stopped listening: {}", error));
      break;
    }
    delay = std::chrono::milliseconds(10);
    if (state) static_cast<void>(attach_accepted_peer(app, *state, std::move(conn), remote));
  }
  log::debug(kLog, "session channel accept loop ended");
  listener->mark_ended();
}

std::expected<void, std::string> start_session_channel(AppHandle& app) {
  auto state = app.managed().try_get<AppState>();
  auto& endpoint = state->session_channel;
  std::lock_guard a(endpoint.listener_mutex);
  if (endpoint.listener) return {};
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    log::warn(kLog, "the session channel is not available", {{"error", text}});
    std::lock_guard b(endpoint.error_mutex);
    endpoint.last_error = text;
    return std::unexpected(std::move(text));
  };
  auto fd = bind_loopback_listener(kChannelPort);
  if (!fd)
    return fail(fmt::format("could not listen on 127.0.0.1:{}: {}", kChannelPort, fd.error()));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return fail(fmt::format("could not read the bound address: {}", std::strerror(errno)));
  }
  auto listener = std::make_shared<ListeningSocket>();
  listener->fd = std::move(*fd);
  listener->address = remote_text(bound);
  auto started =
      start_named_thread("orvane-ipc-accept", [listener, &app] { run_accept_loop(listener, app); });
  if (!started) return fail(fmt::format("could not start the accept thread: {}", started.error()));
  log::info(kLog, "session channel listening on TCP", {{"addr", listener->address}});
  {
    std::lock_guard b(endpoint.error_mutex);
    endpoint.last_error.reset();
  }
  endpoint.listener = std::move(listener);
  return {};
}

bool stop_accept_thread(ChannelEndpoint& endpoint) {
  std::shared_ptr<ListeningSocket> listener;
  {
    std::lock_guard a(endpoint.listener_mutex);
    listener = std::move(endpoint.listener);
    endpoint.listener.reset();
  }
  if (!listener) return false;
  listener->stop.store(true);
  // A listening socket shut down wakes the thread blocked in accept at once; the port is free
  // again once the thread has let go of it.
  if (::shutdown(listener->fd.get(), SHUT_RDWR) != 0) {
    log::warn(kLog, "could not wake the accept thread",
              {{"error", std::strerror(errno)}, {"addr", listener->address}});
  }
  listener->wait_ended();
  listener->fd.reset();
  return true;
}

void close_session_channel(AppHandle& app) {
  auto state = app.managed().try_get<AppState>();
  if (!stop_accept_thread(state->session_channel)) return;
  const std::size_t peers = state->session_registry->end_all_sessions();
  log::info(kLog, "session channel closed", {{"peers", peers}});
  emit_peers_changed(app);
}

namespace {

void answer_status(commands::Call& call, AppState& state) {
  const bool enabled = state.settings.lock()->session_channel_enabled;
  call.ok(to_json(channel_status(state.session_channel, enabled)));
}

void get_session_channel(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  answer_status(call, *state);
}

void set_session_channel(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto enabled = call.args().boolean("enabled");
  if (!enabled) return call.fail(enabled.error());
  {
    auto settings = state->settings.lock();
    settings->session_channel_enabled = *enabled;
    if (auto saved = core::save_settings(*settings); !saved)
      return call.fail(saved.error().message());
  }
  log::info(kLog, "session channel toggled", {{"enabled", *enabled}});
  // Binding, joining the accept thread and draining the peers' last frames block: the switch
  // runs on the blocking pool and is waited for.
  auto& app = call.app();
  auto switched = platform::runtime::run_blocking_job(
      app.runtime(), [&app, on = *enabled]() -> std::expected<void, std::string> {
        if (on) return start_session_channel(app);
        close_session_channel(app);
        return {};
      });
  if (!switched) return call.fail(switched.error());
  if (!*switched) return call.fail(switched->error());
  call.ok(to_json(channel_status(state->session_channel, *enabled)));
}

}  // namespace

void get_session_channel_command(commands::Call& call) {
  get_session_channel(call);
}

void set_session_channel_command(commands::Call& call) {
  set_session_channel(call);
}

}  // namespace orvane::ipc
