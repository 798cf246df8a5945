#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class AppHandle;
}

namespace orvane::chat {

struct ChatHub;

// How one realtime connection ended.
struct RealtimeOutcome {
  enum class Kind : std::uint8_t {
    restart,          // the hub's reconnect was woken while the connection was live
    unauthenticated,  // the Pellix API refused the session
    lost,             // the connection failed or broke
  };
  Kind kind = Kind::lost;
  std::string detail;    // lost: the reason text
  bool healthy = false;  // lost: the connection had been connected long enough

  static RealtimeOutcome restart() { return {Kind::restart, {}, false}; }
  static RealtimeOutcome unauthenticated() { return {Kind::unauthenticated, {}, false}; }
  static RealtimeOutcome lost(std::string detail, bool healthy = false) {
    return {Kind::lost, std::move(detail), healthy};
  }
};

// The base delay before retry number `attempt` (0 first): 1, 2, 4, 8, 16, 32, then 60 s.
std::chrono::nanoseconds realtime_backoff_base(std::uint32_t attempt);
// The delay before the next attempt, the base times a factor drawn from [0.8, 1.2); advances
// `attempt` (saturating).
std::chrono::nanoseconds realtime_backoff(std::uint32_t& attempt);

// The realtime stream's limits; tests shorten them.
struct RealtimeTiming {
  std::chrono::nanoseconds connect_limit = std::chrono::seconds(15);
  std::chrono::nanoseconds ack_limit = std::chrono::seconds(15);
  std::chrono::nanoseconds ping_every = std::chrono::seconds(25);
  std::chrono::nanoseconds silence_limit = std::chrono::seconds(70);
  std::chrono::nanoseconds healthy_after = std::chrono::seconds(60);
  std::function<std::chrono::nanoseconds(std::uint32_t&)> backoff = realtime_backoff;
};

// The websocket URL of the chat API base URL: ws for http, wss for https, the base URL's path
// followed by "/graphql".
std::optional<std::string> realtime_ws_url(std::string_view base_url);

// The RealtimeEvents subscription document.
const std::string& realtime_events_document();
// The subscribe message for `id`: "watch" null without a conversation, else a watch input whose
// conversation_id is the given one.
std::string build_realtime_subscribe(std::string_view id,
                                     const std::optional<std::string>& conversation_id);

// Runs one connection to the Pellix API's event stream until it ends.
RealtimeOutcome run_realtime_stream(const std::string& base_url, const std::string& token,
                                    ChatHub& hub, AppHandle& app,
                                    const RealtimeTiming& timing = {});

// The supervisor: connects whenever there is a chat endpoint and a session, retries with the
// back-off, and waits for the hub's reconnect otherwise. Returns only once the hub's reconnect
// is closed (the process is quitting).
void run_chat_supervisor(AppHandle& app, const RealtimeTiming& timing = {});
// Starts the supervisor as a task on the application's runtime.
void start_chat_realtime(AppHandle& app);

}  // namespace orvane::chat
