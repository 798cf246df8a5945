/*
 * Carries one command call to a single answer: ok(), fail() and fail_value() pass the first answer
 * to the reply and ignore later ones, while the destructor rejects a call that ends with none.
 */
#include "commands/call.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "platform/log/log.hpp"

namespace orvane::commands {

namespace json = platform::json;

// args_ keeps a view of the name and a reference to the body inside invocation_, so invocation_
// must stay declared before it.
Call::Call(Invocation invocation, AppHandle& app)
    : invocation_(std::move(invocation)), app_(app), args_(invocation_.name, invocation_.body) {}

Call::~Call() {
  if (!answered_ && invocation_.reply) {
    platform::log::error("orvane::commands", "command ended without an answer",
                         {{"command", invocation_.name}});
    invocation_.reply->reject(json::Value(fmt::format("command {} ended without an answer", invocation_.name)));
  }
}

std::shared_ptr<AppState> Call::state(std::string_view key) {
  auto state = app_.managed().try_get<AppState>();
  if (!state) fail(fmt::format("state not managed for field `{}` on command `{}`", key, name()));
  return state;
}

void Call::ok(json::Value value) {
  if (answered_) return;
  // Set before the reply runs, so an answer given from within resolve() is dropped.
  answered_ = true;
  if (invocation_.reply) invocation_.reply->resolve(std::move(value));
}

void Call::fail(std::string_view message) { fail_value(json::Value(message)); }

void Call::fail_value(json::Value error) {
  if (answered_) return;
  answered_ = true;
  if (invocation_.reply) invocation_.reply->reject(std::move(error));
}

}  // namespace orvane::commands
