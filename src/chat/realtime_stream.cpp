// The realtime connection: a websocket client on Boost.Beast speaking graphql-transport-ws. The
// only file that includes Beast and Asio's TLS layer.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/app_handle.hpp"
#include "chat/chat_endpoint.hpp"
#include "chat/chat_hub.hpp"
#include "chat/realtime.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace json = platform::json;
namespace log = platform::log;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "orvane::chat";
// The largest frame taken from the server.
constexpr std::size_t kMaxFrame = 16 * 1024 * 1024;
// Outside texts copied into statuses, events and logs are cut to this many bytes.
constexpr std::size_t kDetail = 512;

std::string clip(std::string_view s) {
  return platform::text::clip_utf8(s, kDetail);
}

// Lets the hub's wake-ups reach the connection's event loop from any thread, and only while it
// exists.
struct Waker {
  std::mutex mutex;
  bool alive = true;
  asio::io_context* io = nullptr;
  std::function<void()> poke;

  void fire() {
    std::lock_guard lock(mutex);
    if (alive && poke) asio::post(*io, poke);
  }
};

struct Frame {
  bool text = false;
  std::string data;
};

bool is_unauthenticated_list(const json::Value* errors) {
  if (errors == nullptr || !errors->is_array()) return false;
  for (const auto& e : errors->items()) {
    const json::Value* ext = e.is_object() ? e.find("extensions") : nullptr;
    const json::Value* code = ext != nullptr && ext->is_object() ? ext->find("code") : nullptr;
    if (code != nullptr && code->is_string() && code->as_string() == "UNAUTHENTICATED") return true;
  }
  return false;
}

std::string message_of(std::string_view type, const json::Value* payload = nullptr) {
  json::Value m = json::Value::object();
  m.set("type", std::string(type));
  if (payload != nullptr) m.set("payload", *payload);
  return json::to_compact(m);
}

std::string complete_of(const std::string& id) {
  json::Value m = json::Value::object();
  m.set("id", id);
  m.set("type", "complete");
  return json::to_compact(m);
}

template <class Ws>
class Connection {
 public:
  Connection(asio::io_context& io, Ws& ws, ChatHub& hub, AppHandle& app,
             const RealtimeTiming& timing, std::shared_ptr<Waker> waker)
      : io_(io),
        ws_(ws),
        hub_(hub),
        app_(app),
        timing_(timing),
        wake_(io),
        waker_(std::move(waker)),
        reader_(hub.watched.reader()) {}

