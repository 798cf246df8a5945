// The Pellix API as its own program: a websocket server at /graphql speaking
// graphql-transport-ws, and plain GraphQL POSTs to /graphql on the same port answered by
// operationName, scripted and read through plain-HTTP control routes on a second port.
//
//   orvane-fake-pellix-realtime [--tls CERT KEY]
// prints "<socket port> <control port>" and serves until it is ended. Control routes (JSON):
//   POST /script {"handshake_status": 401, "on_init":
//                 "ack"|"silent"|"drop"|"ping_ack"|"close:<code>"|"frame:<text>",
//                 "after_ack": "answer"|"silent", "on_subscribe": {"<id>": ["<frame>", ...]}}
//   POST /reply  {"operation": "<name>", "reply": <reply body>}: every later POST of that
//                operation gets this body (200, JSON); an operation without one gets a NOT_FOUND
//                GraphQL error. Replies outlive /script.
//   GET  /log    {"connections": [{"protocol", "user_agent", "authorization", "open",
//                "frames": ["<text>", ...]}], "requests": [{"operation", "authorization",
//                "variables"}]}
//   POST /send {"text"}     POST /close {"code", "reason"}     POST /drop
// send, close and drop act on the newest connection that is still open.
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace json = orvane::platform::json;
using tcp = asio::ip::tcp;
using asio::redirect_error;
using asio::use_awaitable;

// How the server behaves toward clients; the defaults acknowledge the init and answer later
// frames. A handshake_status of 0 means the upgrade goes ahead, and another value is sent as the
// HTTP status that refuses it.
struct Script {
  unsigned handshake_status = 0;
  std::string on_init = "ack";
  std::string after_ack = "answer";
  std::map<std::string, std::vector<std::string>> on_subscribe;
};

// The log entry of one upgrade request. It outlives its connection, so /log can still show the
// frames of one that has ended.
struct Record {
  std::string protocol, user_agent, authorization;
  std::vector<std::string> frames;
  bool open = true;
};

// What one live connection offers to the control routes.
struct Live {
  // These callbacks hold a shared pointer to the session, so a control route can call them without
  // knowing which stream type is behind them.
  std::function<void(std::string)> send;
  std::function<void(std::uint16_t, std::string)> close;
  std::function<void()> drop;
  bool open = true;
};

// A GraphQL POST as it arrived.
struct Posted {
  std::string operation, authorization;
  json::Value variables;
};

// The state shared by the socket side and the control side. It has no lock because one thread runs
// the io_context: coroutines switch only at a co_await, so code between two of them sees no
// change. Running the context on more threads would need a strand or a mutex here.
Script script;
std::vector<Record> records;
std::map<std::string, std::string> replies;  // operation -> reply body
std::vector<Posted> posted;
std::vector<std::shared_ptr<Live>> lives;

// Searches backwards, as `lives` is in order of completed handshakes. With three connections of
// which the third has ended, it returns the second; with none open it returns null.
std::shared_ptr<Live> newest() {
  for (auto it = lives.rbegin(); it != lives.rend(); ++it) {
    if ((*it)->open) return *it;
  }
  return nullptr;
}

// Gives an empty string for a non-object, a missing type or a type that is not a string, so such a
// frame matches none of the type checks in run().
std::string type_of(const json::Value& m) {
  const json::Value* t = m.is_object() ? m.find("type") : nullptr;
  return t != nullptr && t->is_string() ? t->as_string() : std::string();
}

