// The realtime connection: a websocket client on libsoup (the HTTP library WebKitGTK already
// loads) speaking graphql-transport-ws, driven by a GLib main context of its own on the calling
// thread.
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "chat/chat_endpoint.hpp"
#include "chat/chat_hub.hpp"
#include "chat/g_ref.hpp"
#include "chat/metered_stream.hpp"
#include "chat/realtime.hpp"
#include "chat/websocket_opening.hpp"
#include "config/user_agent.hpp"
#include "platform/http/tls_roots.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::chat {

namespace json = platform::json;
namespace log = platform::log;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "orvane::chat";
// The largest message taken from the server, whether in one frame or in many.
constexpr guint64 kMaxMessage = 16 * 1024 * 1024;
// The most values a message may hold: an event of the stream (a chat message with its author,
// attachments and reactions) holds some hundred. A message of more is left out like one that is
// no JSON, so that one message of small values costs no more than a couple of MiB as a tree.
constexpr std::size_t kMaxMessageValues = 16384;
// Outside texts copied into statuses, events and logs are cut to this many bytes.
constexpr std::size_t kDetail = 512;
// How long a restart waits for the server to answer its close frame.
constexpr auto kCloseWait = std::chrono::seconds(2);
// The output the server may leave untaken before the connection is given up: far above what
// the stream sends, which is a few small messages a minute and answers to the server's pings.
constexpr guint64 kMaxUnsent = 1024 * 1024;
// A server ping's payload is echoed in the pong up to this size (compact JSON); a larger one is
// answered without it.
constexpr std::size_t kMaxPongPayload = 1024;
// Events handed to the page that it has not taken yet: past either bound the socket is not read
// until the page is down to half of both.
constexpr std::size_t kMaxEventsInFlight = 256;
constexpr std::size_t kMaxEventBytesInFlight = 4 * 1024 * 1024;

std::string clip(std::string_view s) {
  return platform::text::clip_utf8(s, kDetail);
}

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// A one-shot timer on a main context; starting it again replaces the pending one, and it is
// cancelled when it goes.
class Timer {
 public:
  explicit Timer(GMainContext* context) : context_(context) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void start(std::chrono::nanoseconds after, std::function<void()> fire) {
    cancel();
    fire_ = std::move(fire);
    // Rounded up, so that it never fires before the instant it stands for.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    source_ = g_timeout_source_new(static_cast<guint>(std::clamp<std::int64_t>(ms, 0, G_MAXUINT)));
    g_source_set_callback(source_, &Timer::on_fire, this, nullptr);
    g_source_attach(source_, context_);
  }

