#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::chat {

// A stream over `base`, the connection to a websocket server once its opening handshake is done,
// whose input goes through a MessageMeter with `cap`: what a websocket connection reads from it
// never holds more than `cap` bytes of one message. `already_read` is what the server sent after
// its answer to the opening request, read with that answer; it comes first. `on_cap` is called
// once, from within a read, when a message first passes the cap. Writing goes straight to
// `base`; closing closes `base`. Gives a new reference.
GIOStream* new_metered_stream(GIOStream* base, std::string_view already_read, std::uint64_t cap,
                              std::function<void()> on_cap);

// Lets go of the stream's `on_cap`, which is called no more.
void forget_metered_stream_callback(GIOStream* metered);

}  // namespace orvane::chat
