#include "ipc/session_channel.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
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
#include "apps/settings_change.hpp"
#include "ipc/attach_channel.hpp"
#include "ipc/channel_refusals.hpp"
#include "ipc/launched_program.hpp"
#include "ipc/peer_access_flow.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/client_reader.hpp"
#include "orvane-ipc/channel/line_reader.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/identity/identify_peer.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/identity/process_tree.hpp"
#include "orvane-ipc/identity/program_key.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::ipc {

namespace log = platform::log;
using platform::fs::UniqueFd;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

using Ticket = std::shared_ptr<ConnectionSlots::Ticket>;

// Summary reasons of the refusals and closings counted here.
constexpr std::string_view kFromItself = "from the launcher itself";
constexpr std::string_view kNotIdentified = "its program could not be identified";
constexpr std::string_view kAnotherUser = "another user's connection";
constexpr std::string_view kNoRoom = "too many connections open";
constexpr std::string_view kArrivalClosed = "closed for a newcomer before its first request";
constexpr std::string_view kClosedForNewcomer = "closed to make a place for a newcomer";
constexpr std::string_view kTooManyOfOne = "too many connections from one program";
constexpr std::string_view kNoDuplicate = "its socket could not be duplicated";

// How long a newcomer waits for room to arrive: for the arrival closed for it to let go, or for
// the others to be placed.
constexpr auto kRoomWait = std::chrono::seconds(2);

