/*
 * Models the realtime connection's status as a variant with one empty type per state, except
 * Disconnected, which carries a text. Values are made through the static functions and compared as
 * a whole, which is how the hub tells a change from a repeat.
 */
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/json/value.hpp"

namespace orvane::chat {

// The state of the realtime connection as the interface sees it.
struct ChatConnectionStatus {
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {
    std::string detail;
    bool operator==(const Disconnected&) const = default;
  };
  struct Unauthenticated {
    bool operator==(const Unauthenticated&) const = default;
  };

  // name() looks its text up by position here, so a new or moved alternative needs the same change
  // in that table.
  std::variant<Disabled, Connecting, Connected, Disconnected, Unauthenticated> value;

  static ChatConnectionStatus disabled() { return {Disabled{}}; }
  static ChatConnectionStatus connecting() { return {Connecting{}}; }
  static ChatConnectionStatus connected() { return {Connected{}}; }
  static ChatConnectionStatus disconnected(std::string detail) {
    return {Disconnected{std::move(detail)}};
  }
  static ChatConnectionStatus unauthenticated() { return {Unauthenticated{}}; }

  // "disabled", "connecting", "connected", "disconnected", "unauthenticated".
  std::string_view name() const;
  // {"status": name} and, for Disconnected, "detail".
  platform::json::Value to_json() const;
  // Equal means the same alternative and, for Disconnected, the same detail.
  bool operator==(const ChatConnectionStatus&) const = default;
};

}  // namespace orvane::chat