  void cancel() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  static gboolean on_fire(gpointer self) {
    auto* timer = static_cast<Timer*>(self);
    g_source_unref(timer->source_);
    timer->source_ = nullptr;
    // The handler may start the timer again.
    auto fire = std::move(timer->fire_);
    fire();
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GSource* source_ = nullptr;
  std::function<void()> fire_;
};

// Lets the hub's wake-ups reach the connection's main context from any thread, and only while
// the connection exists: a source of the context that other threads make ready. Shared with the
// hub's listeners, which may still be running when the connection ends; it keeps the context
// alive for its source.
class Waker {
 public:
  Waker(GMainContext* context, std::function<void()> poke)
      : context_(g_main_context_ref(context)), poke_(std::move(poke)) {
    static GSourceFuncs funcs{nullptr, nullptr, &Waker::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(GSource));
    g_source_set_callback(source_, &Waker::on_poke, this, nullptr);
    g_source_attach(source_, context_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() {
    stop();
    g_source_unref(source_);
    g_main_context_unref(context_);
  }

  // Any thread.
  void fire() {
    std::lock_guard lock(mutex_);
    if (alive_) g_source_set_ready_time(source_, 0);
  }
  // On the context's thread, before the connection goes.
  void stop() {
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    alive_ = false;
    g_source_destroy(source_);
  }

 private:
  static gboolean dispatch(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);
    return callback != nullptr ? callback(data) : G_SOURCE_CONTINUE;
  }
  static gboolean on_poke(gpointer self) {
    static_cast<Waker*>(self)->poke_();
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  bool alive_ = true;
  GMainContext* context_;
  GSource* source_ = nullptr;
  std::function<void()> poke_;
};

// The chat events on their way to the page: counted by the connection as it sends them, and
// by the page's receipts on the event-loop thread as it takes them.
class PageBacklog {
 public:
  void sent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    ++events_;
    bytes_ += bytes;
  }
  void taken(std::size_t bytes) {
    std::function<void()> poke;
    {
      std::lock_guard lock(mutex_);
      --events_;
      bytes_ -= bytes;
      if (waiting_) poke = poke_;
    }
    if (poke) poke();
  }
  bool full() const {
    std::lock_guard lock(mutex_);
    return events_ >= kMaxEventsInFlight || bytes_ >= kMaxEventBytesInFlight;
  }
  bool caught_up() const {
    std::lock_guard lock(mutex_);
    return events_ <= kMaxEventsInFlight / 2 && bytes_ <= kMaxEventBytesInFlight / 2;
  }
  std::size_t events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // While waiting, every receipt pokes the connection, which looks whether it may read again.
  void wait(bool on, std::function<void()> poke = {}) {
    std::lock_guard lock(mutex_);
    waiting_ = on;
    poke_ = std::move(poke);
  }

 private:
  mutable std::mutex mutex_;
  std::size_t events_ = 0;
  std::size_t bytes_ = 0;
  bool waiting_ = false;
  std::function<void()> poke_;
};

// The bytes of a client's frame with `payload` bytes: header, mask and payload.
std::uint64_t client_frame_size(std::size_t payload) {
  const std::uint64_t length = payload < 126 ? 0 : payload <= 0xffff ? 2 : 8;
  return 2 + length + 4 + payload;
}

bool is_unauthenticated_list(const json::Value* errors) {
  if (errors == nullptr || !errors->is_array()) return false;
  for (const auto& e : errors->items()) {
    const json::Value* ext = e.is_object() ? e.find("extensions") : nullptr;
    const json::Value* code = ext != nullptr && ext->is_object() ? ext->find("code") : nullptr;
    if (code != nullptr && code->is_string() && code->as_string() == "UNAUTHENTICATED") return true;
  }
  return false;
}

bool is_refusal(unsigned code) {
  return code == 4401 || code == 4403;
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

std::string init_message(const std::string& token) {
  json::Value payload = json::Value::object();
  payload.set("authorization", "Bearer " + token);
  return message_of("connection_init", &payload);
}

// One connection, from the opening request to the end of its main loop. Everything runs on the
// thread that runs `run`, in the callbacks of its main context.
class Connection {
 public:
  Connection(GMainContext* context, ChatHub& hub, AppHandle& app, const RealtimeTiming& timing)
      : context_(context),
        hub_(hub),
        app_(app),
        timing_(timing),
        loop_(g_main_loop_new(context, FALSE)),
        phase_timer_(context),
        wake_timer_(context),
        cap_timer_(context),
        backlog_timer_(context),
        reader_(hub.watched.reader()) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { teardown(); }

  // How the hub's wake-ups reach this connection's main loop; the page's receipts use it too.
  void set_poke(std::function<void()> poke) { poke_ = std::move(poke); }

  RealtimeOutcome run(const std::string& url, const std::string& token) {
    token_ = token;
    GRef<GTlsDatabase> database;
    if (const char* roots = platform::http::certificate_file_override()) {
      GError* raw = nullptr;
      database.reset(g_tls_file_database_new(roots, &raw));
      const GErrorPtr error(raw);
      if (!database) return RealtimeOutcome::lost(clip(fmt::format("tls: {}", error->message)));
    }
    uri_.reset(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri_) return RealtimeOutcome::lost(clip(fmt::format("bad socket request: {}", url)));
    cancellable_.reset(g_cancellable_new());
    phase_timer_.start(timing_.connect_limit, [this] {
      timed_out_ = true;
      g_cancellable_cancel(cancellable_.get());
    });
    // The opening handshake is ours, so that the connection's input goes through the meter
    // of messages: libsoup caps each frame but not the frames of one message together.
    open_websocket(url, config::launcher_user_agent(), "graphql-transport-ws", database.get(),
                   cancellable_.get(),
                   [this](std::expected<WebsocketOpening, OpeningError> opened) {
                     connected(std::move(opened));
                   });
    if (!outcome_) g_main_loop_run(loop_.get());
    teardown();
    return *outcome_;
  }

  // Handles what became ready in the main loop; also what the hub's wake-ups call.
  void pump() {
    if (phase_ != Phase::live || pumping_) return;
    // Sending can report a closed connection at once; the loop below sees it.
    pumping_ = true;
    while (phase_ == Phase::live && !outcome_ && step()) {
    }
    pumping_ = false;
  }

 private:
  enum class Phase : std::uint8_t { connecting, acknowledging, live, closing };

  void finish(RealtimeOutcome outcome) {
    if (outcome_) return;
    outcome_ = std::move(outcome);
    g_main_loop_quit(loop_.get());
  }

  // Sends one text frame; the error text when the connection cannot take it.
  std::optional<std::string> send(const std::string& text) {
    if (soup_websocket_connection_get_state(ws_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      return error_.value_or("the connection is closed");
    }
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_websocket_connection_send_message(ws_.get(), SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
    if (stream_ != nullptr) count_metered_output(stream_, client_frame_size(text.size()));
    // A write that failed at once has closed the connection already.
    if (soup_websocket_connection_get_state(ws_.get()) == SOUP_WEBSOCKET_STATE_CLOSED) {
      return error_.value_or("the connection is closed");
    }
    return std::nullopt;
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    static_cast<Connection*>(self)->received(type == SOUP_WEBSOCKET_DATA_TEXT,
                                             std::string(data != nullptr ? data : "", size));
  }
  static void on_error(SoupWebsocketConnection*, GError* error, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    if (!connection->error_) connection->error_ = std::string(error->message);
  }
  static void on_closed(SoupWebsocketConnection*, gpointer self) {
    static_cast<Connection*>(self)->closed();
  }

  void connected(std::expected<WebsocketOpening, OpeningError> opened) {
    phase_timer_.cancel();
    if (!opened) {
      if (timed_out_) return finish(RealtimeOutcome::lost("timed out connecting"));
      const unsigned status = opened.error().status;
      if (status == 401 || status == 403) return finish(RealtimeOutcome::unauthenticated());
      return finish(RealtimeOutcome::lost(
          clip(fmt::format("could not connect: {}", opened.error().message))));
    }
    MeteredStreamHooks hooks;
    hooks.on_cap = [this] {
      cap_timer_.start(std::chrono::nanoseconds(0), [this] { refuse_message(); });
    };
    hooks.on_backlog = [this] {
      backlog_timer_.start(std::chrono::nanoseconds(0), [this] { give_up_unread(); });
    };
    const GRef<GIOStream> metered(new_metered_stream(opened->stream.get(), opened->already_read,
                                                     kMaxMessage, kMaxUnsent, std::move(hooks)));
    stream_ = metered.get();
    SoupWebsocketConnection* ws =
        soup_websocket_connection_new(metered.get(), uri_.get(), SOUP_WEBSOCKET_CONNECTION_CLIENT,
                                      nullptr, opened->protocol.c_str(), nullptr);
    ws_.reset(ws);
    soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxMessage);
    g_signal_connect(ws, "message", G_CALLBACK(&Connection::on_message), this);
    g_signal_connect(ws, "error", G_CALLBACK(&Connection::on_error), this);
    g_signal_connect(ws, "closed", G_CALLBACK(&Connection::on_closed), this);
    phase_ = Phase::acknowledging;
    if (auto failed = send(init_message(token_))) {
      return finish(RealtimeOutcome::lost(clip(fmt::format("could not sign in: {}", *failed))));
    }
    phase_timer_.start(timing_.ack_limit, [this] {
      finish(RealtimeOutcome::lost("timed out waiting for the server to accept the session"));
    });
  }

  void received(bool text, std::string data) {
    if (phase_ == Phase::acknowledging) {
      if (text) acknowledge(data);
      return;
    }
    if (phase_ != Phase::live) return;
    last_frame_at_ = Clock::now();
    if (text) frames_.push_back(std::move(data));
    pump();
  }

  void acknowledge(const std::string& text) {
    auto parsed = json::parse(text, {.max_values = kMaxMessageValues});
    const json::Value message = parsed ? *parsed : json::Value(nullptr);
    const json::Value* type = message.is_object() ? message.find("type") : nullptr;
    const std::string_view kind =
        type != nullptr && type->is_string() ? std::string_view(type->as_string()) : "";
    if (kind == "connection_ack") {
      phase_timer_.cancel();
      return subscribe();
    }
    // A pong that cannot be sent is left to the read that fails next.
    if (kind == "ping") return static_cast<void>(send(message_of("pong")));
    finish(RealtimeOutcome::lost(clip(fmt::format("unexpected frame before ack: {}", text))));
  }

  // The subscriptions: "own", then the conversation open at this moment.
  void subscribe() {
    std::vector<std::string> queued{build_realtime_subscribe("own", std::nullopt)};
    if (auto watched = reader_.read_seen()) {
      thread_ = fmt::format("thread-{}", ++counter_);
      queued.push_back(build_realtime_subscribe(*thread_, watched));
    }
    for (const auto& m : queued) {
      if (auto failed = send(m)) {
        return finish(RealtimeOutcome::lost(clip(fmt::format("could not subscribe: {}", *failed))));
      }
    }
    set_chat_connection_status(app_, hub_, ChatConnectionStatus::connected());
    connected_at_ = Clock::now();
    last_frame_at_ = connected_at_;
    next_ping_ = connected_at_ + timing_.ping_every;
    phase_ = Phase::live;
    pump();
  }

  void closed() {
    closed_ = true;
    close_code_ = soup_websocket_connection_get_close_code(ws_.get());
    const char* reason = soup_websocket_connection_get_close_data(ws_.get());
    close_reason_ = reason != nullptr ? reason : "";
    switch (phase_) {
      case Phase::acknowledging:
        return finish(closed_before_ack());
      case Phase::live:
        return pump();
      case Phase::closing:
        return finish(closing_outcome_);
      case Phase::connecting:
        return;
    }
  }

  // No close frame from the server leaves the code 0; one without a code reads as 1005.
  bool got_close_code() const {
    return close_code_ != 0 && close_code_ != SOUP_WEBSOCKET_CLOSE_NO_STATUS;
  }

  RealtimeOutcome closed_before_ack() const {
    if (is_refusal(close_code_)) return RealtimeOutcome::unauthenticated();
    if (close_code_ == 0 && error_) {
      return RealtimeOutcome::lost(clip(fmt::format("read failed before ack: {}", *error_)));
    }
    if (close_code_ == 0) return RealtimeOutcome::lost("closed before ack");
    const std::string shown =
        got_close_code() ? fmt::format("{} {}", close_code_, close_reason_) : std::string("None");
    return RealtimeOutcome::lost(clip(fmt::format("closed before ack: {}", shown)));
  }

  RealtimeOutcome end_of_reading() const {
    if (is_refusal(close_code_)) return RealtimeOutcome::unauthenticated();
    if (close_code_ == 0 && error_) return lost(fmt::format("read failed: {}", *error_));
    if (!got_close_code()) return lost("closed");
    return lost(fmt::format("closed: {} {}", close_code_, close_reason_));
  }

  bool healthy() const { return Clock::now() - connected_at_ >= timing_.healthy_after; }
  RealtimeOutcome lost(std::string detail) const {
    return RealtimeOutcome::lost(clip(detail), healthy());
  }

  // Handles the most urgent source that is ready, in this order: the hub's wake-up, a change
  // of the watched conversation, the ping ticker, the next frame. False when nothing is ready,
  // with the timer set for the next ping or the silence deadline.
  bool step() {
    if (reading_paused_ && page_->caught_up()) pause_reading(false);
    if (hub_.reconnect.try_take() || hub_.reconnect.closed()) {
      close_for_restart();
      return false;
    }
    if (reader_.changed()) {
      auto next = reader_.read_seen();
      if (thread_) {
        static_cast<void>(send(complete_of(*thread_)));
        thread_.reset();
      }
      if (next) {
        const std::string id = fmt::format("thread-{}", ++counter_);
        if (auto failed = send(build_realtime_subscribe(id, next))) {
          finish(lost(fmt::format("could not watch the thread: {}", *failed)));
          return false;
        }
        thread_ = id;
      }
      return true;
    }
    const auto now = Clock::now();
    if (now >= next_ping_) {
      next_ping_ = now + timing_.ping_every;
      if (auto failed = send(message_of("ping"))) {
        finish(lost(fmt::format("ping failed: {}", *failed)));
        return false;
      }
      return true;
    }
    if (!frames_.empty()) {
      const std::string frame = std::move(frames_.front());
      frames_.pop_front();
      if (auto ended = handle_text(frame)) {
        finish(std::move(*ended));
        return false;
      }
      return true;
    }
    if (closed_) {
      finish(end_of_reading());
      return false;
    }
    const auto deadline = last_frame_at_ + timing_.silence_limit;
    if (now >= deadline) {
      finish(lost("no traffic; the connection is dead"));
      return false;
    }
    wake_timer_.start(std::min(deadline, next_ping_) - now, [this] { pump(); });
    return false;
  }

  void close_for_restart() {
    close_with(SOUP_WEBSOCKET_CLOSE_NO_STATUS, nullptr, RealtimeOutcome::restart());
  }

  // While the page is behind, nothing more is read from the server.
  void pause_reading(bool on) {
    if (reading_paused_ == on || stream_ == nullptr) return;
    reading_paused_ = on;
    if (on) {
      page_->wait(true, poke_);
      log::debug(kLog, "chat socket paused until the page catches up",
                 {{"events", static_cast<long long>(page_->events())}});
    } else {
      page_->wait(false);
    }
    pause_metered_stream(stream_, on);
  }

  // A server that does not take what is sent: what waits for it would only grow.
  void give_up_unread() {
    if (outcome_) return;
    log::warn(kLog, "the chat server does not read what is sent; closing the connection",
              {{"limit", static_cast<long long>(kMaxUnsent)}});
    if (phase_ == Phase::closing) return finish(closing_outcome_);
    const std::string detail = "closed: the server does not take what is sent";
    finish(phase_ == Phase::live ? lost(detail) : RealtimeOutcome::lost(detail));
  }

  // A message past the cap: the meter has kept its frames from libsoup since the one that took
  // it past, and the connection ends as one that broke.
  void refuse_message() {
    if (outcome_ || phase_ == Phase::closing) return;
    log::warn(kLog, "the chat server sent a message over the limit; closing the connection",
              {{"limit", static_cast<long long>(kMaxMessage)}});
    const std::string detail = "closed: the server sent a message over 16 MiB";
    close_with(SOUP_WEBSOCKET_CLOSE_TOO_BIG, "message too big",
               phase_ == Phase::live ? lost(detail) : RealtimeOutcome::lost(detail));
  }

  // Sends a close frame and ends with `outcome` once the server has answered it, or after a
  // while without an answer.
  void close_with(gushort code, const char* reason, RealtimeOutcome outcome) {
    phase_ = Phase::closing;
    wake_timer_.cancel();
    // The server's answer to the close is read whatever the page has still to take.
    pause_reading(false);
    closing_outcome_ = std::move(outcome);
    if (soup_websocket_connection_get_state(ws_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      return finish(closing_outcome_);
    }
    phase_timer_.start(kCloseWait, [this] { finish(closing_outcome_); });
    soup_websocket_connection_close(ws_.get(), code, reason);
  }

  // One text message of the stream; an outcome when it ends the connection.
  std::optional<RealtimeOutcome> handle_text(const std::string& text) {
    auto parsed = json::parse(text, {.max_values = kMaxMessageValues});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& message = *parsed;
    const json::Value* type = message.find("type");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const json::Value* id_value = message.find("id");
    const bool has_id = id_value != nullptr && id_value->is_string();
    const std::string id = has_id ? id_value->as_string() : std::string();
    const bool own = has_id && id == "own";
    const bool current = has_id && thread_ && id == *thread_;
    const json::Value* payload = message.find("payload");
    const std::string& kind = type->as_string();

    if (kind == "complete") {
      if (own) return lost("the event stream ended");
      if (current) thread_.reset();
    } else if (kind == "next") {
      const json::Value* errors =
          payload != nullptr && payload->is_object() ? payload->find("errors") : nullptr;
      if (errors != nullptr && errors->is_array() && errors->size() > 0) {
        if (is_unauthenticated_list(errors)) return RealtimeOutcome::unauthenticated();
        log::warn(kLog, "chat stream reported errors",
                  {{"id", clip(id)}, {"errors", clip(json::to_compact(*errors))}});
      }
      if (own || current) forward(payload);
    } else if (kind == "ping") {
      const bool echo = payload != nullptr && json::to_compact(*payload).size() <= kMaxPongPayload;
      const std::string pong = echo ? message_of("pong", payload) : message_of("pong");
      if (auto failed = send(pong)) return lost(fmt::format("pong failed: {}", *failed));
    } else if (kind == "error") {
      if (is_unauthenticated_list(payload)) return RealtimeOutcome::unauthenticated();
      const std::string errors =
          payload != nullptr ? json::to_compact(*payload) : std::string("null");
      if (own) return lost(fmt::format("the event stream was refused: {}", errors));
      log::info(kLog, "chat thread watch refused", {{"id", clip(id)}, {"errors", clip(errors)}});
      if (current) thread_.reset();
    }
    return std::nullopt;
  }

  void forward(const json::Value* payload) {
    const json::Value* data =
        payload != nullptr && payload->is_object() ? payload->find("data") : nullptr;
    const json::Value* event =
        data != nullptr && data->is_object() ? data->find("events") : nullptr;
    if (event == nullptr || !event->is_object()) return;
    // The event's size as the page is handed it, near enough: its compact JSON.
    const std::size_t bytes = json::to_compact(*event).size();
    page_->sent(bytes);
    auto sent =
        app_.emit_with_receipt("chat-event", *event, [page = page_, bytes] { page->taken(bytes); });
    if (!sent) {
      page_->taken(bytes);
      log::debug(kLog, "could not forward a chat event", {{"error", sent.error()}});
    }
    if (page_->full()) pause_reading(true);
  }

  // Lets go of the socket at once, so that the server sees the end now, and of every libsoup
  // object; the caller's main context then finishes what they left queued.
  void teardown() {
    phase_timer_.cancel();
    wake_timer_.cancel();
    cap_timer_.cancel();
    backlog_timer_.cancel();
    page_->wait(false);
    if (ws_) {
      g_signal_handlers_disconnect_by_data(ws_.get(), this);
      forget_metered_stream_callbacks(soup_websocket_connection_get_io_stream(ws_.get()));
      if (soup_websocket_connection_get_state(ws_.get()) != SOUP_WEBSOCKET_STATE_CLOSED) {
        g_io_stream_close(soup_websocket_connection_get_io_stream(ws_.get()), nullptr, nullptr);
      }
    }
    ws_.reset();
    stream_ = nullptr;
    cancellable_.reset();
  }

  GMainContext* context_;
  ChatHub& hub_;
  AppHandle& app_;
  const RealtimeTiming& timing_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  Timer phase_timer_;  // the connect and acknowledgement limits, then the close wait
  Timer wake_timer_;   // the next ping or the silence deadline
  Timer cap_timer_;    // a message past the cap, acted on outside the read that found it
  Timer backlog_timer_;  // output the server does not take, acted on likewise
  WatchCell::Reader reader_;
  std::string token_;
  GUriPtr uri_;
  GRef<GCancellable> cancellable_;
  GRef<SoupWebsocketConnection> ws_;
  GIOStream* stream_ = nullptr;  // the metered stream under ws_, which holds it
  std::function<void()> poke_;
  // Shared with the receipts of the events sent, which may come after the connection has gone.
  std::shared_ptr<PageBacklog> page_ = std::make_shared<PageBacklog>();
  bool reading_paused_ = false;
  Phase phase_ = Phase::connecting;
  RealtimeOutcome closing_outcome_;  // what a close that this side began ends with
  std::optional<RealtimeOutcome> outcome_;
  bool timed_out_ = false;
  bool pumping_ = false;
  std::uint64_t counter_ = 0;
  std::optional<std::string> thread_;
  Clock::time_point connected_at_{};
  Clock::time_point last_frame_at_{};
  Clock::time_point next_ping_{};
  std::deque<std::string> frames_;
  bool closed_ = false;
  std::optional<std::string> error_;  // the first error the websocket layer reported
  unsigned close_code_ = 0;
  std::string close_reason_;
};

}  // namespace

RealtimeOutcome run_realtime_stream(const std::string& base_url, const std::string& token,
                                    ChatHub& hub, AppHandle& app, const RealtimeTiming& timing) {
  const auto ws_url = realtime_ws_url(base_url);
  if (!ws_url) return RealtimeOutcome::lost(clip(fmt::format("no socket url for {}", base_url)));

  // A context of its own, the thread's default while the connection runs, so that libsoup's
  // work happens here and nothing reaches the GTK main loop.
  const std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  RealtimeOutcome outcome;
  {
    Connection connection(context.get(), hub, app, timing);
    auto waker = std::make_shared<Waker>(context.get(), [&connection] { connection.pump(); });
    auto listener = [waker] { waker->fire(); };
    connection.set_poke(listener);
    hub.reconnect.set_listener(listener);
    hub.watched.set_listener(listener);
    outcome = connection.run(*ws_url, token);
    hub.reconnect.set_listener({});
    hub.watched.set_listener({});
    waker->stop();
  }
  // What libsoup queued while letting go (its own closing of the stream) runs now.
  for (int i = 0; i < 1000 && g_main_context_iteration(context.get(), FALSE); ++i) {
  }
  g_main_context_pop_thread_default(context.get());
  return outcome;
}

}  // namespace orvane::chat
