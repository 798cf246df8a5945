/*
 * Gives a connection status its name and its JSON form.
 */
#include "chat/connection_status.hpp"

namespace orvane::chat {

std::string_view ChatConnectionStatus::name() const {
  // Indexed by the variant's position, so the order must match its alternatives: Disconnected is
  // index 3, "disconnected".
  static constexpr std::string_view kNames[] = {"disabled", "connecting", "connected",
                                                "disconnected", "unauthenticated"};
  return kNames[value.index()];
}

platform::json::Value ChatConnectionStatus::to_json() const {
  platform::json::Value out = platform::json::Value::object();
  out.set("status", name());
  if (const auto* lost = std::get_if<Disconnected>(&value)) out.set("detail", lost->detail);
  return out;
}

}  // namespace orvane::chat
