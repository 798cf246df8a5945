#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <string>

#include "chat/g_ref.hpp"

namespace orvane::chat {

// A websocket client's opening handshake done.
struct WebsocketOpening {
  GRef<GIOStream> stream;    // the connection to the server
  std::string already_read;  // what the server sent after its answer, read with it
  std::string protocol;      // the subprotocol the server chose
};

struct OpeningError {
  unsigned status = 0;  // the server's HTTP status when it answered, else 0
  std::string message;
};

using OpeningDone = std::function<void(std::expected<WebsocketOpening, OpeningError>)>;

// Opens a websocket to `url` (ws or wss) asking for `protocol`: connects straight to the host
// (no proxy), with TLS for wss checked against `database` (none: the system's), sends the
// opening request with `user_agent` and checks the server's answer. Runs on the calling thread's
// default main context and calls `done` there once, also when `cancellable` is cancelled.
// libsoup's session would do this too, but keeps the connection to itself: done here, the
// connection's input can be read through a stream of our own.
void open_websocket(const std::string& url, const std::string& user_agent,
                    const std::string& protocol, GTlsDatabase* database, GCancellable* cancellable,
                    OpeningDone done);

}  // namespace orvane::chat