  asio::awaitable<RealtimeOutcome> run(std::string host, std::string port, std::string target,
                                       std::string token) {
    if (auto failed = co_await open(host, port, target)) co_return *failed;
    beast::error_code ec;
    co_await ws_.async_write(asio::buffer(init_message(token)),
                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      co_return RealtimeOutcome::lost(clip(fmt::format("could not sign in: {}", ec.message())));
    if (auto failed = co_await await_ack()) co_return *failed;

    // The subscriptions: "own", then the conversation open at this moment.
    std::vector<std::string> queued{build_realtime_subscribe("own", std::nullopt)};
    if (auto watched = reader_.read_seen()) {
      thread_ = fmt::format("thread-{}", ++counter_);
      queued.push_back(build_realtime_subscribe(*thread_, watched));
    }
    for (const auto& m : queued) {
      co_await ws_.async_write(asio::buffer(m), asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        co_return RealtimeOutcome::lost(clip(fmt::format("could not subscribe: {}", ec.message())));
    }
    set_chat_connection_status(app_, hub_, ChatConnectionStatus::connected());
    connected_at_ = Clock::now();
    last_frame_at_ = connected_at_;
    next_ping_ = connected_at_ + timing_.ping_every;
    {
      std::lock_guard lock(waker_->mutex);
      waker_->poke = [this] { wake_.cancel(); };
    }
    asio::co_spawn(io_, read_loop(), asio::detached);
    co_return co_await main_loop();
  }

 private:
  static std::string init_message(const std::string& token) {
    json::Value payload = json::Value::object();
    payload.set("authorization", "Bearer " + token);
    return message_of("connection_init", &payload);
  }

  // Closes the socket when the phase's time runs out; the pending operation then fails.
  struct PhaseTimer {
    // Shared with the timer's handler, which may already be queued when the phase ends.
    struct State {
      bool fired = false;
      bool active = true;
    };
    asio::steady_timer timer;
    std::shared_ptr<State> state = std::make_shared<State>();
    PhaseTimer(asio::io_context& io, std::chrono::nanoseconds limit, Ws& ws) : timer(io) {
      timer.expires_after(limit);
      timer.async_wait([state = state, &ws](const beast::error_code& ec) {
        if (ec || !state->active) return;
        state->fired = true;
        beast::get_lowest_layer(ws).close();
      });
    }
    ~PhaseTimer() {
      state->active = false;
      timer.cancel();
    }
    bool fired() const { return state->fired; }
  };

  asio::awaitable<std::optional<RealtimeOutcome>> open(const std::string& host,
                                                       const std::string& port,
                                                       const std::string& target) {
    PhaseTimer limit(io_, timing_.connect_limit, ws_);
    beast::error_code ec;
    auto fail = [&](std::string_view what) -> std::optional<RealtimeOutcome> {
      if (limit.fired()) return RealtimeOutcome::lost("timed out connecting");
      return RealtimeOutcome::lost(clip(fmt::format("could not connect: {}", what)));
    };
    tcp::resolver resolver(io_);
    auto endpoints =
        co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    co_await beast::get_lowest_layer(ws_).async_connect(
        endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    if constexpr (!std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>) {
      SSL* native = ws_.next_layer().native_handle();
      beast::error_code not_address;
      asio::ip::make_address(host, not_address);
      if (not_address) {
        // The server's name for SNI, and the name its certificate must carry.
        SSL_ctrl(native, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
        SSL_set1_host(native, host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
      }
      co_await ws_.next_layer().async_handshake(ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return fail(ec.message());
    }
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "graphql-transport-ws");
      req.set(beast::http::field::user_agent, std::string(kChatUserAgent));
    }));
    ws_.read_message_max(kMaxFrame);
    websocket::response_type response;
    const std::string authority = port == "80" || port == "443" ? host : host + ":" + port;
    co_await ws_.async_handshake(response, authority, target,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      const unsigned status = response.result_int();
      if (ec == websocket::error::upgrade_declined && (status == 401 || status == 403)) {
        co_return RealtimeOutcome::unauthenticated();
      }
      co_return fail(ec.message());
    }
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<RealtimeOutcome>> await_ack() {
    PhaseTimer limit(io_, timing_.ack_limit, ws_);
    beast::error_code ec;
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (limit.fired())
        co_return RealtimeOutcome::lost("timed out waiting for the server to accept the session");
      if (ec == websocket::error::closed) {
        const auto& reason = ws_.reason();
        if (reason.code == 4401 || reason.code == 4403)
          co_return RealtimeOutcome::unauthenticated();
        const std::string shown =
            reason.code == 0
                ? std::string("None")
                : fmt::format("{} {}", reason.code, std::string(reason.reason.c_str()));
        co_return RealtimeOutcome::lost(clip(fmt::format("closed before ack: {}", shown)));
      }
      if (is_end_of_stream(ec)) co_return RealtimeOutcome::lost("closed before ack");
      if (ec)
        co_return RealtimeOutcome::lost(
            clip(fmt::format("read failed before ack: {}", ec.message())));
      if (!ws_.got_text()) continue;
      const std::string text = beast::buffers_to_string(buffer.data());
      auto parsed = json::parse(text);
      const json::Value message = parsed ? *parsed : json::Value(nullptr);
      const json::Value* type = message.is_object() ? message.find("type") : nullptr;
      const std::string_view kind =
          type != nullptr && type->is_string() ? std::string_view(type->as_string()) : "";
      if (kind == "connection_ack") co_return std::nullopt;
      if (kind == "ping") {
        beast::error_code ignored;
        co_await ws_.async_write(asio::buffer(message_of("pong")),
                                 asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      co_return RealtimeOutcome::lost(clip(fmt::format("unexpected frame before ack: {}", text)));
    }
  }

  static bool is_end_of_stream(const beast::error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == ssl::error::stream_truncated || ec == asio::error::connection_reset ||
           ec == asio::error::not_connected;
  }

  asio::awaitable<void> read_loop() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        read_error_ = ec;
        if (ec == websocket::error::closed) close_reason_ = ws_.reason();
        read_ended_ = true;
        wake_.cancel();
        co_return;
      }
      frames_.push_back({ws_.got_text(), beast::buffers_to_string(buffer.data())});
      last_frame_at_ = Clock::now();
      wake_.cancel();
    }
  }

  bool healthy() const { return Clock::now() - connected_at_ >= timing_.healthy_after; }
  RealtimeOutcome lost(std::string detail) const {
    return RealtimeOutcome::lost(clip(detail), healthy());
  }

  asio::awaitable<beast::error_code> send(const std::string& text) {
    beast::error_code ec;
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<RealtimeOutcome> main_loop() {
    for (;;) {
      if (hub_.reconnect.try_take() || hub_.reconnect.closed()) {
        co_await close_quietly();
        co_return RealtimeOutcome::restart();
      }
      if (reader_.changed()) {
        auto next = reader_.read_seen();
        if (thread_) {
          static_cast<void>(co_await send(complete_of(*thread_)));
          thread_.reset();
        }
        if (next) {
          const std::string id = fmt::format("thread-{}", ++counter_);
          if (auto ec = co_await send(build_realtime_subscribe(id, next))) {
            co_return lost(fmt::format("could not watch the thread: {}", ec.message()));
          }
          thread_ = id;
        }
        continue;
      }
      const auto now = Clock::now();
      if (now >= next_ping_) {
        next_ping_ = now + timing_.ping_every;
        if (auto ec = co_await send(message_of("ping")))
          co_return lost(fmt::format("ping failed: {}", ec.message()));
        continue;
      }
      if (!frames_.empty()) {
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        if (!frame.text) continue;
        if (auto ended = co_await handle_text(frame.data)) co_return *ended;
        continue;
      }
      if (read_ended_) co_return end_of_reading();
      const auto deadline = last_frame_at_ + timing_.silence_limit;
      if (now >= deadline) co_return lost("no traffic; the connection is dead");
      wake_.expires_at(std::min(deadline, next_ping_));
      beast::error_code ignored;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  RealtimeOutcome end_of_reading() const {
    if (read_error_ == websocket::error::closed) {
      if (close_reason_.code == 0) return lost("closed");
      if (close_reason_.code == 4401 || close_reason_.code == 4403)
        return RealtimeOutcome::unauthenticated();
      return lost(fmt::format("closed: {} {}", close_reason_.code,
                              std::string(close_reason_.reason.c_str())));
    }
    if (is_end_of_stream(read_error_)) return lost("closed");
    return lost(fmt::format("read failed: {}", read_error_.message()));
  }

  asio::awaitable<void> close_quietly() {
    asio::steady_timer limit(io_);
    limit.expires_after(std::chrono::seconds(2));
    limit.async_wait([this](const beast::error_code& ec) {
      if (!ec) beast::get_lowest_layer(ws_).close();
    });
    beast::error_code ignored;
    co_await ws_.async_close(websocket::close_code::none,
                             asio::redirect_error(asio::use_awaitable, ignored));
    limit.cancel();
  }

  // One text message of the stream; an outcome when it ends the connection.
  asio::awaitable<std::optional<RealtimeOutcome>> handle_text(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    const json::Value& message = *parsed;
    const json::Value* type = message.find("type");
    if (type == nullptr || !type->is_string()) co_return std::nullopt;
    const json::Value* id_value = message.find("id");
    const std::string id =
        id_value != nullptr && id_value->is_string() ? id_value->as_string() : std::string();
    const bool has_id = id_value != nullptr && id_value->is_string();
    const bool own = has_id && id == "own";
    const bool current = has_id && thread_ && id == *thread_;
    const json::Value* payload = message.find("payload");
    const std::string& kind = type->as_string();

    if (kind == "complete") {
      if (own) co_return lost("the event stream ended");
      if (current) thread_.reset();
    } else if (kind == "next") {
      const json::Value* errors =
          payload != nullptr && payload->is_object() ? payload->find("errors") : nullptr;
      if (errors != nullptr && errors->is_array() && errors->size() > 0) {
        if (is_unauthenticated_list(errors)) co_return RealtimeOutcome::unauthenticated();
        log::warn(kLog, "chat stream reported errors",
                  {{"id", clip(id)}, {"errors", clip(json::to_compact(*errors))}});
      }
      if (own || current) forward(payload);
    } else if (kind == "ping") {
      const std::string pong =
          payload != nullptr ? message_of("pong", payload) : message_of("pong");
      if (auto ec = co_await send(pong))
        co_return lost(fmt::format("pong failed: {}", ec.message()));
    } else if (kind == "error") {
      if (is_unauthenticated_list(payload)) co_return RealtimeOutcome::unauthenticated();
      const std::string errors =
          payload != nullptr ? json::to_compact(*payload) : std::string("null");
      if (own) co_return lost(fmt::format("the event stream was refused: {}", errors));
      log::info(kLog, "chat thread watch refused", {{"id", clip(id)}, {"errors", clip(errors)}});
      if (current) thread_.reset();
    }
    co_return std::nullopt;
  }

  void forward(const json::Value* payload) {
    const json::Value* data =
        payload != nullptr && payload->is_object() ? payload->find("data") : nullptr;
    const json::Value* event =
        data != nullptr && data->is_object() ? data->find("events") : nullptr;
    if (event == nullptr || !event->is_object()) return;
    if (auto sent = app_.emit("chat-event", *event); !sent) {
      log::debug(kLog, "could not forward a chat event", {{"error", sent.error()}});
    }
  }

  asio::io_context& io_;
  Ws& ws_;
  ChatHub& hub_;
  AppHandle& app_;
  const RealtimeTiming& timing_;
  asio::steady_timer wake_;
  std::shared_ptr<Waker> waker_;
  WatchCell::Reader reader_;
  std::uint64_t counter_ = 0;
  std::optional<std::string> thread_;
  Clock::time_point connected_at_{};
  Clock::time_point last_frame_at_{};
  Clock::time_point next_ping_{};
  std::deque<Frame> frames_;
  bool read_ended_ = false;
  beast::error_code read_error_;
  websocket::close_reason close_reason_;
};

template <class Ws>
RealtimeOutcome drive(asio::io_context& io, Ws& ws, const platform::url::Url& url,
                      const std::string& token, ChatHub& hub, AppHandle& app,
                      const RealtimeTiming& timing) {
  auto waker = std::make_shared<Waker>();
  waker->io = &io;
  auto listener = [waker] { waker->fire(); };
  hub.reconnect.set_listener(listener);
  hub.watched.set_listener(listener);

  Connection<Ws> connection(io, ws, hub, app, timing, waker);
  std::string host = *url.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(platform::url::effective_port(url).value_or(443));
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;

  RealtimeOutcome outcome = RealtimeOutcome::lost("closed");
  asio::co_spawn(io, connection.run(host, port, target, token),
                 [&](std::exception_ptr failure, RealtimeOutcome result) {
                   outcome = failure ? RealtimeOutcome::lost("closed") : std::move(result);
                   // Ends the reader, which is the last piece of work.
                   beast::error_code ignored;
                   beast::get_lowest_layer(ws).socket().close(ignored);
                 });
  io.run();

  hub.reconnect.set_listener({});
  hub.watched.set_listener({});
  {
    std::lock_guard lock(waker->mutex);
    waker->alive = false;
    waker->poke = nullptr;
  }
  return outcome;
}

}  // namespace

RealtimeOutcome run_realtime_stream(const std::string& base_url, const std::string& token,
                                    ChatHub& hub, AppHandle& app, const RealtimeTiming& timing) {
  const auto ws_url = realtime_ws_url(base_url);
  if (!ws_url) return RealtimeOutcome::lost(clip(fmt::format("no socket url for {}", base_url)));
  const auto url = platform::url::parse(*ws_url);
  if (!url || !url->host)
    return RealtimeOutcome::lost(clip(fmt::format("bad socket request: {}", *ws_url)));

  asio::io_context io;
  if (url->scheme == "ws") {
    websocket::stream<beast::tcp_stream> ws(io);
    return drive(io, ws, *url, token, hub, app, timing);
  }
  ssl::context tls(ssl::context::tls_client);
  beast::error_code ec;
  tls.set_default_verify_paths(ec);
  if (!ec) tls.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return RealtimeOutcome::lost(clip(fmt::format("tls: {}", ec.message())));
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
  return drive(io, ws, *url, token, hub, app, timing);
}

}  // namespace orvane::chat