// One websocket connection. run() is the only reader, while scripted answers and control routes
// both write through queue_, because Beast allows just one write in progress on a stream. Create
// it with make_shared: run() and write_next() call shared_from_this() to keep it alive across
// asynchronous work.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  explicit Session(Stream stream) : ws_(std::move(stream)) {}

  asio::awaitable<void> run(http::request<http::string_body> req, std::size_t index) {
    index_ = index;
    auto self = this->shared_from_this();
    // Must be set before async_accept, which builds the response. The subprotocol is sent whatever
    // the client asked for; what it asked for is in the record.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, "graphql-transport-ws");
    }));
    beast::error_code ec;
    co_await ws_.async_accept(req, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    // Published only after a successful handshake, so the control routes cannot pick a connection
    // that cannot take frames yet.
    live_ = std::make_shared<Live>();
    live_->send = [self](std::string text) { self->enqueue(std::move(text)); };
    live_->close = [self](std::uint16_t code, std::string reason) {
      self->close(code, std::move(reason));
    };
    live_->drop = [self] { self->drop(); };
    lives.push_back(live_);
    bool acked = false;
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws_.async_read(buffer, redirect_error(use_awaitable, ec));
      // A close by the client, a broken connection and our own drop() all surface here as a read
      // error, which ends the loop.
      if (ec) break;
      const std::string text = beast::buffers_to_string(buffer.data());
      // Recorded before parsing, so malformed frames show up in the log too. The record is reached
      // by index because a later push_back may move the vector's elements.
      records[index_].frames.push_back(text);
      auto parsed = json::parse(text);
      const json::Value message = parsed ? *parsed : json::Value(nullptr);
      const std::string type = type_of(message);
      if (!acked && type == "connection_init") {
        // The script is read when the init frame arrives, so a /script posted after the connection
        // opened still counts. "silent" matches no branch below: nothing is sent and `acked` stays
        // false.
        const std::string& mode = script.on_init;
        if (mode == "ack") {
          enqueue(R"({"type":"connection_ack"})");
          acked = true;
        } else if (mode == "ping_ack") {
          enqueue(R"({"type":"ping","payload":{"n":1}})");
          enqueue(R"({"type":"connection_ack"})");
          acked = true;
        } else if (mode == "drop") {
          drop();
        } else if (mode.starts_with("close:")) {
          // Both prefixes are six characters long, hence substr(6): "close:4401" closes with code
          // 4401, and "frame:abc" sends abc. Neither sets `acked`, so later frames get no answer
          // unless another connection_init is acknowledged.
          close(static_cast<std::uint16_t>(std::stoi(mode.substr(6))), "refused");
        } else if (mode.starts_with("frame:")) {
          enqueue(mode.substr(6));
        }
        continue;
      }
      // Frames that reach this point unanswered have still been recorded above.
      if (!acked || script.after_ack == "silent") continue;
      if (type == "ping") enqueue(R"({"type":"pong"})");
      if (type == "subscribe") {
        const json::Value* id = message.find("id");
        if (id != nullptr && id->is_string()) {
          // An id the script does not list gets no frames. Listed frames go out as they are, in
          // script order, so a script must put the matching id into them itself.
          if (auto it = script.on_subscribe.find(id->as_string());
              it != script.on_subscribe.end()) {
            for (const auto& f : it->second) enqueue(f);
          }
        }
      }
    }
    live_->open = false;
    records[index_].open = false;
  }

 private:
  // One queued write: a close frame when `close` is set, otherwise a text message.
  struct Out {
    std::string text;
    std::optional<websocket::close_reason> close;
  };

  void enqueue(std::string text) { push({std::move(text), std::nullopt}); }
  // Takes its place in the queue, so texts enqueued earlier are written before the close frame.
  void close(std::uint16_t code, std::string reason) {
    websocket::close_reason frame;
    frame.code = code;
    frame.reason = reason;
    push({{}, frame});
  }
  // Skips the queue and ends the TCP connection without a close frame, which the client sees as an
  // abrupt loss. Errors are ignored because the socket may already be closed.
  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
  // Starts writing only when idle; otherwise the completion of the current write picks up the new
  // entry. Two texts pushed in a row thus go out one after the other.
  void push(Out out) {
    queue_.push_back(std::move(out));
    if (!writing_) write_next();
  }
  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = this->shared_from_this();
    // The entry stays in the queue until its write completes, because asio::buffer only points at
    // the text. A deque keeps this reference valid while push() appends more.
    Out& front = queue_.front();
    // Pops on failure as well, so after a lost connection the queue drains instead of stalling
    // with writing_ set. The captured `self` keeps the session alive until the write is done.
    auto done = [self](const beast::error_code&, std::size_t = 0) {
      self->queue_.pop_front();
      self->write_next();
    };
    if (front.close) {
      ws_.async_close(*front.close, [done](const beast::error_code& ec) { done(ec); });
    } else {
      ws_.text(true);
      ws_.async_write(asio::buffer(front.text), done);
    }
  }

  websocket::stream<Stream> ws_;
  std::size_t index_ = 0;
  std::shared_ptr<Live> live_;
  std::deque<Out> queue_;
  bool writing_ = false;
};