// The stream with the ticket riding along: the slot stays taken as long as the stream is held.
std::shared_ptr<ChannelStream> with_ticket(std::shared_ptr<ChannelStream> stream, Ticket ticket) {
  struct Holder {
    std::shared_ptr<ChannelStream> stream;
    Ticket ticket;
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

// The second duplicate of a peer's socket. The client's reader, whoever drops the client and a
// newcomer that needs the slot may each shut it down, at once: the first call does it, closes
// the duplicate and lets go of the ticket; later calls do nothing.
struct ShutdownHandle {
  std::mutex mutex;
  std::shared_ptr<ChannelStream> stream;
  Ticket ticket;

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

  bool has_unread_input() {
    std::lock_guard lock(mutex);
    int waiting = 0;
    return stream && ::ioctl(stream->fd(), FIONREAD, &waiting) == 0 && waiting > 0;
  }
};

UniqueFd dup_cloexec(int fd) {
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// An accepted connection in its slot, before it is attached: the accepted socket (the reader)
// and the shutdown handle on a duplicate each hold the ticket.
struct TakenConnection {
  std::string peer;  // the remote address, for the log
  Ticket ticket;
  std::shared_ptr<ShutdownHandle> handle;
  std::shared_ptr<ChannelStream> reader;
  std::shared_ptr<ReadActivity> activity;
};

std::optional<TakenConnection> take_slot(ConnectionSlots& slots, UniqueFd conn, std::string peer) {
  UniqueFd shutdown_fd = dup_cloexec(conn.get());
  if (!shutdown_fd) return std::nullopt;
  TakenConnection taken;
  taken.peer = std::move(peer);
  taken.activity = std::make_shared<ReadActivity>();
  taken.handle = std::make_shared<ShutdownHandle>();
  taken.handle->stream = ChannelStream::socket(std::move(shutdown_fd));
  std::weak_ptr<ShutdownHandle> handle = taken.handle;
  taken.ticket = slots.take({taken.activity,
                             [handle] {
                               if (auto h = handle.lock()) h->shut_down();
                             },
                             [handle] {
                               auto h = handle.lock();
                               return h && h->has_unread_input();
                             }});
  taken.handle->ticket = taken.ticket;
  taken.reader = with_ticket(ChannelStream::socket(std::move(conn)), taken.ticket);
  return taken;
}

void refuse(AppState& state, std::string_view reason, std::string_view program,
            std::string_view message, std::initializer_list<log::Field> fields) {
  log::debug(kLog, message, fields);
  note_refusal(state, reason, program);
}

// Whether a newcomer may wait for its opening request now, closing for it an arrival that has
// not sent one when as many are waiting as may.
bool make_arrival_room(AppState& state, const std::string& peer) {
  auto& slots = *state.session_channel.slots;
  const auto made = slots.make_arrival_room(std::chrono::steady_clock::now() + kRoomWait);
  if (made.closed_one) {
    refuse(state, kArrivalClosed, "", "closing a peer that sent nothing for a newcomer",
           {{"peer", peer}});
  }
  return made.room;
}

bool transient_accept_error(int e) {
  return e == EINTR || e == EMFILE || e == ENFILE || e == ECONNABORTED || e == ENOBUFS ||
         e == ENOMEM || e == EPROTO || e == EPERM || e == ETIMEDOUT || e == EAGAIN;
}

std::string remote_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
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

// Gives the identified peer of a connection in its slot its place and attaches it; the client,
// with the slot's parts moved into it, or none when it has no place.
std::shared_ptr<ChannelClient> attach_taken(AppHandle& app, AppState& state, TakenConnection& taken,
                                            const PeerProcess& process) {
  std::shared_ptr<ChannelClient> client;
  auto shared = std::make_shared<const PeerProcess>(process);
  const std::string image = escape_for_log(process.image_name);
  // Looked up before the lock: they read the process's executable and parents, and the grants
  // and settings.
  ConnectionSlots::Newcomer who{program_key(process.pid, process.start_time),
                                tree_root(process.pid, process.start_time),
                                started_by_launcher(state, process), false};
  who.granted = try_auto_grant(state, *shared);
  {
    // Placed and attached under one lock: two connections of one program that are identified
    // at once cannot both take its last place.
    std::lock_guard admitting(state.session_channel.admission_mutex);
    // Closed while it was being looked into: the channel was switched off, say.
    if (taken.ticket->closing()) return nullptr;
    UniqueFd writer_fd = dup_cloexec(taken.reader->fd());
    if (!writer_fd) {
      refuse(state, kNoDuplicate, image, "refusing a peer: could not duplicate its socket",
             {{"pid", process.pid}});
      return nullptr;
    }
    const auto placing = state.session_channel.slots->place(*taken.ticket, who);
    if (placing.outcome == ConnectionSlots::Outcome::over_program_limit) {
      refuse(state, kTooManyOfOne, image, "refusing a peer: too many connections from one program",
             {{"peer", taken.peer},
              {"pid", process.pid},
              {"program", escape_for_log(process.image_path)}});
      return nullptr;
    }
    if (placing.outcome == ConnectionSlots::Outcome::no_place) {
      refuse(state, kNoRoom, image, "refusing a peer: too many connections open",
             {{"peer", taken.peer}, {"pid", process.pid}});
      return nullptr;
    }
    if (placing.closed) {
      refuse(state, kClosedForNewcomer, *placing.closed, "closing a peer to make a place",
             {{"peer", taken.peer}, {"closed", *placing.closed}});
    }
    log::info(kLog, "peer connected to the session channel",
              {{"pid", process.pid},
               {"image", image},
               {"signature", std::string(state_text(process.signature.state))},
               {"same_user", process.same_user},
               {"same_session", process.same_logon_session}});
    const int one = 1;
    ::setsockopt(taken.reader->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string label =
        process.image_name.empty() ? fmt::format("pid-{}", process.pid) : process.image_name;
    auto handle = taken.handle;
    PeerPart part{shared, [handle] { handle->shut_down(); }, [handle] { return handle->hung_up(); },
                  taken.activity};
    client =
        register_channel(app, escape_for_log(label), std::move(part),
                         with_ticket(ChannelStream::socket(std::move(writer_fd)), taken.ticket));
    taken.ticket->attach(client);
  }
  if (who.started_by_launcher) {
    log::debug(kLog, "peer is a program the launcher started; it keeps its place",
               {{"client", client->id}, {"pid", shared->pid}});
  }
  if (who.granted) {
    state.session_registry->set_process_granted(shared->pid, shared->start_time, true);
    log::info(kLog, "peer connected under an existing or standing grant",
              {{"client", client->id}, {"pid", shared->pid}});
  }
  emit_peers_changed(app);
  return client;
}

// The connection's own thread, from its accept: reads and checks its opening line, and only
// then finds the program behind it, attaches it and goes on as its reader.
void serve_connection(AppHandle& app, TakenConnection taken, ConnectingSocket socket) {
  auto state = app.managed().try_get<AppState>();
  if (!state) return;
  LineReader lines(*taken.reader, taken.activity);
  const auto opening = read_opening_line(lines, state->channel_services.first_frame_limit);
  if (!opening) {
    // Closed before anything is known of the peer; the first such closing of an interval finds
    // out its program, so that the summary names the program behind a flood.
    std::string program;
    if (state->session_channel.refusals->wants_program()) {
      if (auto process = identify_socket_owner(socket))
        program = escape_for_log(process->image_name);
    }
    refuse(*state, closing_text(opening.error()), program,
           "closing a peer before it was identified",
           {{"peer", taken.peer}, {"why", closing_text(opening.error())}});
    return;
  }
  if (!*opening) return;
  auto process = identify_socket_owner(socket);
  if (!process) {
    refuse(*state, kNotIdentified, "", "refusing a peer",
           {{"peer", taken.peer}, {"e", process.error()}});
    return;
  }
  auto client = attach_taken(app, *state, taken, *process);
  if (!client) return;
  const std::string name = fmt::format("orvane-ipc-{}", client->id);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  // From here the slot is held by the client's parts alone.
  taken.ticket.reset();
  taken.handle.reset();
  run_channel_reader_thread(app, std::move(client), std::move(taken.reader), &lines);
}

// What the accept thread does with a connection: the checks that cost no walk of the processes,
// a slot, and a thread of its own.
void take_connection(AppHandle& app, AppState& state, UniqueFd conn, const sockaddr_in& remote) {
  const std::string peer = remote_text(remote);
  auto socket = find_connecting_socket(conn.get());
  if (!socket)
    return refuse(state, kNotIdentified, "", "refusing a peer",
                  {{"peer", peer}, {"e", socket.error()}});
  if (connecting_from_this_process(*socket)) {
    return refuse(state, kFromItself, "", "refusing a peer",
                  {{"peer", peer}, {"e", "the connection is from the launcher itself"}});
  }
  if (socket->uid != ::geteuid()) {
    return refuse(state, kAnotherUser, fmt::format("user {}", socket->uid),
                  "refusing a peer: another user's connection",
                  {{"peer", peer}, {"uid", socket->uid}});
  }
  if (!make_arrival_room(state, peer))
    return refuse(state, kNoRoom, "", "refusing a peer: too many connections open",
                  {{"peer", peer}});
  auto taken = take_slot(*state.session_channel.slots, std::move(conn), peer);
  if (!taken) {
    return refuse(state, kNoDuplicate, "", "refusing a peer: could not duplicate its socket",
                  {{"peer", peer}});
  }
  static std::atomic<std::uint64_t> accepted{0};
  auto started =
      start_named_thread(fmt::format("orvane-ipc-a{}", accepted.fetch_add(1)),
                         [&app, taken = std::move(*taken), socket = std::move(*socket)]() mutable {
                           serve_connection(app, std::move(taken), std::move(socket));
                         });
  if (!started)
    log::warn(kLog, "could not start a thread for a peer",
              {{"peer", peer}, {"error", started.error()}});
}

}  // namespace

std::optional<std::uint64_t> attach_accepted_peer(AppHandle& app, AppState& state, UniqueFd conn,
                                                  const sockaddr_in& remote) {
  const std::string peer = remote_text(remote);
  if (!make_arrival_room(state, peer)) {
    refuse(state, kNoRoom, "", "refusing a peer: too many connections open", {{"peer", peer}});
    return std::nullopt;
  }
  auto process = identify_peer(conn.get());
  if (!process) {
    refuse(state, kNotIdentified, "", "refusing a peer", {{"peer", peer}, {"e", process.error()}});
    return std::nullopt;
  }
  auto taken = take_slot(*state.session_channel.slots, std::move(conn), peer);
  if (!taken) {
    refuse(state, kNoDuplicate, "", "refusing a peer: could not duplicate its socket",
           {{"peer", peer}});
    return std::nullopt;
  }
  auto client = attach_taken(app, state, *taken, *process);
  if (!client) return std::nullopt;
  const std::uint64_t id = client->id;
  auto started =
      start_named_thread(fmt::format("orvane-ipc-{}", id),
                         [&app, client, reader = std::move(taken->reader)]() mutable {
                           run_channel_reader_thread(app, std::move(client), std::move(reader));
                         });
  if (!started) {
    log::warn(kLog, "failed to start ipc reader; client will get no session",
              {{"error", started.error()}});
    state.session_registry->remove_client(id);
  }
  return id;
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
    if (state) take_connection(app, *state, std::move(conn), remote);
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
  {
    // No connection still waiting for its first request becomes a client after this.
    std::lock_guard admitting(state->session_channel.admission_mutex);
    state->session_channel.slots->close_unplaced();
  }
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
    // Only a saved choice is in force: the page was told the change was not taken.
    auto settings = state->settings.lock();
    if (auto saved = apps::change_and_save(
            *settings, [&](core::Settings& s) { s.session_channel_enabled = *enabled; });
        !saved)
      return call.fail(saved.error());
  }
  log::info(kLog, "session channel toggled", {{"enabled", *enabled}});
  // Binding, joining the accept thread and draining the peers' last frames block: the switch
  // runs on the blocking pool and is waited for, within the quick lane's limit (the application
  // outlives the pool, so the job may go on past it).
  AppHandle* app = &call.app();
  auto switched = platform::runtime::run_blocking_job_within(
      app->runtime(), [app, on = *enabled]() -> std::expected<void, std::string> {
        if (on) return start_session_channel(*app);
        close_session_channel(*app);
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
