#include "chat/websocket_opening.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvane::chat {

namespace {

// The longest answer to the opening request that is read.
constexpr std::size_t kMaxAnswer = 64 * 1024;
// What the server's Sec-WebSocket-Accept is made from, with our key.
constexpr std::string_view kAcceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct HeadersUnref {
  void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};
using HeadersPtr = std::unique_ptr<SoupMessageHeaders, HeadersUnref>;

struct Opening {
  OpeningDone done;
  GRef<GCancellable> cancellable;
  GRef<GTlsDatabase> database;
  GRef<GSocketClient> client;
  GRef<GSocketConnection> connection;
  std::string request;
  std::string key;
  std::string protocol;
  std::string answer;
  char buffer[4096];
};
using OpeningPtr = std::unique_ptr<Opening>;

template <class T>
GRef<T> ref(T* object) {
  return GRef<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

void fail(OpeningPtr o, std::string message, unsigned status = 0) {
  auto done = std::move(o->done);
  o.reset();
  done(std::unexpected(OpeningError{status, std::move(message)}));
}

void fail(OpeningPtr o, GError* error) {
  fail(std::move(o), error->message);
}

std::string accept_for(std::string_view key) {
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  const std::string text = std::string(key) + std::string(kAcceptSuffix);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[20];
  gsize size = sizeof digest;
  g_checksum_get_digest(sha1, digest, &size);
  g_checksum_free(sha1);
  return GChars(g_base64_encode(digest, size)).get();
}

// The server's answer, up to its blank line; `rest` is what came after it.
void check_answer(OpeningPtr o, std::string_view head, std::string_view rest) {
  HeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  guint status = 0;
  char* raw_reason = nullptr;
  if (!soup_headers_parse_response(head.data(), static_cast<int>(head.size()), headers.get(),
                                   nullptr, &status, &raw_reason)) {
    return fail(std::move(o), "the server's answer to the opening request is not HTTP");
  }
  const GChars reason(raw_reason);
  if (status != SOUP_STATUS_SWITCHING_PROTOCOLS) {
    return fail(std::move(o),
                fmt::format("the server answered {} {} instead of opening the websocket", status,
                            reason ? reason.get() : ""),
                status);
  }
  const char* upgrade = soup_message_headers_get_one(headers.get(), "Upgrade");
  if (upgrade == nullptr || g_ascii_strcasecmp(upgrade, "websocket") != 0 ||
      !soup_message_headers_header_contains(headers.get(), "Connection", "upgrade")) {
    return fail(std::move(o), "the server did not upgrade the connection to a websocket");
  }
  const char* accept = soup_message_headers_get_one(headers.get(), "Sec-WebSocket-Accept");
  if (accept == nullptr || accept_for(o->key) != accept) {
    return fail(std::move(o), "the server's Sec-WebSocket-Accept does not match the key sent");
  }
  if (soup_message_headers_get_one(headers.get(), "Sec-WebSocket-Extensions") != nullptr) {
    return fail(std::move(o), "the server asked for a websocket extension that was not offered");
  }
  const char* chosen = soup_message_headers_get_one(headers.get(), "Sec-WebSocket-Protocol");
  if (chosen != nullptr && o->protocol != chosen) {
    return fail(std::move(o), "the server chose a subprotocol that was not offered");
  }
  WebsocketOpening opened{GRef<GIOStream>(G_IO_STREAM(o->connection.release())), std::string(rest),
                          chosen != nullptr ? chosen : ""};
  auto done = std::move(o->done);
  o.reset();
  done(std::move(opened));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void read_more(OpeningPtr o) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(o->connection.get()));
  Opening* raw = o.release();
  g_input_stream_read_async(in, raw->buffer, sizeof raw->buffer, G_PRIORITY_DEFAULT,
                            raw->cancellable.get(), &on_read, raw);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  OpeningPtr o(static_cast<Opening*>(data));
  GError* raw = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
  const GErrorPtr error(raw);
  if (got < 0) return fail(std::move(o), error.get());
  if (got == 0) {
    return fail(std::move(o), "the server closed the connection before it answered");
  }
  const std::size_t searched = o->answer.size() >= 3 ? o->answer.size() - 3 : 0;
  o->answer.append(o->buffer, static_cast<std::size_t>(got));
  const std::size_t end = o->answer.find("\r\n\r\n", searched);
  // The answer's end may come in the read that takes it past the limit.
  if ((end == std::string::npos && o->answer.size() > kMaxAnswer) ||
      (end != std::string::npos && end + 4 > kMaxAnswer)) {
    return fail(std::move(o), "the server's answer to the opening request is too long");
  }
  if (end == std::string::npos) return read_more(std::move(o));
  const std::string answer = std::move(o->answer);
  const std::string_view view(answer);
  check_answer(std::move(o), view.substr(0, end + 4), view.substr(end + 4));
}

void on_written(GObject* source, GAsyncResult* result, gpointer data) {
  OpeningPtr o(static_cast<Opening*>(data));
  GError* raw = nullptr;
  const gboolean written =
      g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &raw);
  const GErrorPtr error(raw);
  if (!written) return fail(std::move(o), error.get());
  read_more(std::move(o));
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  OpeningPtr o(static_cast<Opening*>(data));
  GError* raw = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &raw);
  const GErrorPtr error(raw);
  if (connection == nullptr) return fail(std::move(o), error.get());
  o->connection.reset(connection);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  Opening* opening = o.release();
  g_output_stream_write_all_async(out, opening->request.data(), opening->request.size(),
                                  G_PRIORITY_DEFAULT, opening->cancellable.get(), &on_written,
                                  opening);
}