std::string header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string() : std::string(it->value());
}

// The answer to a request that is not a websocket upgrade.
http::response<http::string_body> answer(const http::request<http::string_body>& req) {
  http::response<http::string_body> res(http::status::ok, req.version());
  res.keep_alive(req.keep_alive());
  // Other paths and methods get an empty 404 and are not added to `posted`.
  if (req.method() != http::verb::post || req.target() != "/graphql") {
    res.result(http::status::not_found);
    res.prepare_payload();
    return res;
  }
  auto parsed = json::parse(req.body());
  // A body that is not a JSON object is treated as an empty one: it is logged with an empty
  // operation and null variables.
  const json::Value body = parsed && parsed->is_object() ? *parsed : json::Value::object();
  const json::Value* name = body.find("operationName");
  const json::Value* variables = body.find("variables");
  Posted p{name != nullptr && name->is_string() ? name->as_string() : std::string(),
           header(req, http::field::authorization),
           variables != nullptr ? *variables : json::Value(nullptr)};
  auto reply = replies.find(p.operation);
  res.body() = reply != replies.end() ? reply->second
                                      : R"({"data":null,"errors":[{"message":"not scripted",)"
                                        R"("extensions":{"code":"NOT_FOUND"}}]})";
  // Comes last because the move empties `p`, whose operation the lookup above needs.
  posted.push_back(std::move(p));
  res.set(http::field::content_type, "application/json");
  res.prepare_payload();
  return res;
}

