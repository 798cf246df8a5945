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
class LineReader;

// Makes a client of a TCP peer (with its peer part) or of a started game (without): registers
// it with its writer thread and starts its reader thread "orvane-ipc-<id>". Gives the client id,
// also when the reader could not be started (the client is then removed at once).
std::uint64_t attach_channel(AppHandle& app, std::string label, std::optional<PeerPart> peer,
                             std::shared_ptr<ChannelStream> writer,
                             std::shared_ptr<ChannelStream> reader);

// The first half of attach_channel for a TCP peer whose reader is the caller's own thread:
// registers the client with its writer thread and tells it what it is told on attaching; the
// caller then runs run_channel_reader_thread itself.
std::shared_ptr<ChannelClient> register_channel(AppHandle& app, std::string label, PeerPart peer,
                                                std::shared_ptr<ChannelStream> writer);

// Attaches a started game's pipes, after the spawn, with the game id as its label.
std::uint64_t attach_launched_game_channel(AppHandle& app, std::string game_id, ChannelPipes pipes);

// The reader thread's body: serves the client until its stream ends, then tells the interface
// ("peers-changed") when the client was a TCP peer. `lines`, when given, reads the stream.
void run_channel_reader_thread(AppHandle& app, std::shared_ptr<ChannelClient> client,
                               std::shared_ptr<ChannelStream> reader, LineReader* lines = nullptr);

}  // namespace orvane::ipc
