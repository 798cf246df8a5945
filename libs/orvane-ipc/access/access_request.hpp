#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/identity/peer_process.hpp"
#include "platform/json/value.hpp"

namespace orvane::ipc {

// The user's answer to an access prompt.
enum class AccessDecision { once, always, deny };
// "once", "always" or "deny", letter case counting.
std::optional<AccessDecision> parse_access_decision(std::string_view text);
std::string_view decision_text(AccessDecision decision);

// A waiting request as the user sees it.
struct AccessRequest {
  std::uint64_t request_id = 0;
  PeerProcess identity;
  std::optional<std::string> purpose;  // at most kPurposeLimit characters
  std::optional<std::string> client_name;
  std::optional<std::string> client_version;
  std::optional<std::string> project_path_claimed;
  std::optional<std::string> project_name_claimed;
  bool can_always_allow = false;
  std::int64_t received_at = 0;
};

inline constexpr std::size_t kPurposeLimit = 200;

// The first `limit` characters (Unicode scalar values) of a UTF-8 text; a character is never
// split.
std::string cut_to_characters(std::string_view text, std::size_t limit);

// The request of a process asking with these params: only the purpose is shortened. It may be
// always allowed only when its command line names its project and its signature is verified.
AccessRequest build_access_request(std::uint64_t id, const PeerProcess& process,
                                   const RequestAccessParams& params, std::int64_t received_at);

// {"requestId","identity","purpose","clientName","clientVersion","projectPathClaimed",
//  "projectNameClaimed","canAlwaysAllow","receivedAt"}; absent texts are null.
platform::json::Value to_json(const AccessRequest& request);
// {"requestId","reason"}: "exited", "expired", "decided" or "disconnected".
platform::json::Value withdrawal_json(std::uint64_t request_id, std::string_view reason);

}  // namespace orvane::ipc