// Serves plain and TLS streams alike. It answers ordinary requests for as long as the client keeps
// the connection alive; the first upgrade to /graphql turns it into a websocket session or refuses
// it, and ends this loop.
template <class Stream>
asio::awaitable<void> serve_socket(Stream stream) {
  // Lives outside the loop because a read may take in bytes of the next request, which must be
  // there for the next turn.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    beast::error_code ec;
    co_await http::async_read(stream, buffer, req, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    if (!websocket::is_upgrade(req) || req.target() != "/graphql") {
      const http::response<http::string_body> res = answer(req);
      co_await http::async_write(stream, res, redirect_error(use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
      continue;
    }
    // Added before the handshake is decided, so refused upgrades appear in the log with their
    // headers.
    records.push_back({header(req, http::field::sec_websocket_protocol),
                       header(req, http::field::user_agent),
                       header(req, http::field::authorization),
                       {}});
    if (script.handshake_status != 0) {
      http::response<http::string_body> res(static_cast<http::status>(script.handshake_status),
                                            req.version());
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(stream, res, redirect_error(use_awaitable, ec));
      co_return;
    }
    auto session = std::make_shared<Session<Stream>>(std::move(stream));
    // Nothing is awaited between the push_back above and this call, so the last index is this
    // connection's record.
    co_await session->run(std::move(req), records.size() - 1);
    co_return;
  }
}

json::Value log_json() {
  json::Value connections = json::Value::array();
  for (const auto& r : records) {
    json::Value c = json::Value::object();
    c.set("protocol", r.protocol);
    c.set("user_agent", r.user_agent);
    c.set("authorization", r.authorization);
    c.set("open", r.open);
    json::Value frames = json::Value::array();
    for (const auto& f : r.frames) frames.push(f);
    c.set("frames", std::move(frames));
    connections.push(std::move(c));
  }
  json::Value requests = json::Value::array();
  for (const auto& p : posted) {
    json::Value r = json::Value::object();
    r.set("operation", p.operation);
    r.set("authorization", p.authorization);
    r.set("variables", p.variables);
    requests.push(std::move(r));
  }
  json::Value out = json::Value::object();
  out.set("connections", std::move(connections));
  out.set("requests", std::move(requests));
  return out;
}

std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// Handles one control request and returns the JSON for its response body. /log, /script and /reply
// work without a connection; the routes after them need one that is open.
std::string control(const http::request<http::string_body>& req) {
  const std::string target(req.target());
  auto parsed = json::parse(req.body().empty() ? std::string("{}") : req.body());
  const json::Value body = parsed ? *parsed : json::Value::object();
  if (target == "/log") return json::to_compact(log_json());
  if (target == "/script") {
    // Starts from the defaults and replaces the whole script. Posting {"on_init":"drop"} also
    // resets handshake_status to 0, after_ack to "answer" and on_subscribe to empty.
    Script next;
    if (const json::Value* s = body.find("handshake_status"); s != nullptr && s->is_number()) {
      next.handshake_status = static_cast<unsigned>(s->as_uint());
    }
    if (auto m = text_member(body, "on_init"); !m.empty()) next.on_init = m;
    if (auto m = text_member(body, "after_ack"); !m.empty()) next.after_ack = m;
    if (const json::Value* subs = body.find("on_subscribe"); subs != nullptr && subs->is_object()) {
      for (std::size_t i = 0; i < subs->size(); ++i) {
        for (const auto& f : (*subs)[i].items())
          next.on_subscribe[subs->key(i)].push_back(f.as_string());
      }
    }
    script = std::move(next);
    return "null";
  }
  if (target == "/reply") {
    const json::Value* reply = body.find("reply");
    // Posting an operation again overwrites its earlier reply.
    replies[text_member(body, "operation")] =
        json::to_compact(reply != nullptr ? *reply : json::Value(nullptr));
    return "null";
  }
  auto live = newest();
  // This still goes out with status 200, so a caller must look at the body to notice that nothing
  // was done.
  if (!live) return R"("no connection")";
  if (target == "/send") live->send(text_member(body, "text"));
  if (target == "/close") {
    const json::Value* code = body.find("code");
    // 1000 is the websocket code for a normal closure, used when the body gives none.
    live->close(static_cast<std::uint16_t>(code != nullptr ? code->as_uint() : 1000),
                text_member(body, "reason"));
  }
  if (target == "/drop") live->drop();
  return "null";
}

asio::awaitable<void> serve_control(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  beast::error_code ec;
  co_await http::async_read(stream, buffer, req, redirect_error(use_awaitable, ec));
  if (ec) co_return;
  http::response<http::string_body> res(http::status::ok, req.version());
  res.set(http::field::content_type, "application/json");
  res.body() = control(req);
  // One request per control connection: the coroutine ends after this response, so the client is
  // told not to reuse it.
  res.keep_alive(false);
  res.prepare_payload();
  co_await http::async_write(stream, res, redirect_error(use_awaitable, ec));
}

// Each connection gets its own coroutine, so a slow one does not hold up the next accept. The
// acceptor is taken by reference and has to outlive the loop; main() owns it.
asio::awaitable<void> accept_control(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve_control(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> accept_sockets(tcp::acceptor& acceptor, ssl::context* tls) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    if (tls == nullptr) {
      asio::co_spawn(acceptor.get_executor(), serve_socket(beast::tcp_stream(std::move(socket))),
                     asio::detached);
      continue;
    }
    auto executor = acceptor.get_executor();
    asio::co_spawn(
        executor,
        [tls, s = std::move(socket)]() mutable -> asio::awaitable<void> {
          // The TLS handshake runs in the new coroutine, not in the accept loop, so a client that
          // stalls in it does not block others. A failed handshake ends here and leaves no record.
          beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(s)), *tls);
          beast::error_code ec;
          co_await stream.async_handshake(ssl::stream_base::server,
                                          redirect_error(use_awaitable, ec));
          if (ec) co_return;
          co_await serve_socket(std::move(stream));
        },
        asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  asio::io_context io;
  std::unique_ptr<ssl::context> tls;
  if (argc == 4 && std::string(argv[1]) == "--tls") {
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls->use_certificate_chain_file(argv[2]);
    tls->use_private_key_file(argv[3], ssl::context::pem);
  }
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // Port 0 lets the system choose a free port, so several instances can run at once. Both
  // acceptors listen before the ports are printed, and a client may connect as soon as it has read
  // them.
  tcp::acceptor sockets(io, {loopback, 0});
  tcp::acceptor controls(io, {loopback, 0});
  asio::co_spawn(io, accept_sockets(sockets, tls.get()), asio::detached);
  asio::co_spawn(io, accept_control(controls), asio::detached);
  std::printf("%u %u\n", sockets.local_endpoint().port(), controls.local_endpoint().port());
  // Output to a pipe is buffered, so without the flush a parent waiting for this line would wait
  // forever.
  std::fflush(stdout);
  io.run();
  return 0;
}
