/*
 * Turns a pair of streams into a registered session-channel client and runs its reading side.
 * Registration starts the writer first, then a named thread reads frames, hands each to
 * dispatch_request and returns when the stream ends. TCP peers carry a peer part and started games
 * do not; that one difference decides the reader's guard, the update notice on attaching and the
 * event sent at the end.
 */
#include "ipc/attach_channel.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "ipc/channel_refusals.hpp"
#include "ipc/dispatch_request.hpp"
#include "ipc/package_updates.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/client_reader.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";

}  // namespace

void run_channel_reader_thread(AppHandle& app, std::shared_ptr<ChannelClient> client,
                               std::shared_ptr<ChannelStream> reader, LineReader* lines) {
  auto state = app.managed().try_get<AppState>();
  if (!state) return;
  // Read now because client is moved into run_client_reader below, while the answer is still
  // needed after that call.
  const bool peer = client->has_peer();
  // Anything on this desktop can connect over TCP, web pages included; a started game's pipes
  // reach the game alone.
  ReaderGuard guard{peer, state->channel_services.first_frame_limit};
  // The callback keeps its own copy of the label, since it can run after client has been moved
  // away.
  guard.closed = [&state, label = client->label](GuardClosing why) {
    note_refusal(*state, closing_text(why), label);
  };
  run_client_reader(
      *state->session_registry, std::move(client), std::move(reader),
      [&state](ChannelClient& c, std::string_view frame) {
        return dispatch_request(*state, c, frame);
      },
      guard, lines);
  // Sent only once the reader has returned; the end of a started game's channel is not announced
  // by this event.
  if (peer) static_cast<void>(app.emit("peers-changed", nullptr));
}

std::uint64_t attach_channel(AppHandle& app, std::string label, std::optional<PeerPart> peer,
                             std::shared_ptr<ChannelStream> writer,
                             std::shared_ptr<ChannelStream> reader) {
  // The application's set-up places AppState before any client can attach.
  auto state = app.managed().try_get<AppState>();
  auto& registry = *state->session_registry;
  // Taken before peer is moved into the registry, after which the optional no longer answers for
  // the caller's argument.
  const bool has_peer = peer.has_value();
  auto client = registry.start_client_writer(std::move(label), std::move(peer), std::move(writer));
  const std::uint64_t id = client->id;
  // The thread shares ownership of the client, so client is still usable here for the notice
  // below.
  auto started = start_named_thread(
      fmt::format("orvane-ipc-{}", id), [&app, client, reader = std::move(reader)]() mutable {
        run_channel_reader_thread(app, std::move(client), std::move(reader));
      });
  if (!started) {
    platform::log::warn(kLog, "failed to start ipc reader; client will get no session",
                        {{"error", started.error()}});
    // The client was registered with its writer before the reader was tried, so a failed reader
    // means taking it out again.
    registry.remove_client(id);
  } else if (has_peer) {
    notify_attached_peer(*state, client);
  }
  platform::log::info(kLog, "ipc channel attached", {{"client", id}, {"peer", has_peer}});
  return id;
}

std::shared_ptr<ChannelClient> register_channel(AppHandle& app, std::string label, PeerPart peer,
                                                std::shared_ptr<ChannelStream> writer) {
  auto state = app.managed().try_get<AppState>();
  // No reader is started here; nothing the client sends is read until the caller runs
  // run_channel_reader_thread.
  auto client = state->session_registry->start_client_writer(std::move(label), std::move(peer),
                                                             std::move(writer));
  notify_attached_peer(*state, client);
  platform::log::info(kLog, "ipc channel attached", {{"client", client->id}, {"peer", true}});
  return client;
}

std::uint64_t attach_launched_game_channel(AppHandle& app, std::string game_id,
                                           ChannelPipes pipes) {
  auto ends = take_launcher_ends(std::move(pipes));
  // The empty peer part marks the client as a started game, so it gets neither the peer notice nor
  // "peers-changed".
  return attach_channel(app, std::move(game_id), std::nullopt,
                        ChannelStream::pipe(std::move(ends.write)),
                        ChannelStream::pipe(std::move(ends.read)));
}

}  // namespace orvane::ipc
