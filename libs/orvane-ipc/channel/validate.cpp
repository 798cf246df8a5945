/*
 * Checks request parameters by form alone and returns the text to show the caller when one does
 * not fit; nothing is looked up or changed.
 */
#include "orvane-ipc/channel/validate.hpp"

#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace {

// An absent value and one of only blanks count the same, so a blank userId beside a real
// conversationId is accepted.
bool is_set(const std::optional<std::string>& s) {
  return s && !platform::text::trim(*s).empty();
}

}  // namespace

std::expected<void, std::string> validate_chat_target(const ChatTarget& target) {
  const bool conversation = is_set(target.conversation_id);
  const bool user = is_set(target.user_id);
  if (conversation && user)
    return std::unexpected(std::string("set conversationId or userId, not both"));
  if (!conversation && !user) return std::unexpected(std::string("set conversationId or userId"));
  return {};
}

std::expected<void, std::string> validate_instance_id(std::string_view id) {
  if (platform::text::trim(id).empty()) return std::unexpected(std::string("set instanceId"));
  return {};
}

std::expected<void, std::string> validate_call_id(std::string_view id) {
  // Twenty nines pass although they exceed 64 bits, so code that converts the id must still handle
  // overflow.
  bool ok = !id.empty() && id.size() <= 20;
  for (const char c : id) ok = ok && c >= '0' && c <= '9';
  if (!ok) return std::unexpected(std::string("set callId to a call id"));
  return {};
}

}  // namespace orvane::ipc
