/*
 * Helpers for the realtime connection that touch no socket themselves: retry delays, the websocket
 * address and the text of the subscribe message. run_realtime_stream asks for the address before
 * it opens anything, and its connection sends the subscribe messages once the server has
 * acknowledged it, then again whenever the watched conversation changes. The retry count belongs
 * to the caller; what is kept here between calls is a random generator per thread and the
 * subscription document, built once.
 */
#include <random>

#include "chat/operations.hpp"
#include "chat/realtime.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"
#include "platform/url/url.hpp"

namespace orvane::chat {

namespace json = platform::json;

std::chrono::nanoseconds realtime_backoff_base(std::uint32_t attempt) {
  // Capping the shift keeps it valid for a huge attempt: 5 gives 32 s, while 6 and above give 64,
  // cut to 60 s.
  const std::uint32_t shift = attempt < 6 ? attempt : 6;
  const std::int64_t seconds = std::min<std::int64_t>(std::int64_t{1} << shift, 60);
  return std::chrono::seconds(seconds);
}

std::chrono::nanoseconds realtime_backoff(std::uint32_t& attempt) {
  const auto base = realtime_backoff_base(attempt);
  // Wrapping round to 0 would drop a long-failing connection back to one-second retries.
  if (attempt != UINT32_MAX) ++attempt;
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_real_distribution<double> draw(0.8, 1.2);
  // Rounding can make the distribution return its upper bound, so such a draw is repeated to keep
  // 1.2 excluded.
  double factor = draw(random);
  while (factor >= 1.2) factor = draw(random);
  // Attempt 3 has a base of 8 s and so waits from 6.4 s to just under 9.6 s.
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(base.count()) * factor));
}

std::optional<std::string> realtime_ws_url(std::string_view base_url) {
  auto url = platform::url::parse(base_url);
  if (!url || !url->host) return std::nullopt;
  std::string scheme;
  if (url->scheme == "http") {
    scheme = "ws";
  } else if (url->scheme == "https") {
    scheme = "wss";
  } else {
    // The caller ends the run as lost when it gets no address.
    return std::nullopt;
  }
  std::string out = scheme + "://" + *url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  // Beside the chat API's POSTs, which go to the base URL's path followed by "/graphql".
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, "/api" and "/api/" both give "/api/graphql", and "/" gives
  // "/graphql".
  out += std::string(path) + "/graphql";
  if (url->query) out += "?" + *url->query;
  return out;
}

const std::string& realtime_events_document() {
  // Initialised on the first call, even with several threads calling; the returned reference stays
  // valid afterwards.
  static const std::string document = print_graphql_document(
      "subscription RealtimeEvents($watch: RealtimeWatchInput) {",
      "events(watch: $watch) { __typename id kind occurred_at "
      "... on ChatMessageCreatedEvent { conversation_id seq message_id author { user_id username "
      "display_name "
      "picture_url } body complete mention_user_ids created_at emotes { id name shortcode "
      "download_url frames fps "
      "columns rows } } "
      "... on ChatMessageDeletedEvent { conversation_id seq message_id deleted_as } "
      "... on ChatUnreadEvent { conversation_id } "
      "... on ChatTypingEvent { conversation_id user { user_id username display_name } typing "
      "expires_in } "
      "... on FriendPresenceChangedEvent { user_id state } "
      "... on FriendRequestReceivedEvent { request_id from_user_id } "
      "... on FriendRequestAcceptedEvent { user_id } "
      "... on FriendshipChangedEvent { user_id } "
      "... on BlocksChangedEvent { user_id blocked } "
      "... on NotificationReceivedEvent { notification_id notification_kind } "
      "... on AccountStatusChangedEvent { status } "
      "... on CallInvitedEvent { call_id from_user_id } "
      "... on CallUpdatedEvent { call_id call_status: status } }");
  return document;
}

std::string build_realtime_subscribe(std::string_view id,
                                     const std::optional<std::string>& conversation_id) {
  // Stays null for the "own" subscription, and is still written out as a null variable.
  json::Value watch(nullptr);
  if (conversation_id) {
    watch = json::Value::object();
    watch.set("instance_ids", nullptr);
    watch.set("place_ids", nullptr);
    watch.set("directory", nullptr);
    watch.set("conversation_id", *conversation_id);
    watch.set("event_id", nullptr);
  }
  json::Value variables = json::Value::object();
  variables.set("watch", std::move(watch));
  json::Value payload = json::Value::object();
  payload.set("variables", std::move(variables));
  payload.set("query", realtime_events_document());
  // Must match the operation name in the document's header.
  payload.set("operationName", "RealtimeEvents");
  json::Value message = json::Value::object();
  // The server's replies carry this id, by which handle_text tells the current subscriptions from
  // a replaced one.
  message.set("id", std::string(id));
  message.set("type", "subscribe");
  message.set("payload", std::move(payload));
  return json::to_compact(message);
}

}  // namespace orvane::chat
