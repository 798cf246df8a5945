#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::chat {

// What a metered stream tells its connection, from within a read or a count of output.
struct MeteredStreamHooks {
  // A message first passes the input's cap.
  std::function<void()> on_cap;
  // The output that the server has not taken yet first passes the output's limit.
  std::function<void()> on_backlog;
};

// A stream over `base`, the connection to a websocket server once its opening handshake is done,
// whose input goes through a MessageMeter with `cap`: what a websocket connection reads from it
// never holds more than `cap` bytes of one message. `already_read` is what the server sent after
// its answer to the opening request, read with that answer; it comes first. Its output goes
// straight to `base`, counted: the frames asked of the websocket layer (count_metered_output)
// and its answers to the server's pings, less what `base` took, are the output still queued,
// which may grow to `max_unsent` bytes before `on_backlog`. Closing closes `base`. Gives a new
// reference.
GIOStream* new_metered_stream(GIOStream* base, std::string_view already_read, std::uint64_t cap,
                              std::uint64_t max_unsent, MeteredStreamHooks hooks);

// Lets go of the stream's hooks, which are called no more.
void forget_metered_stream_callbacks(GIOStream* metered);

// Stops handing on what the server sends, or starts again: while paused the stream's input is
// never readable, so the websocket layer reads nothing and the server's sending waits. On the
// thread of the main context the stream is read on.
void pause_metered_stream(GIOStream* metered, bool paused);

// Counts `bytes` more asked of the websocket layer for the server (a whole frame).
void count_metered_output(GIOStream* metered, std::uint64_t bytes);

}  // namespace orvane::chat
