/*
 * Handlers behind the chat commands of the interface, and the table that names them. Each one
 * reads its arguments from the Call, stops at the first that fails to decode, and answers with ok
 * or a failure. The connection commands act on the managed ChatHub, while chat_request passes its
 * operation on to the Pellix API.
 */
#include "chat/chat_commands.hpp"

#include <fmt/format.h>

#include "chat/chat_hub.hpp"
#include "chat/chat_request.hpp"
#include "chat/show_in_game.hpp"
#include "chat/unread_indicator.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::chat {

namespace json = platform::json;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

// On a missing hub this has already failed the call, so a caller that gets null just returns. The
// shared pointer keeps the hub alive while the handler uses it.
std::shared_ptr<ChatHub> hub_of(Call& call) {
  auto hub = call.app().managed().try_get<ChatHub>();
  if (!hub)
    call.fail(fmt::format("state not managed for field `hub` on command `{}`", call.name()));
  return hub;
}

void chat_reconnect(Call& call) {
  if (auto hub = hub_of(call)) {
    hub->reconnect.notify();
    call.ok(nullptr);
  }
}

void chat_connection_status(Call& call) {
  if (auto hub = hub_of(call)) call.ok(hub->status_copy().to_json());
}

// For example "  " clears the watched conversation, while " a " is stored with its blanks.
void chat_watch(Call& call) {
  auto hub = hub_of(call);
  if (!hub) return;
  auto id = call.args().optional_text("conversationId");
  if (!id) return call.fail(id.error());
  // A blank id closes the conversation; any other is kept exactly as sent.
  if (*id && platform::text::trim(**id).empty()) id->reset();
  hub->watched.set(std::move(*id));
  call.ok(nullptr);
}

void chat_set_unread(Call& call) {
  auto count = call.args().u32("count");
  if (!count) return call.fail(count.error());
  update_unread_indicator(call.app(), *count);
  call.ok(nullptr);
}

void chat_show_in_game(Call& call) {
  auto conversation = call.args().optional_text("conversationId");
  if (!conversation) return call.fail(conversation.error());
  auto user = call.args().optional_text("userId");
  if (!user) return call.fail(user.error());
  auto shown = show_chat_in_game(call.app(), *conversation, *user);
  if (!shown) return call.fail(shown.error());
  call.ok(*shown);
}

void chat_request_command(Call& call) {
  auto op = call.args().text("op");
  if (!op) return call.fail(op.error());
  auto variables = call.args().optional_json("variables");
  if (!variables) return call.fail(variables.error());
  auto state = call.state();
  if (!state) return;
  auto hub = hub_of(call);
  if (!hub) return;
  // Variables left out are passed as JSON null. The local hub pointer outlives the whole request.
  auto result = chat_request(*state, hub.get(), *op, variables->value_or(json::Value(nullptr)));
  // The error goes out as a JSON object, so the interface can read its code, not just a text.
  if (!result) return call.fail_value(result.error().to_json());
  call.ok(std::move(*result));
}

// Only chat_request waits on an HTTP reply, hence its different mode.
constexpr Command kCommands[] = {
    {"chat_reconnect", Mode::sync, chat_reconnect},
    {"chat_connection_status", Mode::sync, chat_connection_status},
    {"chat_watch", Mode::sync, chat_watch},
    {"chat_set_unread", Mode::sync, chat_set_unread},
    {"chat_show_in_game", Mode::sync, chat_show_in_game},
    {"chat_request", Mode::network, chat_request_command},
};

}  // namespace

std::span<const Command> chat_commands() {
  return kCommands;
}

}  // namespace orvane::chat
