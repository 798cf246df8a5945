#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::auth {

// A child credential minted from the session for one local program.
struct ChildToken {
  std::string token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::int64_t minted_at = 0;
  bool operator==(const ChildToken&) const = default;
};

// The signed-in session, kept as compact JSON in the desktop keyring. The empty session (schema
// 0, nothing set) means nobody is signed in.
struct Session {
  std::uint32_t schema = 0;
  std::optional<std::string> token;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> user_handle;
  std::map<std::string, ChildToken> children;  // by client key
  bool registered = false;
  bool operator==(const Session&) const = default;
};

inline constexpr std::uint32_t kSessionSchema = 2;

// What the interface may know of the session.
struct SessionView {
  bool authenticated = false;
  std::optional<std::string> user_handle;
  platform::json::Value to_json() const;
};

std::expected<Session, platform::json::JsonError> session_from_json(const platform::json::Value& v);
std::string session_to_json_text(const Session& s);

// A copy of the token when it is present and not empty.
std::optional<std::string> session_token(const Session& s);
bool is_signed_in(const Session& s);
SessionView session_view(const Session& s);

}  // namespace orvane::auth
