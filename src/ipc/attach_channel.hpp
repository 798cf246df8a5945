#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/channel_pipes.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::ipc {

class ChannelStream;

// Makes a client of a TCP peer (with its peer part) or of a started game (without): registers
// it with its writer thread and starts its reader thread "orvane-ipc-<id>". Gives the client id,
// also when the reader could not be started (the client is then removed at once).
std::uint64_t attach_channel(AppHandle& app, std::string label, std::optional<PeerPart> peer,
                             std::shared_ptr<ChannelStream> writer,
                             std::shared_ptr<ChannelStream> reader);

// Attaches a started game's pipes, after the spawn, with the game id as its label.
std::uint64_t attach_launched_game_channel(AppHandle& app, std::string game_id, ChannelPipes pipes);

// The reader thread's body: serves the client until its stream ends, then tells the interface
// ("peers-changed") when the client was a TCP peer.
void run_channel_reader_thread(AppHandle& app, std::shared_ptr<ChannelClient> client,
                               std::shared_ptr<ChannelStream> reader);

}  // namespace orvane::ipc
