#pragma once

#include <expected>
#include <string>

#include "commands/call.hpp"
#include "platform/json/value.hpp"

namespace orvane::kiv {

// Answers a call with a command body's result: the value, or the failure's text.
inline void answer(commands::Call& call, std::expected<platform::json::Value, std::string> result) {
  if (result) {
    call.ok(std::move(*result));
  } else {
    call.fail(result.error());
  }
}

}  // namespace orvane::kiv
