#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/background_process.hpp"

namespace orvane::testing {

// One websocket connection as the fake realtime endpoint saw it.
struct RealtimeConnection {
  std::string protocol;  // the Sec-WebSocket-Protocol asked for
  std::string user_agent;
  std::string authorization;        // the opening request's Authorization header (none expected)
  std::vector<std::string> frames;  // text frames received, in order
  bool open = true;                 // false once the connection ended
  int close_code = 0;               // the code of the client's close frame; 0 before one
};

// A GraphQL POST to the fake, as it arrived.
struct PellixRequest {
  std::string operation;
  std::string authorization;
  std::string variables;  // compact JSON
};

// The fake Pellix API (fake_pellix_realtime.py) run as its own program: the realtime endpoint
// and the GraphQL POSTs on one port, scripted and read through its control routes.
class FakePellixRealtime {
 public:
  // `program` is the fake's Python file. With `cert` and `key`, the socket speaks TLS (wss).
  explicit FakePellixRealtime(const std::string& program, const std::string& cert = {},
                              const std::string& key = {});

  // "http://127.0.0.1:<port>", the chat API base URL that leads to its socket.
  std::string base_url() const;
  int port() const { return socket_port_; }

  // {"handshake_status", "on_init", "after_ack", "on_subscribe"}, as the program reads it.
  void script(std::string_view json_text) const;
  std::vector<RealtimeConnection> connections() const;
  // Every later POST of `operation` is answered with this JSON body ({"data": ...}); with
  // `after`, only once a POST of that operation has arrived.
  void reply(std::string_view operation, std::string_view body_json,
             std::string_view after = {}) const;
  std::vector<PellixRequest> requests() const;
  std::vector<PellixRequest> requests_for(std::string_view operation) const;
  // Acts on the newest open connection.
  void send(std::string_view text) const;
  void close(int code, std::string_view reason) const;
  void drop() const;
  // Starts one text message that never ends: `frames` frames of `frame_bytes` each, none with
  // FIN, each sent once the client has taken the last; it stops when the client closes.
  void flood(std::size_t frame_bytes, std::size_t frames) const;
  // Sends the text message `count` times, each once the client has taken the last.
  void flood_text(std::string_view text, std::size_t count) const;
  // Stops reading from the client, then sends `count` pings: "graphql" ones whose payload holds
  // `payload_bytes` letters, or "websocket" ones of `payload_bytes`. read() reads again.
  void ping_flood(std::string_view kind, std::size_t payload_bytes, std::size_t count) const;
  void read() const;
  // Whether a flood is still sending.
  bool flooding() const;

 private:
  std::string control(std::string_view route, std::string_view body) const;

  std::unique_ptr<BackgroundProcess> process_;
  int socket_port_ = 0;
  int control_port_ = 0;
};

}  // namespace orvane::testing