// Checks the server's certificate against our roots rather than the system's.
void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                     GIOStream* connection, gpointer database) {
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
    g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
  }
}

void add_header(const char* name, const char* value, gpointer request) {
  *static_cast<std::string*>(request) += fmt::format("{}: {}\r\n", name, value);
}

}  // namespace

void open_websocket(const std::string& url, const std::string& user_agent,
                    const std::string& protocol, GTlsDatabase* database, GCancellable* cancellable,
                    OpeningDone done) {
  auto o = std::make_unique<Opening>();
  o->done = std::move(done);
  o->cancellable = ref(cancellable);
  o->database = ref(database);
  o->protocol = protocol;

  GError* raw = nullptr;
  const GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &raw));
  const GErrorPtr error(raw);
  const char* scheme = uri ? g_uri_get_scheme(uri.get()) : nullptr;
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (scheme == nullptr || host == nullptr || *host == '\0' ||
      (g_ascii_strcasecmp(scheme, "ws") != 0 && g_ascii_strcasecmp(scheme, "wss") != 0)) {
    return fail(std::move(o), fmt::format("bad socket url: {}", url));
  }
  const bool tls = g_ascii_strcasecmp(scheme, "wss") == 0;
  const int default_port = tls ? 443 : 80;
  const int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : default_port;
  const std::string_view path = g_uri_get_path(uri.get());
  const char* query = g_uri_get_query(uri.get());
  const std::string target =
      fmt::format("{}{}{}", path.empty() ? "/" : path, query != nullptr ? "?" : "",
                  query != nullptr ? query : "");
  const std::string host_text = std::string_view(host).find(':') != std::string_view::npos
                                    ? fmt::format("[{}]", host)
                                    : std::string(host);

  // libsoup makes the handshake's own headers: the key, the version, the subprotocol.
  const GRef<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
  char* protocols[] = {const_cast<char*>(protocol.c_str()), nullptr};
  soup_websocket_client_prepare_handshake(message.get(), nullptr, protocols, nullptr);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  const char* key = soup_message_headers_get_one(headers, "Sec-WebSocket-Key");
  if (key == nullptr) return fail(std::move(o), "no websocket key was made");
  o->key = key;
  o->request = fmt::format("GET {} HTTP/1.1\r\nHost: {}{}\r\nUser-Agent: {}\r\n", target, host_text,
                           port == default_port ? "" : fmt::format(":{}", port), user_agent);
  soup_message_headers_foreach(headers, &add_header, &o->request);
  o->request += "\r\n";

  o->client.reset(g_socket_client_new());
  g_socket_client_set_enable_proxy(o->client.get(), FALSE);
  if (tls) g_socket_client_set_tls(o->client.get(), TRUE);
  if (o->database) {
    g_signal_connect(o->client.get(), "event", G_CALLBACK(&on_client_event), o->database.get());
  }
  const GRef<GSocketConnectable> address(g_network_address_new(host, static_cast<guint16>(port)));
  Opening* opening = o.release();
  g_socket_client_connect_async(opening->client.get(), address.get(), opening->cancellable.get(),
                                &on_connected, opening);
}

}  // namespace orvane::chat
